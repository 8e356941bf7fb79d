#include "Services/LaunchCleanup.h"

#include "Core/NativePath.h"
#include "Core/PrivateFiles.h"
#include "Services/LocalModelInstaller.h"
#include "Services/LocalModelStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/// This user's entries of `folder` named `prefix`, a UUID and `suffix`, as the program names its
/// own: nothing else in the folder, no link and nothing of another user's.
QFileInfoList ownLeftovers(
    const QString &folder, const QString &prefix, const QString &suffix, QDir::Filters kinds)
{
    // The whole name: "$" alone would also match before a final line feed.
    const QRegularExpression name(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix)
            + QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
            + QRegularExpression::escape(suffix)),
        QRegularExpression::CaseInsensitiveOption);
    QFileInfoList own;
    for (const QFileInfo &entry : QDir(folder).entryInfoList({ prefix + QLatin1Char('*') + suffix },
             kinds | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
        if (name.match(entry.fileName()).hasMatch() && !entry.isSymLink() && entry.ownerId() == ::getuid())
            own.append(entry);
    }
    return own;
}

/// Whether `path` itself is a folder, not a link to one.
bool isRealFolder(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

int LaunchCleanup::removeRecordings(const QString &folder)
{
    // The names AudioRecorder gives.
    int removed = 0;
    for (const QFileInfo &entry :
        ownLeftovers(folder, QStringLiteral("dictane-"), QStringLiteral(".m4a"), QDir::Files)) {
        if (QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

int LaunchCleanup::removeUpdateFolders(const QString &folder)
{
    // The names UpdateService gives its folders.
    int removed = 0;
    for (const QFileInfo &entry :
        ownLeftovers(folder, QStringLiteral("dictane-update-"), QString(), QDir::Dirs)) {
        // remove_all takes a link inside away without following it. In a shared temporary folder
        // with the sticky bit, no other user can swap the folder for something of theirs meanwhile.
        std::error_code error;
        std::filesystem::remove_all(nativePath(entry.filePath()), error);
        if (!error)
            ++removed;
    }
    return removed;
}

void LaunchCleanup::tidyDataFolder(const QString &dataFolder)
{
    // Below the data folder only real folders are entered: a models or downloads folder that is
    // a link leads to files that are not the program's to delete, move or close to others.
    const QString models = dataFolder + QStringLiteral("/models");
    const QString downloads = models + QStringLiteral("/downloads");
    const QString installed = models + QStringLiteral("/ggml");
    const bool modelsIsOwn = isRealFolder(models);
    if (modelsIsOwn && isRealFolder(downloads)) {
        const QDir::Filters everything
            = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        std::error_code ignored;
        for (const QFileInfo &download : QDir(downloads).entryInfoList(everything)) {
            // A model moved aside by an installation that ended before the new one took its place
            // is the only copy: it goes back. Where a model is in place, it is an old one.
            const QString replacedFolder
                = download.filePath() + QLatin1Char('/') + LocalModelInstaller::replacedFolderName;
            if (isRealFolder(download.filePath()) && isRealFolder(replacedFolder)
                && isRealFolder(installed)) {
                for (const QFileInfo &replaced : QDir(replacedFolder).entryInfoList(everything)) {
                    const QString place = installed + QLatin1Char('/') + replaced.fileName();
                    if (LocalModelStore::isSafeModelName(replaced.fileName())
                        && !std::filesystem::exists(
                            std::filesystem::symlink_status(nativePath(place), ignored)))
                        std::filesystem::rename(nativePath(replaced.filePath()), nativePath(place), ignored);
                }
            }
            // remove_all takes a link away without following it.
            std::filesystem::remove_all(nativePath(download.filePath()), ignored);
        }
    }
    if (QFileInfo(dataFolder).isDir())
        tightenToPrivateDirectory(dataFolder);
    if (modelsIsOwn)
        tightenToPrivateDirectory(models);
}
