/*
 * Installs the built program into a temporary folder with CMake and inspects the result with
 * readelf and ldd. It needs a finished build in DICTANE_BUILD_DIR and both tools on the search
 * path.
 */
#include "Services/InstallFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns standard output and error together, so that a failed expectation can print the tool's
// own message. It waits up to 120000 ms, two minutes; a program that cannot be started gives an
// empty string.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace

// The install rules make a folder that works wherever it lies: the program at bin/dictane, found
// as an install folder, and no run path that ties it to the build tree.
TEST(InstallRulesTest, MakeARelocatableInstallFolder)
{
    QTemporaryDir root;
    const QString folder = QDir(root.path()).canonicalPath() + QStringLiteral("/somewhere/Dictane");
    run(QStringLiteral(CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(DICTANE_BUILD_DIR), QStringLiteral("--prefix"), folder });

    const QString executable = InstallFolder::executableIn(folder);
    ASSERT_TRUE(QFileInfo(executable).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/share/icons/app.dictane.mac.svg")));
    EXPECT_EQ(InstallFolder::forExecutable(executable), folder);

    const QString dynamic = run(QStringLiteral("readelf"), { QStringLiteral("-d"), executable });
    // Empty or foreign output would also lack a run path. Finding NEEDED first proves that readelf
    // really listed the dynamic section.
    EXPECT_TRUE(dynamic.contains(QStringLiteral("NEEDED"))) << dynamic.toStdString();
    // Both names are needed, since RUNPATH does not contain the text RPATH.
    EXPECT_FALSE(dynamic.contains(QStringLiteral("RPATH")) || dynamic.contains(QStringLiteral("RUNPATH")))
        << dynamic.toStdString();
    const QString libraries = run(QStringLiteral("ldd"), { executable });
    EXPECT_FALSE(libraries.contains(QStringLiteral("not found"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral(DICTANE_BUILD_DIR))) << libraries.toStdString();
}
