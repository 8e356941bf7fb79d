#include "Services/LaunchCleanup.h"

#include "Core/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#include <unistd.h>

int LaunchCleanup::removeRecordings(const QString &folder)
{
    // The names AudioRecorder gives; nothing else in the folder is touched.
    static const QRegularExpression recordingName(QStringLiteral(
        "^dictane-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"),
        QRegularExpression::CaseInsensitiveOption);
    int removed = 0;
    const QFileInfoList entries
        = QDir(folder).entryInfoList({ QStringLiteral("dictane-*.m4a") }, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (!recordingName.match(entry.fileName()).hasMatch() || entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        if (QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

int LaunchCleanup::removeUpdateFolders(const QString &folder)
{
    // The names UpdateService gives its folders.
    static const QRegularExpression updateName(
        QStringLiteral("^dictane-update-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList({ QStringLiteral("dictane-update-*") },
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (!updateName.match(entry.fileName()).hasMatch() || entry.isSymLink()
            || entry.ownerId() != ::getuid())
            continue;
        // remove_all takes a link inside away without following it. In a shared temporary folder
        // with the sticky bit, no other user can swap the folder for something of theirs meanwhile.
        std::error_code error;
        std::filesystem::remove_all(
            std::filesystem::path(QFile::encodeName(entry.filePath()).toStdString()), error);
        if (!error)
            ++removed;
    }
    return removed;
}

void LaunchCleanup::tidyDataFolder(const QString &dataFolder)
{
    const QString models = dataFolder + QStringLiteral("/models");
    std::error_code ignored;
    for (const QFileInfo &download :
        QDir(models + QStringLiteral("/downloads")).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // remove_all takes a link away without following it.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(download.filePath()).toStdString()), ignored);
    }
    for (const QString &folder : { dataFolder, models }) {
        if (QFileInfo(folder).isDir())
            tightenToPrivateDirectory(folder);
    }
}
