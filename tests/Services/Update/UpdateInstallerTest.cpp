/*
 * Runs the updater's install step on throwaway folders and judges it by what the relaunched
 * program reports. Each test hands UpdateInstaller::start the installed folder, a new folder and a
 * process id, then polls for relaunched.txt. The fixture's bin/dictane renames that file into
 * place once written, so when it exists it can be read whole.
 */
#include "Services/Update/UpdateInstaller.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

class UpdateInstallerTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }
    QString installFolder() const { return path(QStringLiteral("Applications/Dictane")); }
    // Must stay beside the install folder, where reportingProgram() writes it.
    QString report() const { return path(QStringLiteral("Applications/relaunched.txt")); }

    QTemporaryDir m_root;
};

TEST_F(UpdateInstallerTest, WaitsForTheProcessToEndBeforeItSwapsTheFolders)
{
    writeInstallFolder(installFolder(), "1.0");
    const QString newFolder = path(QStringLiteral("tmp/dictane-update-1/Dictane"));
    writeInstallFolder(newFolder, "2.0");
    // Ends on its own, a little later; the new copy looks whether it still runs.
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), { QStringLiteral("1") });
    ASSERT_TRUE(running.waitForStarted());
    // Set before start, so that the relaunched script can inherit it.
    qputenv("DICTANE_TEST_WAITED_FOR", QByteArray::number(running.processId()));
    UpdateInstaller::start({ installFolder(), newFolder, running.processId() });
    qunsetenv("DICTANE_TEST_WAITED_FOR");

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report()); }, 30000));
    const QMap<QString, QString> relaunched = relaunchReport(report());
    // The script also reports "no" when the variable is empty, so this check relies on the qputenv
    // above.
    EXPECT_EQ(relaunched.value(QStringLiteral("waited-for-alive")), QStringLiteral("no"));
    EXPECT_EQ(relaunched.value(QStringLiteral("version")), QStringLiteral("2.0"));
    // The parent of the new folder has to go too, not just the Dictane folder in it.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("tmp/dictane-update-1"))));
}

TEST_F(UpdateInstallerTest, AFailedCopyKeepsTheInstalledFolderAndStartsItAgain)
{
    writeInstallFolder(installFolder(), "1.0");
    const QByteArray before = UpdateSignature::listing(installFolder());
    // The new folder is gone (a full disk fails the same step: the copy next to the old one).
    UpdateInstaller::start(
        { installFolder(), path(QStringLiteral("tmp/dictane-update-1/Dictane")), endedProcessId() });

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report()); }, 30000));
    EXPECT_EQ(relaunchReport(report()).value(QStringLiteral("version")), QStringLiteral("1.0"));
    EXPECT_EQ(UpdateSignature::listing(installFolder()), before);
    // Hidden names count, so a partial copy or a renamed old folder left behind fails here.
    EXPECT_EQ(entriesOf(path(QStringLiteral("Applications"))),
        (QStringList { QStringLiteral("Dictane"), QStringLiteral("relaunched.txt") }));
}

} // namespace
