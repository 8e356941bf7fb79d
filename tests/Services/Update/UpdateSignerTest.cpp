/*
 * Runs the signing program as a process of its own on folders with differing VERSION contents. The
 * exit code, the presence of SIGNATURE and, for accepted folders, a verification with the matching
 * public key have to agree.
 */
#include "UpdateFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The signing tool signs no release whose VERSION the updater would refuse.
TEST(UpdateSignerTest, SignsOnlyAFolderWhoseVersionIsDottedWholeNumbers)
{
    QTemporaryDir root;
    const UpdateSignature::KeyPair key = UpdateSignature::generateKeyPair();
    const QString keyFile = root.filePath(QStringLiteral("secret.key"));
    // The signer gets its key from a file holding Base64 text and a newline, readable by the owner
    // alone.
    writeFile(keyFile, key.secretKey.toBase64() + '\n', QFile::ReadOwner | QFile::WriteOwner);
    struct Case {
        const char *version; ///< the content of VERSION; none: there is no VERSION
        bool signs;
    };
    // One newline at the end of the file is accepted here, although UpdateVersion::numbers()
    // refuses it. A second line is not.
    const Case cases[] = {
        { "2.0.1\n", true }, { "2.0.0-rc1\n", false }, { "2.0 beta\n", false }, { "2.0\n3.0\n", false },
        { "", false }, { nullptr, false },
        { "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1\n", false }, // 41 characters
    };
    for (const Case &c : cases) {
        const QString folder = root.filePath(QStringLiteral("release/Dictane"));
        // Also removes the SIGNATURE of an accepted case, which would otherwise make the next
        // refusal look signed.
        QDir(root.filePath(QStringLiteral("release"))).removeRecursively();
        writeInstallFolder(folder, "release");
        if (c.version)
            writeFile(folder + QStringLiteral("/VERSION"), c.version);
        else
            QFile::remove(folder + QStringLiteral("/VERSION"));

        QProcess signer;
        signer.start(QStringLiteral(DICTANE_UPDATE_SIGNER), { QStringLiteral("sign"), folder, keyFile });
        ASSERT_TRUE(signer.waitForFinished(30000));
        const char *name = c.version ? c.version : "no VERSION";
        EXPECT_EQ(signer.exitCode(), c.signs ? 0 : 1) << name << signer.readAllStandardError().constData();
        EXPECT_EQ(QFile::exists(folder + QStringLiteral("/SIGNATURE")), c.signs) << name;
        if (c.signs) {
            EXPECT_NO_THROW(UpdateSignature::verify(folder, key.publicKey)) << name;
        }
    }
}

} // namespace
