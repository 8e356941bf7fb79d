/*
 * Derives the installation folder from the program's own location, reads the version stored in
 * such a folder and lists the places an installation deals with. Paths are resolved through links,
 * so the same folder is recognised however it was reached. A check that fails gives an empty
 * string.
 */
#include "Services/InstallFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString InstallFolder::forExecutable(const QString &executablePath)
{
    // Resolving first lets a link to the program lead to its real folder; a missing file gives an
    // empty path.
    const QString executable = QFileInfo(executablePath).canonicalFilePath();
    if (executable.isEmpty())
        return {};
    const QFileInfo file(executable);
    if (file.fileName() != QLatin1String("dictane"))
        return {};
    QDir bin = file.dir();
    if (bin.dirName() != QLatin1String("bin") || !bin.cdUp())
        return {};
    if (bin.dirName() != folderName())
        return {};
    return bin.canonicalPath();
}

QString InstallFolder::running()
{
    return forExecutable(QCoreApplication::applicationFilePath());
}

QString InstallFolder::executableIn(const QString &installFolder)
{
    return QDir(installFolder).filePath(QStringLiteral("bin/dictane"));
}

QString InstallFolder::versionIn(const QString &installFolder)
{
    constexpr qint64 longestVersion = 100;
    const QFileInfo info(QDir(installFolder).filePath(versionFileName()));
    QFile file(info.filePath());
    if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    // One byte more than allowed is read, so that an overlong text is noticed without loading the
    // whole file.
    const QByteArray text = file.read(longestVersion + 1).trimmed();
    if (text.size() > longestVersion || text.contains('\n'))
        return {};
    return QString::fromUtf8(text);
}

QString InstallFolder::normalised(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // Resolve the longest part that exists and keep the rest as written: a folder that does not
    // exist yet still compares equal to itself reached through a link.
    QString existing = clean;
    QString rest;
    while (!existing.isEmpty() && existing != QLatin1String("/")) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        // If "/home/link" leads to "/data" and "new/app" does not exist in it,
        // "/home/link/new/app" moves "/app" and then "/new" into `rest`, and the result is
        // "/data/new/app".
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    // Nothing below the root exists, so there is no link to resolve.
    return clean;
}

InstallPlaces InstallPlaces::current()
{
    // The last two follow the user's configuration and data locations as Qt reports them.
    return {
        .runningFolder = InstallFolder::running(),
        .applicationsFolder = QDir::homePath() + QStringLiteral("/Applications"),
        .systemFolder = QStringLiteral("/opt"),
        .autostartFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart"),
        .menuFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications"),
    };
}
