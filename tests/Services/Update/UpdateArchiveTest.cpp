/*
 * Builds install folders and zip archives in temporary folders, some genuine and some bent by
 * hand, and checks what signing, packing, verifying and unpacking accept, how they refuse and what
 * they leave on disk. The usual path is to write a folder, sign it, pack it or craft a zip, and
 * extract that into a fresh destination with the public key. Signing has to come before packing,
 * because the signed listing decides what extraction may write. Helpers turn thrown errors into
 * values that can be compared and patch numbers in the raw zip bytes.
 */
#include "Services/Update/UpdateArchive.h"
#include "Services/Update/FolderEntries.h"
#include "Services/Update/SignedListing.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"
#include "UpdateFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Runs `step` and gives the kind of the UpdateError it throws. Without one, the failure is
// recorded and badResponse returned, a kind that no test here expects, so the caller's comparison
// fails as well. Exceptions of other types pass through to the test framework.
UpdateError::Kind failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const UpdateError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no UpdateError";
    return UpdateError::Kind::badResponse;
}

/// The detail of the UpdateError (extractFailed) that `step` throws.
QString refusalOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const UpdateError &error) {
        // A wrong kind is recorded, but the detail is still returned, so that the caller's message
        // shows what was really refused.
        EXPECT_EQ(error.kind(), UpdateError::Kind::extractFailed) << error.detail().toStdString();
        return error.detail();
    }
    ADD_FAILURE() << "no UpdateError";
    // An empty detail holds none of the texts the callers look for, so their check fails too.
    return {};
}

/// `bytes` with the little-endian number of `size` bytes at `at` set to `value`.
QByteArray withNumber(QByteArray bytes, qsizetype at, quint64 value, int size)
{
    // The lowest byte goes first: 0x1234 with a size of 2 becomes 34 12. Higher bytes of `value`
    // that do not fit are dropped. `bytes` is a copy, so one genuine archive can serve for many
    // patched ones.
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// Reads from the highest byte down: 34 12 gives 0x12 first, then 0x1200 | 0x34 = 0x1234. The cast
// to quint8 keeps bytes above 0x7f from being extended with their sign.
quint64 numberAt(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

/// `zip` with every name in its central directory replaced by `name`; the entries' own headers,
/// whose names the zip reader takes, keep theirs.
QByteArray withDirectoryNames(const QByteArray &zip, const QByteArray &name)
{
    // An end record without a comment is 22 bytes long, so `zip` must not carry an archive
    // comment.
    const qsizetype end = zip.size() - 22;
    const auto directory = qsizetype(numberAt(zip, end + 16, 4));
    QByteArray records;
    // A directory record has 46 fixed bytes, followed by the name, the extra field and the
    // comment, whose lengths stand at 28, 30 and 32. The step over a record must use the old
    // name's length, since it walks the original bytes.
    for (qsizetype at = directory; at < end;) {
        const auto nameLength = qsizetype(numberAt(zip, at + 28, 2));
        const auto rest = qsizetype(numberAt(zip, at + 30, 2) + numberAt(zip, at + 32, 2));
        // The length at 28 changes together with the name; otherwise a reader would look for the
        // next record in the wrong place.
        records += withNumber(zip.mid(at, 46), 28, quint64(name.size()), 2) + name
            + zip.mid(at + 46 + nameLength, rest);
        at += 46 + nameLength + rest;
    }
    // The directory still starts at the same offset, as nothing before it changed. Only its size
    // at 12 has to follow the new names, so that it still ends where the end record begins.
    return zip.left(directory) + records + withNumber(zip.mid(end), 12, quint64(records.size()), 4);
}

/// The permission bits of the entry itself (a link is not followed); -1 when there is none.
int modeOf(const QString &path)
{
    struct stat status { };
    // The mask also keeps the setuid, setgid and sticky bits, so an entry that carried one of them
    // would not compare equal to 0755.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

/// The bytes the files below `folder` take: their lengths and the blocks they use.
struct Written {
    // A sparse file can be very long and use hardly any blocks, so neither number can replace the
    // other.
    qint64 length = 0;
    qint64 allocated = 0;
};
Written writtenBelow(const QString &folder)
{
    Written written;
    // Without the Hidden and System flags, dot files and special entries would be passed over in
    // silence.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat status { };
        // Links are not followed and folders are not counted, so a link to a large file elsewhere
        // adds nothing.
        if (::lstat(QFile::encodeName(it.next()).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
            written.length += status.st_size;
            // On Linux st_blocks counts units of 512 bytes, whatever block size the file system
            // uses.
            written.allocated += qint64(status.st_blocks) * 512;
        }
    }
    return written;
}

/// An entry of a zip that says of itself what it likes: a file may claim any length.
struct RawEntry {
    QByteArray path;
    QByteArray content;
    qint64 claimedSize = -1; ///< the content's length when -1
};

// Writes the entries in the given order, straight through libarchive. The order matters to the
// tests, because extraction meets the entries one after another. The ASSERT macros need the void
// return type, and they leave only this function when they fail.
void writeRawZip(const QString &zipPath, const std::vector<RawEntry> &entries)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    ASSERT_EQ(archive_write_open_filename(zip, QFile::encodeName(zipPath).constData()), ARCHIVE_OK);
    for (const RawEntry &raw : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, raw.path.constData());
        // A trailing slash marks a folder, as it does in zip files themselves.
        const bool folder = raw.path.endsWith('/');
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // The header gets the claimed size, while the data written below is the content alone, so
        // the two may disagree.
        archive_entry_set_size(entry, raw.claimedSize >= 0 ? raw.claimedSize : raw.content.size());
        // libarchive's codes are negative and fall with severity: a warning is accepted here, a
        // failed or fatal header is not.
        ASSERT_GE(archive_write_header(zip, entry), ARCHIVE_WARN);
        if (!raw.content.isEmpty())
            archive_write_data(zip, raw.content.constData(), static_cast<size_t>(raw.content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the central directory and the end record, without which the file is no
    // complete zip.
    archive_write_close(zip);
    archive_write_free(zip);
}

// The framework makes a new object of this class for each test, so each has its own root folder
// and its own key pair. Paths are taken relative to that root, which is removed with the object.
class UpdateArchiveTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }

    /// A signed install folder of version 2.
    QString signedFolder()
    {
        const QString folder = path(QStringLiteral("source/Dictane"));
        writeInstallFolder(folder, "2.0");
        // Signing follows the writing, since the signature covers the folder as it is at this
        // moment.
        UpdateSignature::sign(folder, m_key.secretKey);
        return folder;
    }

    /// A fresh, empty destination "box/unpacked".
    QString freshDestination()
    {
        // Removes the whole box and not just the destination, so that something an earlier case
        // left beside "unpacked" cannot be blamed on the next one.
        QDir(path(QStringLiteral("box"))).removeRecursively();
        const QString destination = path(QStringLiteral("box/unpacked"));
        QDir().mkpath(destination);
        return destination;
    }

    /// Unpacks `archive` into a fresh destination, which it returns; the unpacking must be
    /// refused with a detail that holds `detail`.
    QString expectRefused(const QByteArray &archive, const QString &detail, const char *name)
    {
        const QString zipPath = path(QStringLiteral("refused.zip"));
        writeFile(zipPath, archive);
        const QString destination = freshDestination();
        // refusalOf checks the kind and this matcher the reason, so an archive that is turned down
        // for some other reason than the one under test fails here.
        EXPECT_THAT(
            refusalOf([&] { UpdateArchive::extract(zipPath, destination, m_key.publicKey); }).toStdString(),
            ::testing::HasSubstr(detail.toStdString()))
            << name;
        return destination;
    }

    QTemporaryDir m_root;
    UpdateSignature::KeyPair m_key = UpdateSignature::generateKeyPair();
};

TEST_F(UpdateArchiveTest, PackedSignedFolderUnpacksToTheSameCheckedFolderWithFixedPermissions)
{
    const QString folder = path(QStringLiteral("source/Dictane"));
    writeInstallFolder(folder, "2.0");
    // Whatever the release folder's modes were, the signed and installed ones are fixed.
    ASSERT_TRUE(QFile::setPermissions(
        folder + QStringLiteral("/share"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(
        folder + QStringLiteral("/bin/dictane"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/VERSION")).constData(), 0666), 0);
    // By now the top folder has 0777, VERSION 0666, share and the program 0700. None of these may
    // reach the listing, which must say 0755 or 0644.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    UpdateSignature::sign(folder, m_key.secretKey);
    const QString zip = path(QStringLiteral("update.zip"));
    UpdateArchive::pack(folder, zip);

    const QString unpacked = freshDestination();
    const QString installFolder = UpdateArchive::extract(zip, unpacked, m_key.publicKey);
    EXPECT_EQ(installFolder, QDir(unpacked).filePath(QStringLiteral("Dictane")));

    EXPECT_NO_THROW(UpdateSignature::verify(installFolder, m_key.publicKey));
    // A folder whose own mode is 0777 fails this check, as the next test shows. It passes here
    // only because signing has also set the fixed modes on the source folder itself.
    EXPECT_NO_THROW(UpdateSignature::verify(folder, m_key.publicKey));
    EXPECT_EQ(UpdateSignature::listing(installFolder), UpdateSignature::listing(folder));
    const QByteArray listing = UpdateSignature::listing(installFolder);
    EXPECT_TRUE(listing.contains("d 0755 - - share\n")) << listing.constData();
    EXPECT_TRUE(listing.contains(" VERSION\n")) << listing.constData();
    // A file's line holds kind, mode, size, hash and path: "2.0" is three bytes long, hence the 3.
    // Folders have a dash for size and hash, as in the line for share.
    EXPECT_TRUE(listing.contains("f 0644 3 ")) << listing.constData();
    EXPECT_TRUE(listing.contains(" lib/libdictane-extra.so\n")) << listing.constData();
    // The signature is made from the listing, so its file cannot be part of it.
    EXPECT_FALSE(listing.contains("SIGNATURE")) << listing.constData();
    // Comparing absolute paths shows that the link leads to the unpacked library and not back into
    // the source folder.
    EXPECT_EQ(QFileInfo(installFolder + QStringLiteral("/lib/libdictane-extra.so")).symLinkTarget(),
        QFileInfo(installFolder + QStringLiteral("/lib/libdictane-extra.so.1")).absoluteFilePath());
    // The empty name stands for the install folder itself. SIGNATURE is checked on disk here, as
    // the listing does not mention it.
    const std::pair<const char *, int> modes[]
        = { { "", 0755 }, { "/share", 0755 }, { "/bin", 0755 }, { "/bin/dictane", 0755 },
              { "/VERSION", 0644 }, { "/SIGNATURE", 0644 }, { "/lib/libdictane-extra.so.1", 0644 } };
    for (const auto &[name, mode] : modes)
        EXPECT_EQ(modeOf(installFolder + QLatin1String(name)), mode) << name;
}

TEST_F(UpdateArchiveTest, AnyChangeAfterSigningFailsTheCheck)
{
    struct Case {
        const char *name;
        std::function<void(const QString &folder)> change;
    };
    // Each change alone must be noticed. The new content "2.1" is as long as "2.0", so only the
    // hash can tell them apart, and the added empty folder shows that folders are compared too,
    // not only files.
    const Case cases[] = {
        { "file added", [](const QString &f) { writeFile(f + QStringLiteral("/bin/extra"), "x"); } },
        { "empty folder added", [](const QString &f) { QDir().mkpath(f + QStringLiteral("/plugins")); } },
        { "file missing", [](const QString &f) { QFile::remove(f + QStringLiteral("/VERSION")); } },
        { "content changed", [](const QString &f) { writeFile(f + QStringLiteral("/VERSION"), "2.1"); } },
        { "mode changed",
            [](const QString &f) { QFile::setPermissions(f + QStringLiteral("/VERSION"), executable); } },
        { "folder's own mode changed",
            [](const QString &f) { ::chmod(QFile::encodeName(f).constData(), 0777); } },
        { "link retargeted",
            [](const QString &f) {
                const QString link = f + QStringLiteral("/lib/libdictane-extra.so");
                // QFile::link does not replace an existing entry, so the old link has to go first.
                // The new target exists inside the folder and would be allowed by itself; it just
                // differs from the signed one.
                QFile::remove(link);
                QFile::link(QStringLiteral("../VERSION"), link);
            } },
        { "no signature", [](const QString &f) { QFile::remove(f + QStringLiteral("/SIGNATURE")); } },
        { "signature garbled",
            [](const QString &f) { writeFile(f + QStringLiteral("/SIGNATURE"), "not base64 at all\n"); } },
    };
    for (const Case &c : cases) {
        // Starts from a newly signed folder, so that a case is not refused for the change of the
        // one before it.
        QDir(path(QStringLiteral("source"))).removeRecursively();
        const QString folder = signedFolder();
        c.change(folder);
        EXPECT_EQ(failureOf([&] { UpdateSignature::verify(folder, m_key.publicKey); }),
            UpdateError::Kind::signatureInvalid)
            << c.name;
    }
}

TEST_F(UpdateArchiveTest, ASignatureOfAnotherKeyFailsTheCheck)
{
    const QString folder = signedFolder();
    const UpdateSignature::KeyPair other = UpdateSignature::generateKeyPair();
    EXPECT_EQ(failureOf([&] { UpdateSignature::verify(folder, other.publicKey); }),
        UpdateError::Kind::signatureInvalid);
    // Now the folder carries a complete signature over the right content, and nothing but the key
    // is wrong.
    UpdateSignature::sign(folder, other.secretKey);
    EXPECT_EQ(failureOf([&] { UpdateSignature::verify(folder, m_key.publicKey); }),
        UpdateError::Kind::signatureInvalid);
}

TEST_F(UpdateArchiveTest, FoldersWithContentAnUpdateMayNotCarryAreNotSigned)
{
    struct Case {
        const char *name;
        std::function<void(const QString &folder)> add;
    };
    // These folders are refused at signing, before a release could carry them. Seen from lib,
    // "../.." is the parent of the install folder. A line feed in a name would split its line in
    // the listing, which has one line for each entry.
    const Case cases[] = {
        { "link out of the folder",
            [](const QString &f) { QFile::link(QStringLiteral("../.."), f + QStringLiteral("/lib/up")); } },
        { "absolute link",
            [](const QString &f) { QFile::link(QStringLiteral("/etc"), f + QStringLiteral("/etc")); } },
        { "dangling link",
            [](const QString &f) {
                QFile::link(QStringLiteral("missing"), f + QStringLiteral("/lib/missing.so"));
            } },
        { "pipe",
            [](const QString &f) {
                ::mkfifo(QFile::encodeName(f + QStringLiteral("/pipe")).constData(), 0600);
            } },
        { "line feed in a name", [](const QString &f) { writeFile(f + QStringLiteral("/a\nb"), "x"); } },
        { "link through another link",
            [](const QString &f) {
                // Stays inside on disk, but only by way of lib/alias.
                QFile::link(QStringLiteral("../share"), f + QStringLiteral("/lib/alias"));
                // On disk lib/alias is share, so the ".." after it reaches the install folder.
                // Read as text, "lib/alias/.." is lib. Because the two readings differ, a link may
                // not pass through another link.
                QFile::link(QStringLiteral("../lib/alias/.."), f + QStringLiteral("/bin/top"));
            } },
    };
    for (const Case &c : cases) {
        const QString folder = path(QStringLiteral("case/Dictane"));
        QDir(path(QStringLiteral("case"))).removeRecursively();
        writeInstallFolder(folder, "2.0");
        c.add(folder);
        EXPECT_EQ(failureOf([&] { UpdateSignature::sign(folder, m_key.secretKey); }),
            UpdateError::Kind::extractFailed)
            << c.name;
        // A refusal must come before SIGNATURE is written, or the rejected folder would look like
        // a signed one.
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/SIGNATURE"))) << c.name;
    }
}

TEST_F(UpdateArchiveTest, EntriesThatLeaveTheFolderAreRefusedAndNothingIsWrittenOutside)
{
    // Each archive is signed with the right key: the unpacking's own checks must refuse it.
    struct Case {
        const char *name;
        QByteArray listing;
        std::function<void(ZipWriter &zip)> add;
    };
    const Case cases[] = {
        { "dot-dot path", listedFile("VERSION", "2.0"),
            [](ZipWriter &zip) {
                zip.addFile(QStringLiteral("Dictane/VERSION"), "2.0");
                // Below box/unpacked this path comes out at box/escaped, right beside the
                // destination, where the check of the box's entries would find it.
                zip.addFile(QStringLiteral("Dictane/../../escaped"), "x");
            } },
        { "dot-dot at the top", listedFile("VERSION", "2.0"),
            [](ZipWriter &zip) { zip.addFile(QStringLiteral("../escaped"), "x"); } },
        { "absolute path", listedFile("VERSION", "2.0"),
            [this](ZipWriter &zip) { zip.addFile(path(QStringLiteral("escaped")), "x"); } },
        { "dot-dot in the listing", listedFolder("lib") + listedFile("lib/../../escaped", "x"),
            [](ZipWriter &zip) { zip.addFile(QStringLiteral("Dictane/lib/../../escaped"), "x"); } },
        { "absolute link", listedFolder("lib") + listedLink("lib/out", "/tmp"),
            [](ZipWriter &zip) { zip.addLink(QStringLiteral("Dictane/lib/out"), QStringLiteral("/tmp")); } },
        { "link climbing out", listedFolder("lib") + listedLink("lib/out", "../../.."),
            [](ZipWriter &zip) {
                // From lib the first ".." already reaches the install folder, so the other two
                // lead above it.
                zip.addLink(QStringLiteral("Dictane/lib/out"), QStringLiteral("../../.."));
            } },
        { "link leading out through another link",
            // Each stays inside when read on its own; a/esc leads out through a/up.
            listedFolder("a") + listedLink("a/esc", "up/..") + listedLink("a/up", ".."),
            [](ZipWriter &zip) {
                zip.addFolder(QStringLiteral("Dictane/a"));
                zip.addLink(QStringLiteral("Dictane/a/up"), QStringLiteral(".."));
                // a/up leads to the install folder, so on disk "up/.." is the folder above it.
                // Taken as text alone, "up/.." would just be a.
                zip.addLink(QStringLiteral("Dictane/a/esc"), QStringLiteral("up/.."));
            } },
        { "the same, the other way round",
            listedFolder("a") + listedLink("a/esc", "up/..") + listedLink("a/up", ".."),
            [](ZipWriter &zip) {
                // Here a/up is not on disk yet when a/esc arrives, so a look at the folder would
                // find nothing wrong. The listing names both links in either order.
                zip.addLink(QStringLiteral("Dictane/a/esc"), QStringLiteral("up/.."));
                zip.addLink(QStringLiteral("Dictane/a/up"), QStringLiteral(".."));
            } },
        { "write through a link", listedLink("b", "..") + listedFile("b/escaped", "x"),
            [](ZipWriter &zip) {
                // b leads to the destination itself, so the file after it would land beside the
                // install folder, at box/unpacked/escaped.
                zip.addLink(QStringLiteral("Dictane/b"), QStringLiteral(".."));
                zip.addFile(QStringLiteral("Dictane/b/escaped"), "x");
            } },
    };
    for (const Case &c : cases) {
        const QString zipPath = path(QStringLiteral("bad.zip"));
        craftedArchive(zipPath, m_key.secretKey, c.listing, c.add);
        const QString destination = freshDestination();

        EXPECT_EQ(failureOf([&] { UpdateArchive::extract(zipPath, destination, m_key.publicKey); }),
            UpdateError::Kind::extractFailed)
            << c.name;
        // The box may hold nothing but the destination, whatever point the unpacking had reached
        // when it gave up.
        EXPECT_EQ(entriesOf(path(QStringLiteral("box"))), QStringList { QStringLiteral("unpacked") })
            << c.name;
        // A refusal may come before or after the install folder is made, so both states are
        // accepted, but no other entry is.
        const QStringList made = entriesOf(destination);
        EXPECT_TRUE(made.isEmpty() || made == QStringList { QStringLiteral("Dictane") }) << c.name;
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("escaped")))) << c.name;
        // This test follows links. A finished a/esc would lead to the destination, which exists,
        // so the link would be noticed.
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/Dictane/a/esc"))) << c.name;
    }
}

TEST_F(UpdateArchiveTest, ATopFolderOfAnyModeInstallsWithTheFixedPermissions)
{
    // A genuinely signed archive whose every entry says 0777; its listing says what is a program.
    const QString zipPath = path(QStringLiteral("open.zip"));
    // The lines must be in ascending byte order, in which the capitals of VERSION come before bin.
    // Only bin/dictane is given 0755 as a file, which is what makes it a program.
    const QByteArray listing = listedFile("VERSION", "2.0") + listedFolder("bin")
        + listedFile("bin/dictane", "#!/bin/sh\n", 0755) + listedFolder("share");
    craftedArchive(
        zipPath, m_key.secretKey, listing,
        [](ZipWriter &zip) {
            zip.addFile(QStringLiteral("Dictane/VERSION"), "2.0", 0777);
            zip.addFolder(QStringLiteral("Dictane/bin"), 0777);
            zip.addFile(QStringLiteral("Dictane/bin/dictane"), "#!/bin/sh\n", 0777);
            zip.addFolder(QStringLiteral("Dictane/share"), 0777);
        },
        0777);
    const QString folder = UpdateArchive::extract(zipPath, freshDestination(), m_key.publicKey);
    // VERSION is the telling row: its zip entry says 0777, yet it has to end up as 0644, because
    // the mode comes from the listing.
    const std::pair<const char *, int> modes[] = { { "", 0755 }, { "/VERSION", 0644 }, { "/bin", 0755 },
        { "/bin/dictane", 0755 }, { "/share", 0755 }, { "/SIGNATURE", 0644 } };
    for (const auto &[name, mode] : modes)
        EXPECT_EQ(modeOf(folder + QLatin1String(name)), mode) << name;
    EXPECT_NO_THROW(UpdateSignature::verify(folder, m_key.publicKey));
}

TEST_F(UpdateArchiveTest, OnlyListedEntriesAreUnpackedAndNoneBeyondItsListedSize)
{
    // The cast comes before the shift, since 4 << 30 does not fit an int. The result, 4294967296,
    // is one more than an unsigned 32-bit size can hold.
    constexpr qint64 huge = qint64(4) << 30;
    const QByteArray version = "2.0";
    // The listing allows three bytes for VERSION and ten for big. The cases below depart from it
    // in one way or another, though the signature itself is genuine.
    const QByteArray signature = UpdateSignature::signatureFile(
        listedFile("VERSION", version) + listedFile("big", "0123456789"), m_key.secretKey);
    struct Case {
        const char *name;
        std::vector<RawEntry> entries;
    };
    // The order of the entries is part of each case: until SIGNATURE has been read, nothing says
    // which files are allowed. The megabyte of one repeated digit is really there, unlike the 4
    // GiB, and has to be cut off at ten bytes. "9876543210" has the listed length, so only its
    // hash gives it away.
    const Case cases[] = {
        { "unlisted file claiming 4 GiB",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/sparse", "0123456789", huge } } },
        { "listed file claiming 4 GiB",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/big", "0123456789", huge } } },
        { "file before the listing",
            { { "Dictane/", {} }, { "Dictane/big", "0123456789", huge },
                { "Dictane/SIGNATURE", signature } } },
        { "listed file longer than listed",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/big", QByteArray(1 << 20, '0') } } },
        { "listed file with other content",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/big", "9876543210" } } },
        { "listed file twice",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/big", "0123456789" }, { "Dictane/big", "0123456789" } } },
        { "listed file missing",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version } } },
        { "listed file as a folder",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/VERSION", version },
                { "Dictane/big/", {} } } },
        { "second listing",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "Dictane/SIGNATURE", signature } } },
        { "entry beside the folder",
            { { "Dictane/", {} }, { "Dictane/SIGNATURE", signature }, { "README", "read me" } } },
    };
    for (const Case &c : cases) {
        const QString zipPath = path(QStringLiteral("claims.zip"));
        QFile::remove(zipPath);
        writeRawZip(zipPath, c.entries);
        // The archives themselves stay tiny, the compressed megabyte included, so large output
        // could come only from trusting a size or from unpacking beyond the listing.
        ASSERT_LT(QFileInfo(zipPath).size(), 8192) << c.name;
        const QString destination = freshDestination();

        EXPECT_EQ(failureOf([&] { UpdateArchive::extract(zipPath, destination, m_key.publicKey); }),
            UpdateError::Kind::signatureInvalid)
            << c.name;
        // SIGNATURE and what is listed, at most.
        const Written written = writtenBelow(path(QStringLiteral("box")));
        // Thirteen is the three bytes of VERSION plus the ten of big. SIGNATURE comes on top,
        // because it is written as well but not listed.
        EXPECT_LE(written.length, signature.size() + 13) << c.name;
        // Even a file of three bytes takes up a whole block, so this limit is wider than the one
        // on lengths. It is still far below the megabyte that one of the entries holds.
        EXPECT_LE(written.allocated, 64 * 1024) << c.name;
        EXPECT_FALSE(QFile::exists(destination + QStringLiteral("/Dictane/sparse"))) << c.name;
        EXPECT_FALSE(QFile::exists(destination + QStringLiteral("/README"))) << c.name;
    }
}

TEST_F(UpdateArchiveTest, MalformedSignedListingsAreRefused)
{
    // Only the form matters here: readSigned gets no folder, so there is no content the hash could
    // be compared with.
    const QByteArray hash(64, 'a');
    struct Case {
        const char *name;
        QByteArray listing;
    };
    // Each listing breaks a rule that the others keep, as far as possible. The overflowing size
    // has twenty digits and exceeds even an unsigned 64-bit number. In "below a file" the lines
    // are in order and lib is listed, but as a file, so nothing can lie below it.
    const Case cases[] = {
        { "file mode other than the fixed ones", "f 0777 1 " + hash + " VERSION\n" },
        { "folder mode other than 0755", "d 0700 - - lib\n" },
        { "size with a sign", "f 0644 -1 " + hash + " VERSION\n" },
        { "size with a leading zero", "f 0644 01 " + hash + " VERSION\n" },
        { "size that overflows", "f 0644 99999999999999999999 " + hash + " VERSION\n" },
        { "hash in capitals", "f 0644 1 " + QByteArray(64, 'A') + " VERSION\n" },
        { "short hash", "f 0644 1 abc VERSION\n" },
        { "unknown kind", "p 0644 - - pipe\n" },
        { "short line", "f 0644 1\n" },
        { "no final line feed", "d 0755 - - lib" },
        { "out of order", "d 0755 - - lib\nd 0755 - - bin\n" },
        { "twice", "d 0755 - - lib\nd 0755 - - lib\n" },
        { "folder not listed", "f 0644 1 " + hash + " lib/x\n" },
        { "below a file", "f 0644 1 " + hash + " lib\nf 0644 1 " + hash + " lib/x\n" },
        { "empty part", "d 0755 - - lib\nf 0644 1 " + hash + " lib//x\n" },
        { "dot part", "f 0644 1 " + hash + " ./x\n" },
        { "absolute path", "f 0644 1 " + hash + " /x\n" },
        { "control character", "f 0644 1 " + hash + " a\tb\n" },
        { "invalid UTF-8", "f 0644 1 " + hash + " a\xff\n" },
    };
    for (const Case &c : cases) {
        // The listing is signed with the right key, so the signature holds and the refusal must
        // come from reading the lines. That is why the kind is extractFailed and not
        // signatureInvalid.
        const QByteArray file = UpdateSignature::signatureFile(c.listing, m_key.secretKey);
        EXPECT_EQ(failureOf([&] { UpdateSignature::readSigned(file, m_key.publicKey); }),
            UpdateError::Kind::extractFailed)
            << c.name;
    }
    // A sound listing has to pass, or the refusals above would prove little. The blank in "a b"
    // shows that a path runs to the end of its line and does not stop at the next blank.
    const QByteArray good
        = listedFolder("lib") + listedFile("lib/a b", "x", 0755) + listedLink("lib/c", "a b");
    EXPECT_EQ(
        UpdateSignature::readSigned(UpdateSignature::signatureFile(good, m_key.secretKey), m_key.publicKey)
            .entries()
            .size(),
        3u);
    const UpdateSignature::KeyPair other = UpdateSignature::generateKeyPair();
    // The same sound listing under another key gives the other kind, so a caller can tell a
    // foreign signature from a malformed listing.
    EXPECT_EQ(failureOf([&] {
        UpdateSignature::readSigned(UpdateSignature::signatureFile(good, other.secretKey), m_key.publicKey);
    }),
        UpdateError::Kind::signatureInvalid);
}

TEST(SignedListingTest, LinksLeadThroughFoldersOnlyToAListedFolderOrFile)
{
    // The tree has the folders a and a/b, the file a/f and the link a/l to b. The targets below
    // are read as those of a link at a/x, so they start from a.
    const SignedListing listing = SignedListing::parse(
        listedFolder("a") + listedFolder("a/b") + listedFile("a/f", "x") + listedLink("a/l", "b"));
    struct Case {
        QByteArray target;
        bool allowed;
    };
    // ".." is the install folder itself and allowed, "../.." is above it and not. "l" leads to an
    // allowed folder but is a link, so it is refused as a last part as well as on the way. "f" is
    // a fine target, while "f/", "f/." and "f/.." treat a file as a folder.
    const Case cases[] = {
        { "b", true },
        { "../a/b/", true },
        { ".", true },
        { "..", true },
        { "f", true },
        { "./b//", true },
        { "../..", false },
        { "/a", false },
        { "", false },
        { "l", false },
        { "l/..", false },
        { "b/../l", false },
        { "f/", false },
        { "f/.", false },
        { "f/..", false },
        { "missing", false },
        { "missing/..", false },
        { QByteArray(5000, 'b'), false },
    };
    // linkProblem gives something that counts as false when there is no problem, hence the
    // negation. Only the first 40 bytes are printed, as one target is 5000 bytes long.
    for (const Case &c : cases)
        EXPECT_EQ(!listing.linkProblem("a/x", c.target), c.allowed) << c.target.left(40).constData();
}

TEST_F(UpdateArchiveTest, AnEndRecordThatDoesNotTellTheDirectoryExactlyIsRefusedBeforeItIsRead)
{
    const QString zipPath = path(QStringLiteral("update.zip"));
    UpdateArchive::pack(signedFolder(), zipPath);
    const QByteArray genuine = readFile(zipPath);
    // The end record: signature, two disk numbers, the entries on this disk and in all, the
    // directory's size and offset, the comment's length.
    const qsizetype end = genuine.size() - 22;
    // The patches below count from this position. If it were wrong they would spoil other bytes,
    // and the cases would be refused for reasons that have nothing to do with them.
    ASSERT_EQ(genuine.mid(end, 4), QByteArray("PK\x05\x06", 4));
    const quint64 entries = numberAt(genuine, end + 10, 2);
    const quint64 directorySize = numberAt(genuine, end + 12, 4);
    const quint64 directoryOffset = numberAt(genuine, end + 16, 4);
    // Sets the count for this disk, at 8, and the total, at 10, to the same number. If they
    // differed, the archive could be refused for that and not for the count itself.
    const auto announcing = [&](quint64 count) {
        return withNumber(withNumber(genuine, end + 8, count, 2), end + 10, count, 2);
    };
    // The locator takes 20 bytes right before the end record: signature, a disk number of zero, an
    // offset of eight bytes and the number of disks, which is one.
    QByteArray zip64Locator("PK\x06\x07", 4);
    zip64Locator += QByteArray(4, '\0') + withNumber(QByteArray(8, '\0'), 0, quint64(end), 8)
        + withNumber(QByteArray(4, '\0'), 0, 1, 4);

    struct Case {
        const char *name;
        QByteArray archive;
        QString detail;
    };
    // Moving the directory's start back by 46 and adding 46 to its size leaves its end in place,
    // so only reading the records can reveal it. Moving the start by one byte alone breaks the
    // end, and so do two bytes put in front, which shift everything except the stored offset. The
    // comment is well-formed, but the last 22 bytes are then no end record.
    const Case cases[] = {
        { "more entries than a release holds", announcing(UpdateArchive::largestEntryCount + 1),
            QStringLiteral("announces %1 entries").arg(UpdateArchive::largestEntryCount + 1) },
        // The zip reader goes by the records it finds, not by the count.
        { "fewer entries than the directory holds", announcing(entries - 1), QStringLiteral("holds more") },
        { "more entries than the directory holds", announcing(entries + 1), QStringLiteral("is broken") },
        { "a directory that starts inside the data",
            withNumber(
                withNumber(genuine, end + 16, directoryOffset - 46, 4), end + 12, directorySize + 46, 4),
            QStringLiteral("is broken") },
        { "a directory that ends before the end record",
            withNumber(genuine, end + 16, directoryOffset - 1, 4),
            QStringLiteral("does not end at the end record") },
        { "bytes before the archive", "MZ" + genuine, QStringLiteral("does not end at the end record") },
        { "a comment after the end record", withNumber(genuine, end + 20, 4, 2) + "note",
            QStringLiteral("no zip end record at the end") },
        { "no end record", genuine.left(end), QStringLiteral("no zip end record at the end") },
        { "zip64 end records", genuine.left(end) + zip64Locator + genuine.mid(end), QStringLiteral("zip64") },
        { "a split archive", withNumber(genuine, end + 4, 1, 2), QStringLiteral("split") },
    };
    // The destination has to stay empty: these archives are refused before the first entry is
    // written.
    for (const Case &c : cases)
        EXPECT_EQ(entriesOf(expectRefused(c.archive, c.detail, c.name)), QStringList()) << c.name;

    // The unpatched archive unpacks, which shows that the patches caused the refusals.
    writeFile(zipPath, genuine);
    EXPECT_NO_THROW(UpdateArchive::extract(zipPath, freshDestination(), m_key.publicKey));
}

// longName is "Dictane/" followed by about longestName bytes of "./". Even if halving the limit
// rounds down, the name is at least seven bytes too long, while the path it stands for is just the
// install folder.
TEST_F(UpdateArchiveTest, NamesLongerThanAReleaseNeedsAndTheInstallFolderTwiceAreRefusedAtOnce)
{
    // Names of parts that are dropped, so that each one names the install folder again.
    const QString longName
        = QStringLiteral("Dictane/") + QStringLiteral("./").repeated(UpdateArchive::longestName / 2);
    const QString zipPath = path(QStringLiteral("case.zip"));
    const auto zipOf = [&](const std::function<void(ZipWriter &)> &add) {
        return craftedArchive(zipPath, m_key.secretKey, listedFolder("lib"), add);
    };
    // Leaves out SIGNATURE, so that the repeated folder is met while no listing has been read.
    // zipOf covers the state after it.
    const auto withoutListing = [&](const std::function<void(ZipWriter &)> &add) {
        {
            // The inner block ends the writer's life before the file is read back.
            ZipWriter zip(zipPath);
            add(zip);
            zip.finish();
        }
        return readFile(zipPath);
    };
    const auto longEntries = [&](ZipWriter &zip) {
        for (int i = 0; i < 3; ++i)
            zip.addFolder(longName);
    };
    struct Case {
        const char *name;
        QByteArray archive;
        QString detail;
    };
    // A zip stores each name twice, in the directory and in front of the data. The second case
    // shortens the directory's names to "Dictane/", so the check of the directory finds nothing
    // and the one on the entry's own header has to act. "Dictane/./" and "Dictane/." both come
    // down to the install folder once the dot parts are dropped.
    const Case cases[] = {
        { "a long name in the directory", zipOf(longEntries), QStringLiteral("has a name of") },
        { "a long name in the entry's own header", withDirectoryNames(zipOf(longEntries), "Dictane/"),
            QStringLiteral("an entry's name of") },
        { "the install folder again before the listing", withoutListing([](ZipWriter &zip) {
             zip.addFolder(QStringLiteral("Dictane"));
             zip.addFolder(QStringLiteral("Dictane/./"));
         }),
            QStringLiteral("the install folder comes twice") },
        { "the install folder again after the listing", zipOf([](ZipWriter &zip) {
             zip.addFolder(QStringLiteral("Dictane/lib"));
             zip.addFolder(QStringLiteral("Dictane/."));
         }),
            QStringLiteral("the install folder comes twice") },
    };
    for (const Case &c : cases)
        expectRefused(c.archive, c.detail, c.name);

    // A release may carry a path of the longest length, and no longer one.
    const QString folder = signedFolder();
    // Four folders of 200 letters make the path long while each name stays below the usual limit
    // of 255 bytes for a single name.
    const QString part(200, QLatin1Char('p'));
    QString deep
        = folder + QStringLiteral("/") + QStringList(4, part).join(QLatin1Char('/')) + QLatin1Char('/');
    // Inside the archive "Dictane" takes the place of the folder's full path. The four parts and
    // their five slashes make 805 characters, plus seven is 812, so a file name of longestName -
    // 812 letters reaches the limit exactly.
    const qsizetype inArchive = deep.size() - folder.size() + QStringLiteral("Dictane").size();
    writeFile(deep + QString(UpdateArchive::longestName - inArchive, QLatin1Char('f')), "longest");
    UpdateSignature::sign(folder, m_key.secretKey);
    UpdateArchive::pack(folder, zipPath);
    EXPECT_NO_THROW(UpdateArchive::extract(zipPath, freshDestination(), m_key.publicKey));
    writeFile(deep + QString(UpdateArchive::longestName - inArchive + 1, QLatin1Char('f')), "longer");
    // The new file has to be signed as well. Signing accepts the longer path, so the refusal below
    // comes from packing.
    UpdateSignature::sign(folder, m_key.secretKey);
    EXPECT_THAT(refusalOf([&] { UpdateArchive::pack(folder, zipPath); }).toStdString(),
        ::testing::HasSubstr("a path longer than"));
}

TEST_F(UpdateArchiveTest, ArchivesWithoutASignedInstallFolderAtTheTopOrNoZipAtAll)
{
    struct Case {
        const char *name;
        std::function<void(ZipWriter &zip)> add;
        UpdateError::Kind failure;
    };
    // The kind depends on what is found at the top: without an install folder there it is
    // noAppInZip, and with one whose listing is absent, a link or unreadable it is
    // signatureInvalid.
    const Case cases[] = {
        { "folder nested",
            [](ZipWriter &zip) {
                zip.addFile(QStringLiteral("release/Dictane/VERSION"), "2.0");
                zip.addFile(QStringLiteral("README"), "read me");
            },
            UpdateError::Kind::noAppInZip },
        { "empty", [](ZipWriter &) {}, UpdateError::Kind::noAppInZip },
        { "no listing",
            [](ZipWriter &zip) {
                zip.addFolder(QStringLiteral("Dictane"));
                zip.addFile(QStringLiteral("Dictane/VERSION"), "2.0");
            },
            UpdateError::Kind::signatureInvalid },
        { "folder only", [](ZipWriter &zip) { zip.addFolder(QStringLiteral("Dictane")); },
            UpdateError::Kind::signatureInvalid },
        { "listing as a link",
            [](ZipWriter &zip) {
                zip.addFolder(QStringLiteral("Dictane"));
                // If this link were followed, the content of another entry would be taken for the
                // listing.
                zip.addLink(QStringLiteral("Dictane/SIGNATURE"), QStringLiteral("VERSION"));
                zip.addFile(QStringLiteral("Dictane/VERSION"), "2.0");
            },
            UpdateError::Kind::signatureInvalid },
        { "garbled listing",
            [](ZipWriter &zip) {
                zip.addFolder(QStringLiteral("Dictane"));
                // The second line is a well-formed listing, so the garbled first line alone must
                // cause the refusal.
                zip.addFile(QStringLiteral("Dictane/SIGNATURE"), "not base64 at all\nd 0755 - - lib\n");
            },
            UpdateError::Kind::signatureInvalid },
    };
    for (const Case &c : cases) {
        const QString zipPath = path(QStringLiteral("case.zip"));
        {
            ZipWriter zip(zipPath);
            c.add(zip);
            zip.finish();
        }
        const QString destination = freshDestination();
        EXPECT_EQ(
            failureOf([&] { UpdateArchive::extract(zipPath, destination, m_key.publicKey); }), c.failure)
            << c.name;
        // Even an archive that opens with the install folder leaves nothing behind, so the folder
        // may not be made until a listing has been accepted.
        EXPECT_EQ(entriesOf(destination), QStringList()) << c.name;
    }

    const QString garbage = path(QStringLiteral("garbage.zip"));
    // Plain text cannot be read as a zip at all, which is reported as a failed extraction and not
    // as an archive without the app.
    writeFile(garbage, "this is no zip archive");
    EXPECT_EQ(failureOf([&] { UpdateArchive::extract(garbage, freshDestination(), m_key.publicKey); }),
        UpdateError::Kind::extractFailed);
}

} // namespace
