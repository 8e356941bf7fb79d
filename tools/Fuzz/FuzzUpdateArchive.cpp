// Update archives as a server could send them, through the real unpacking and signature check,
// against a key made for the fuzzer alone: from a fixed seed, so that the seed archives stay
// genuinely signed and mutations behind their signed listing reach the unpacking's checks. This
// key signs nothing but fuzz inputs; no build trusts it. An input that begins with "LISTING\n" is
// a listing instead: signed with that key, it is read as an archive's SIGNATURE is.
//
// DICTANE_FUZZ_WRITE_SEEDS=FOLDER writes the seeds (a small signed archive and a listing) into
// FOLDER and ends.

#include "Core/Errors.h"
#include "FuzzTargetSupport.h"
#include "Services/InstallFolder.h"
#include "Services/Update/UpdateArchive.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Key {
    QByteArray publicKey;
    QByteArray secretKey;
};

const Key &fuzzerKey()
{
    static const Key key = [] {
        if (sodium_init() < 0)
            std::abort();
        Key made;
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (std::size_t i = 0; i < sizeof seed; ++i)
            seed[i] = static_cast<unsigned char>(0xd1 + i);
        made.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        made.secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(made.publicKey.data()),
            reinterpret_cast<unsigned char *>(made.secretKey.data()), seed);
        return made;
    }();
    return key;
}

QString pathOf(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

bool writeBytes(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

const QByteArray listingPrefix = "LISTING\n";

void writeSeeds(const QString &folder)
{
    const QString release = pathOf(fuzzing::freshFolder() / "Dictane");
    const QFile::Permissions program = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!writeBytes(release + QStringLiteral("/bin/dictane"), "#!/bin/sh\necho dictane\n", program)
        || !writeBytes(release + QStringLiteral("/VERSION"), "0.2.0\n")
        || !writeBytes(release + QStringLiteral("/lib/libx.so.1"), "library")
        || !QFile::link(QStringLiteral("libx.so.1"), release + QStringLiteral("/lib/libx.so"))
        || !writeBytes(release + QStringLiteral("/share/icons/app.svg"), "<svg/>")
        || !QFile::link(QStringLiteral("../lib"), release + QStringLiteral("/share/lib"))
        || !QDir().mkpath(release + QStringLiteral("/share/empty")))
        std::abort();
    UpdateSignature::sign(release, fuzzerKey().secretKey);
    QDir().mkpath(folder);
    UpdateArchive::pack(release, QDir(folder).filePath(QStringLiteral("signed.zip")));
    if (!writeBytes(QDir(folder).filePath(QStringLiteral("listing.txt")),
            listingPrefix + UpdateSignature::listing(release)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzerKey();
    if (const char *seeds = std::getenv("DICTANE_FUZZ_WRITE_SEEDS")) {
        writeSeeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Key &key = fuzzerKey();
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (input.startsWith(listingPrefix)) {
        const QByteArray listingText = input.mid(listingPrefix.size());
        const QByteArray signatureFile = UpdateSignature::signatureFile(listingText, key.secretKey);
        try {
            const SignedListing listing = UpdateSignature::readSigned(signatureFile, key.publicKey);
            for (const SignedListing::Entry &entry : listing.entries()) {
                if (entry.kind == FolderEntry::Kind::link)
                    listing.linkProblem(entry.path, entry.path.right(entry.path.size() / 2));
            }
            // What was read is what was signed.
            if (SignedListing::format(listing.entries()) != listingText)
                __builtin_trap();
        } catch (const UserFacingError &) { }
        return 0;
    }

    const QString zip = pathOf(fuzzing::writeInputFile({ data, size }, ".zip"));
    const QString destination = pathOf(fuzzing::freshFolder());
    try {
        const QString folder = UpdateArchive::extract(zip, destination, key.publicKey);
        InstallFolder::versionIn(folder);
        // What was unpacked is exactly what was signed.
        try {
            UpdateSignature::verify(folder, key.publicKey);
        } catch (const UpdateError &error) {
            std::fprintf(stderr, "unpacked folder fails its check: %s\n", qUtf8Printable(error.detail()));
            __builtin_trap();
        }
    } catch (const UserFacingError &) { }
    return 0;
}
