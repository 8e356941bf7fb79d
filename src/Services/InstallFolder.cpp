#include "Services/InstallFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString InstallFolder::forExecutable(const QString &executablePath)
{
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
