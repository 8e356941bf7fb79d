/*
 * Checks how an executable's path is turned into its install folder: the file must exist and its
 * real path must end in Dictane/bin/dictane, otherwise the result is an empty string. Links are
 * resolved first, so the answer names the real folder and not the way it was reached.
 */
#include "Services/InstallFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file is empty and gets no execute permission. The cases below still expect a folder for it,
// so recognition goes by path and existence.
void makeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(InstallFolderTest, RecognisesOnlyDictaneBinDictane)
{
    QTemporaryDir root;
    // The temporary folder may itself be reached through a link. Results are resolved paths, so
    // the expected ones must start from a resolved base too.
    const QString base = QDir(root.path()).canonicalPath();
    struct Case {
        const char *executable;
        const char *expectedFolder; // relative to the root; nullptr: not an install folder
    };
    const Case cases[] = {
        {"Applications/Dictane/bin/dictane", "Applications/Dictane"},
        {"opt/Dictane/bin/dictane", "opt/Dictane"},
        {"build/src/App/dictane", nullptr},
        {"usr/bin/dictane", nullptr},
        {"Applications/Other/bin/dictane", nullptr},
        {"Applications/Dictane/bin/dictane-old", nullptr},
        {"Applications/Dictane/libexec/dictane", nullptr},
    };
    for (const Case &c : cases) {
        const QString executable = base + u'/' + QLatin1String(c.executable);
        makeExecutable(executable);
        const QString expected = c.expectedFolder ? base + u'/' + QLatin1String(c.expectedFolder) : QString();
        EXPECT_EQ(InstallFolder::forExecutable(executable), expected) << c.executable;
    }
    // The path has the right shape, but no file was created there.
    EXPECT_EQ(InstallFolder::forExecutable(base + QStringLiteral("/missing/Dictane/bin/dictane")), QString());
}

TEST(InstallFolderTest, FollowsLinksToTheRealFolder)
{
    QTemporaryDir root;
    const QString base = QDir(root.path()).canonicalPath();
    makeExecutable(base + QStringLiteral("/real/Dictane/bin/dictane"));
    // A link named like an install folder that points elsewhere counts where it points.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/real/Dictane"), base + QStringLiteral("/Dictane")));
    EXPECT_EQ(InstallFolder::forExecutable(base + QStringLiteral("/Dictane/bin/dictane")),
        base + QStringLiteral("/real/Dictane"));
    // This link has neither a bin nor a Dictane folder above it, so it is recognised by its target
    // alone.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/real/Dictane/bin/dictane"), base + QStringLiteral("/dictane")));
    EXPECT_EQ(InstallFolder::forExecutable(base + QStringLiteral("/dictane")), base + QStringLiteral("/real/Dictane"));
}
