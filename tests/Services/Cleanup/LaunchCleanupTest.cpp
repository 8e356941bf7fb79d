#include "Core/PrivateFiles.h"
#include "Services/LaunchCleanup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

unsigned modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(LaunchCleanup, removesTheRecordingsOfEarlierRunsAndNothingElse)
{
    QTemporaryDir folder;
    struct Entry {
        const char *name;
        bool removed;
    };
    const Entry entries[] = {
        { "dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a", true },
        { "dictane-0f8fad5b-d9cb-469f-a165-70867728950e.m4a", true },
        { "dictane-notes.m4a", false },
        { "dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a.txt", false },
        { "my-dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a", false },
        { "interview.m4a", false },
    };
    for (const Entry &e : entries)
        touch(folder.filePath(QString::fromLatin1(e.name)));
    // A link named like a recording is left alone, and so is what it points to.
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath(QStringLiteral("target.m4a")));
    const QString link = folder.filePath(QStringLiteral("dictane-11111111-2222-3333-4444-555555555555.m4a"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("target.m4a")), link));

    EXPECT_EQ(LaunchCleanup::removeRecordings(folder.path()), 2);
    for (const Entry &e : entries)
        EXPECT_EQ(QFile::exists(folder.filePath(QString::fromLatin1(e.name))), !e.removed) << e.name;
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("target.m4a"))));
}

TEST(LaunchCleanup, removesAbandonedDownloadsKeepsModelsAndMakesTheFoldersPrivate)
{
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("Dictane"));
    const QString models = data + QStringLiteral("/models");
    touch(models + QStringLiteral("/ggml/openai_whisper-small_216MB/ggml-model.bin"));
    touch(models + QStringLiteral("/downloads/6F9619FF-8B86-D011-B42D-00C04FC964FF/ggml-model.bin"));
    touch(models + QStringLiteral("/downloads/.half"));
    // A link in the downloads folder goes; the folder it points to stays.
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath(QStringLiteral("keep.bin")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), models + QStringLiteral("/downloads/link")));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(models).constData(), 0775), 0);

    LaunchCleanup::tidyDataFolder(data);

    EXPECT_TRUE(QDir(models + QStringLiteral("/downloads")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(models + QStringLiteral("/ggml/openai_whisper-small_216MB/ggml-model.bin")));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("keep.bin"))));
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(models), 0700u);

    // A data folder without models or downloads is no error.
    QTemporaryDir fresh;
    LaunchCleanup::tidyDataFolder(fresh.path());
}

TEST(PrivateFolders, aRecordingsFolderMustBeARealFolderOfThisUser)
{
    QTemporaryDir root;
    const QString made = root.filePath(QStringLiteral("Dictane"));
    EXPECT_TRUE(ensureOwnPrivateDirectory(made));
    EXPECT_EQ(modeOf(made), 0700u);

    const QString wide = root.filePath(QStringLiteral("wide"));
    ASSERT_TRUE(QDir().mkpath(wide));
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0777), 0);
    EXPECT_TRUE(ensureOwnPrivateDirectory(wide));
    EXPECT_EQ(modeOf(wide), 0700u);

    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(made, link));
    EXPECT_FALSE(ensureOwnPrivateDirectory(link));
    const QString file = root.filePath(QStringLiteral("file"));
    touch(file);
    EXPECT_FALSE(ensureOwnPrivateDirectory(file));
}
