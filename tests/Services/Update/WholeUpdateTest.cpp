/*
 * Starts a probe program from a temporary install folder and follows its update from outside. The
 * first copy is a child process whose exit can be awaited; the second is started by the update
 * itself, so the test knows it only through the report file and has to end it by its process id.
 */
#include "TestSupport.h"
#include "UpdateFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// An install folder on the display updates itself from the update server: the running copy
// checks, downloads, checks the signature, quits; the script swaps the folders and starts the
// new copy, which finds the desktop session and the single-instance lock free.
TEST(WholeUpdateTest, AnInstallFolderUpdatesItselfAndTheNewVersionRuns)
{
    QTemporaryDir root;
    const auto path = [&](const QString &relative) { return QDir(root.path()).filePath(relative); };
    // Both versions contain the same program, so they differ in VERSION, marker file and signature
    // but not in behaviour.
    const QByteArray program = readFile(QStringLiteral(DICTANE_UPDATE_PROBE));
    ASSERT_FALSE(program.isEmpty());
    const QString installFolder = path(QStringLiteral("Applications/Dictane"));
    writeInstallFolder(installFolder, "1.0.0", program);
    const UpdateSignature::KeyPair key = UpdateSignature::generateKeyPair();
    writeInstallFolder(path(QStringLiteral("release/Dictane")), "2.0.0", program);
    UpdateServer server;
    server.setArchive(QStringLiteral("Dictane-2.0.0.zip"),
        signedArchive(path(QStringLiteral("release/Dictane")), key.secretKey));
    // The offer carries a v that the signed VERSION lacks. The prefix does not count when the two
    // are matched, so the update still installs.
    server.offer(QStringLiteral("v2.0.0"), server.archiveUrl(QStringLiteral("Dictane-2.0.0.zip")));

    QDir().mkpath(path(QStringLiteral("tmp")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt takes its temporary folder from TMPDIR on Unix, so what the probe unpacks lands where the
    // last listing looks for leftovers.
    environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    QProcess running;
    running.setProcessEnvironment(environment);
    // A file, not a pipe: the new copy inherits it and outlives this test's reading.
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.setStandardOutputFile(path(QStringLiteral("probe.log")));
    running.start(installFolder + QStringLiteral("/bin/dictane"),
        { server.baseUrl().toString(), server.authorityFile(),
            QString::fromLatin1(key.publicKey.toBase64()) });
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0) << readFile(path(QStringLiteral("probe.log"))).constData();

    const QString reportPath = path(QStringLiteral("Applications/relaunched.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(reportPath); }, 60000))
        << readFile(path(QStringLiteral("probe.log"))).constData();
    const QMap<QString, QString> report = relaunchReport(reportPath);
    const qint64 newCopy = report.value(QStringLiteral("pid")).toLongLong();
    // A missing or unreadable pid is parsed as 0. The test has to stop then, since kill() with 0
    // would signal the test's own process group.
    ASSERT_GT(newCopy, 0);
    EXPECT_NE(newCopy, running.processId());
    EXPECT_EQ(report.value(QStringLiteral("version")), QStringLiteral("2.0.0"));
    EXPECT_EQ(report.value(QStringLiteral("folder")), installFolder);
    // A variable that is not set compares as an empty string on both sides, so it needs no
    // exception.
    for (const char *name :
        { "HOME", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" })
        EXPECT_EQ(report.value(QString::fromLatin1(name)), qEnvironmentVariable(name)) << name;

    EXPECT_TRUE(QFile::exists(installFolder + QStringLiteral("/only-in-2.0.0")));
    EXPECT_FALSE(QFile::exists(installFolder + QStringLiteral("/only-in-1.0.0")));
    // Listed before the new copy gets its SIGTERM, so the probe's lock files are still expected
    // beside the folder, but no backup of the old version.
    EXPECT_EQ(entriesOf(path(QStringLiteral("Applications"))),
        (QStringList { QStringLiteral("Dictane"), QStringLiteral("probe.lock"),
            QStringLiteral("probe.lock.socket"), QStringLiteral("relaunched.txt") }));
    EXPECT_EQ(entriesOf(path(QStringLiteral("tmp"))), QStringList());
    ::kill(static_cast<pid_t>(newCopy), SIGTERM);
}

} // namespace
