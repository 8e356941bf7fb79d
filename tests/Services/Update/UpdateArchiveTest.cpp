#include "Services/Update/UpdateArchive.h"
#include "Services/Update/FolderEntries.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"
#include "UpdateFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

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

class UpdateArchiveTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }

    /// A signed install folder of version 2.
    QString signedFolder()
    {
        const QString folder = path(QStringLiteral("source/Dictane"));
        writeInstallFolder(folder, "2.0");
        UpdateSignature::sign(folder, m_key.secretKey);
        return folder;
    }

    QTemporaryDir m_root;
    UpdateSignature::KeyPair m_key = UpdateSignature::generateKeyPair();
};

TEST_F(UpdateArchiveTest, PackedSignedFolderUnpacksToTheSameCheckedFolder)
{
    const QString folder = signedFolder();
    ASSERT_TRUE(QFile::setPermissions(
        folder + QStringLiteral("/share"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    UpdateSignature::sign(folder, m_key.secretKey);
    const QString zip = path(QStringLiteral("update.zip"));
    UpdateArchive::pack(folder, zip);

    const QString unpacked = path(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    UpdateArchive::extract(zip, unpacked);
    const QString installFolder = UpdateArchive::installFolderIn(unpacked, QStringLiteral("Dictane"));

    EXPECT_NO_THROW(UpdateSignature::verify(installFolder, m_key.publicKey));
    EXPECT_EQ(UpdateSignature::listing(installFolder), UpdateSignature::listing(folder));
    const QByteArray listing = UpdateSignature::listing(installFolder);
    EXPECT_TRUE(listing.contains(" 0755 ")) << listing.constData();
    EXPECT_TRUE(listing.contains("d 0700 - share\n")) << listing.constData();
    EXPECT_TRUE(listing.contains(" lib/libdictane-extra.so\n")) << listing.constData();
    EXPECT_FALSE(listing.contains("SIGNATURE")) << listing.constData();
    EXPECT_EQ(QFileInfo(installFolder + QStringLiteral("/lib/libdictane-extra.so")).symLinkTarget(),
        QFileInfo(installFolder + QStringLiteral("/lib/libdictane-extra.so.1")).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(installFolder + QStringLiteral("/bin/dictane")).isExecutable());
}

TEST_F(UpdateArchiveTest, AnyChangeAfterSigningFailsTheCheck)
{
    struct Case {
        const char *name;
        std::function<void(const QString &folder)> change;
    };
    const Case cases[] = {
        { "file added", [](const QString &f) { writeFile(f + QStringLiteral("/bin/extra"), "x"); } },
        { "empty folder added", [](const QString &f) { QDir().mkpath(f + QStringLiteral("/plugins")); } },
        { "file missing", [](const QString &f) { QFile::remove(f + QStringLiteral("/VERSION")); } },
        { "content changed", [](const QString &f) { writeFile(f + QStringLiteral("/VERSION"), "2.1"); } },
        { "mode changed",
            [](const QString &f) { QFile::setPermissions(f + QStringLiteral("/VERSION"), executable); } },
        { "link retargeted",
            [](const QString &f) {
                const QString link = f + QStringLiteral("/lib/libdictane-extra.so");
                QFile::remove(link);
                QFile::link(QStringLiteral("../VERSION"), link);
            } },
        { "no signature", [](const QString &f) { QFile::remove(f + QStringLiteral("/SIGNATURE")); } },
        { "signature garbled",
            [](const QString &f) { writeFile(f + QStringLiteral("/SIGNATURE"), "not base64 at all\n"); } },
    };
    for (const Case &c : cases) {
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
    };
    for (const Case &c : cases) {
        const QString folder = path(QStringLiteral("case/Dictane"));
        QDir(path(QStringLiteral("case"))).removeRecursively();
        writeInstallFolder(folder, "2.0");
        c.add(folder);
        EXPECT_EQ(failureOf([&] { UpdateSignature::sign(folder, m_key.secretKey); }),
            UpdateError::Kind::extractFailed)
            << c.name;
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/SIGNATURE"))) << c.name;
    }
}

TEST_F(UpdateArchiveTest, EntriesThatLeaveTheFolderAreRefusedAndNothingIsWrittenOutside)
{
    struct Case {
        const char *name;
        std::function<void(ZipWriter &zip)> add;
    };
    const Case cases[] = {
        { "dot-dot path", [](ZipWriter &zip) { zip.addFile(QStringLiteral("Dictane/../../escaped"), "x"); } },
        { "dot-dot at the top", [](ZipWriter &zip) { zip.addFile(QStringLiteral("../escaped"), "x"); } },
        { "absolute path", [this](ZipWriter &zip) { zip.addFile(path(QStringLiteral("escaped")), "x"); } },
        { "absolute link",
            [](ZipWriter &zip) { zip.addLink(QStringLiteral("Dictane/lib/out"), QStringLiteral("/tmp")); } },
        { "link climbing out",
            [](ZipWriter &zip) {
                zip.addLink(QStringLiteral("Dictane/lib/out"), QStringLiteral("../../.."));
            } },
        { "write through chained links",
            [](ZipWriter &zip) {
                // Each link stays inside when read on its own; together b leads out.
                zip.addLink(QStringLiteral("Dictane/a"), QStringLiteral(".."));
                zip.addLink(QStringLiteral("Dictane/b"), QStringLiteral("a/.."));
                zip.addFile(QStringLiteral("Dictane/b/escaped"), "x");
            } },
    };
    for (const Case &c : cases) {
        const QString zipPath = path(QStringLiteral("bad.zip"));
        {
            ZipWriter zip(zipPath);
            zip.addFolder(QStringLiteral("Dictane"));
            zip.addFile(QStringLiteral("Dictane/VERSION"), "2.0");
            c.add(zip);
            zip.finish();
        }
        const QString box = path(QStringLiteral("box"));
        const QString destination = box + QStringLiteral("/unpacked");
        QDir(box).removeRecursively();
        QDir().mkpath(destination);

        EXPECT_EQ(failureOf([&] { UpdateArchive::extract(zipPath, destination); }),
            UpdateError::Kind::extractFailed)
            << c.name;
        EXPECT_EQ(entriesOf(box), QStringList { QStringLiteral("unpacked") }) << c.name;
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("escaped")))) << c.name;
    }
}

TEST_F(UpdateArchiveTest, ArchivesWithoutAnInstallFolderAtTheTopOrNoZipAtAll)
{
    const QString unpacked = path(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    const QString nested = path(QStringLiteral("nested.zip"));
    {
        ZipWriter zip(nested);
        zip.addFile(QStringLiteral("release/Dictane/VERSION"), "2.0");
        zip.addFile(QStringLiteral("README"), "read me");
        zip.finish();
    }
    UpdateArchive::extract(nested, unpacked);
    EXPECT_EQ(failureOf([&] { UpdateArchive::installFolderIn(unpacked, QStringLiteral("Dictane")); }),
        UpdateError::Kind::noAppInZip);

    const QString garbage = path(QStringLiteral("garbage.zip"));
    writeFile(garbage, "this is no zip archive");
    EXPECT_EQ(
        failureOf([&] { UpdateArchive::extract(garbage, unpacked); }), UpdateError::Kind::extractFailed);
}

} // namespace
