/*
 * Signs an install folder and checks such a signature, both on the basis of one text, the folder's
 * listing. sign() first fixes the permissions, then has listing() describe the folder and
 * signatureFile() put the signature in front of that text. verify() goes the other way:
 * readSigned() checks the signature and parses the listing, which must then equal what listing()
 * finds in the folder now. Functions that call into libsodium's signing run ensureSodium() first.
 */
#include "Services/Update/UpdateSignature.h"

#include "Core/PrivateFiles.h"
#include "Services/Update/FolderEntries.h"
#include "Services/Update/UpdateError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sys/stat.h>

namespace {

void ensureSodium()
{
    // sodium_init() returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so repeated calls are harmless.
    if (sodium_init() < 0)
        throw UserFacingError(QStringLiteral("Die Signaturprüfung konnte nicht gestartet werden."));
}

struct FileDigest {
    qint64 size = 0;
    QByteArray hash;
};

// Hashes the file in blocks of 64 KiB, so a large file does not have to fit into memory. The size
// is the sum of the bytes hashed rather than what the file system reports, so size and hash
// describe the same bytes.
FileDigest digestOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UpdateError(UpdateError::Kind::extractFailed, QStringLiteral("cannot read %1").arg(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    FileDigest digest;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        // A read error must not pass for the end of the file (0), or the digest of a truncated
        // content would be taken for the file's.
        if (read < 0)
            throw UpdateError(UpdateError::Kind::extractFailed, QStringLiteral("cannot read %1").arg(path));
        if (read == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), read));
        digest.size += read;
    }
    digest.hash = hash.result().toHex();
    return digest;
}

// Gives 64 lower-case hex digits, the same form as digestOfFile().
QByteArray hashOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

[[noreturn]] void invalid(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::signatureInvalid, detail);
}

} // namespace

QString UpdateSignature::fileName()
{
    return QStringLiteral("SIGNATURE");
}

UpdateSignature::KeyPair UpdateSignature::generateKeyPair()
{
    ensureSodium();
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray UpdateSignature::decodePublicKey(const QString &base64)
{
    // Without the abort option Qt skips characters that are not Base64, and a damaged key could
    // decode to other bytes. The trimming lets a text with a final line break through.
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto_sign_PUBLICKEYBYTES ? decoded.decoded : QByteArray();
}

QByteArray UpdateSignature::decodeSecretKey(const QByteArray &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto_sign_SECRETKEYBYTES ? decoded.decoded : QByteArray();
}

QByteArray UpdateSignature::listing(const QString &folder)
{
    std::vector<SignedListing::Entry> entries;
    for (const FolderEntry &entry : folderEntries(folder)) {
        // SIGNATURE cannot list itself: its content depends on the finished listing. Leaving it
        // out also gives the same listing before and after signing.
        if (entry.name == fileName().toUtf8())
            continue;
        // Size 0 and an empty hash stay for a folder. A link keeps size 0 and gets the hash of its
        // target's text, not of the content it leads to.
        SignedListing::Entry listed { entry.kind, entry.name, entry.permissions, 0, {} };
        switch (entry.kind) {
        case FolderEntry::Kind::file: {
            const FileDigest digest = digestOfFile(entry.path);
            listed.size = digest.size;
            listed.hash = digest.hash;
            break;
        }
        case FolderEntry::Kind::folder:
            break;
        case FolderEntry::Kind::link:
            listed.hash = hashOf(entry.linkTarget);
            break;
        }
        entries.push_back(std::move(listed));
    }
    return SignedListing::format(entries);
}

// The order matters: listing() records the permissions it finds, so they are all set before it
// runs. A chmod after it would make verify() see a difference.
void UpdateSignature::sign(const QString &folder, const QByteArray &secretKey)
{
    ensureSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw UserFacingError(QStringLiteral("Der geheime Schlüssel ist ungültig."));
    const UserFacingError notWritten(QStringLiteral("Die Signatur konnte nicht geschrieben werden."));
    // The permissions are signed and installed as they are: fixed ones, whatever the release
    // folder's umask or copy left.
    const auto setMode = [&](const QString &path, int permissions) {
        if (::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(permissions)) != 0)
            throw notWritten;
    };
    for (const FolderEntry &entry : folderEntries(folder)) {
        // chmod() follows links, so calling it on one would change the permissions of the target
        // instead.
        if (entry.kind != FolderEntry::Kind::link)
            setMode(entry.path, SignedListing::fixedPermissions(entry.kind, entry.permissions));
    }
    // The folder itself is set apart from its entries, and verify() tests it apart from the
    // listing too.
    setMode(folder, 0755);
    const QString path = QDir(folder).filePath(fileName());
    const QByteArray content = signatureFile(listing(folder), secretKey);
    if (!writeFileAtomically(path, content, 0644))
        throw notWritten;
}

QByteArray UpdateSignature::signatureFile(const QByteArray &listing, const QByteArray &secretKey)
{
    ensureSodium();
    // libsodium gets only a pointer to the key and reads a fixed number of bytes, so a shorter key
    // would be read past its end.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw UserFacingError(QStringLiteral("Der geheime Schlüssel ist ungültig."));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char *>(listing.constData()),
        static_cast<unsigned long long>(listing.size()),
        reinterpret_cast<const unsigned char *>(secretKey.constData()));
    // The 64 signature bytes become 88 Base64 characters without a line break, so the first line
    // break, at offset 88, ends the signature and the listing starts at offset 89.
    return signature.toBase64() + '\n' + listing;
}

SignedListing UpdateSignature::readSigned(const QByteArray &signatureFile, const QByteArray &publicKey)
{
    ensureSodium();
    // The decode functions return an empty array for an unusable key, which ends here.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        invalid(QStringLiteral("no public key"));
    const qsizetype lineEnd = signatureFile.indexOf('\n');
    if (lineEnd < 0)
        invalid(QStringLiteral("SIGNATURE holds no listing"));
    const auto signature = QByteArray::fromBase64Encoding(
        signatureFile.left(lineEnd), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The verification below takes no length for the signature, so the exact size has to be
    // certain before it.
    if (!signature || signature.decoded.size() != crypto_sign_BYTES)
        invalid(QStringLiteral("SIGNATURE is no signature"));
    const QByteArray listing = signatureFile.mid(lineEnd + 1);
    // The signature covers the raw bytes after the first line break. They are parsed only once it
    // has matched, so the parser sees nothing that the key did not sign.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
            reinterpret_cast<const unsigned char *>(listing.constData()),
            static_cast<unsigned long long>(listing.size()),
            reinterpret_cast<const unsigned char *>(publicKey.constData()))
        != 0)
        invalid(QStringLiteral("signature does not match"));
    return SignedListing::parse(listing);
}

void UpdateSignature::verify(const QString &folder, const QByteArray &publicKey)
{
    const QFileInfo signatureFile(QDir(folder).filePath(fileName()));
    QFile file(signatureFile.filePath());
    // A link named SIGNATURE would let the folder point the check at any file.
    if (signatureFile.isSymLink() || !signatureFile.isFile() || !file.open(QIODevice::ReadOnly))
        invalid(QStringLiteral("no SIGNATURE file"));
    // Asking for one byte more than allowed tells a file of exactly the limit, which passes, from
    // a longer one, without reading the rest of it.
    const QByteArray content = file.read(largestSignatureFile + 1);
    if (content.size() > largestSignatureFile)
        invalid(QStringLiteral("SIGNATURE too large"));
    const SignedListing signedListing = readSigned(content, publicKey);
    // Both sides come from SignedListing::format(), so one comparison of bytes covers added,
    // missing and changed entries alike.
    if (listing(folder) != SignedListing::format(signedListing.entries()))
        invalid(QStringLiteral("the folder differs from its listing"));
    struct stat status { };
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a folder with 02755 fails as
    // well.
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || (status.st_mode & 07777) != 0755)
        invalid(QStringLiteral("the folder's own permissions are not 0755"));
}
