#include "Core/PrivateFiles.h"

#include "Core/FileDescriptor.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ensurePrivateDirectory(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

namespace {

/// Tightens the folder at `path` through one handle of it.
bool tightenOpened(const QString &path, bool followLink)
{
    const FileDescriptor folder = openFolderAt(AT_FDCWD, QFile::encodeName(path).constData(), followLink);
    return folder && tightenToPrivateDirectory(folder.get());
}

} // namespace

bool tightenToPrivateDirectory(int descriptor)
{
    struct stat info { };
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) == 0)
        return true;
    return ::fchmod(descriptor, 0700) == 0;
}

bool tightenToPrivateDirectory(const QString &path)
{
    return tightenOpened(path, true);
}

bool ensureOwnPrivateDirectory(const QString &path)
{
    if (!ensurePrivateDirectory(path))
        return false;
    // Under a shared temporary folder the path may be someone else's folder or a link planted
    // there: only a real folder of this user will do.
    return tightenOpened(path, false);
}

bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    const auto fail = [&] {
        // The system's reason where a call failed; QSaveFile refuses a folder or a file it may not
        // write in that place without one.
        int code = errno;
        if (code == 0) {
            const QFileInfo target(path);
            if (target.isDir())
                code = EISDIR;
            else if (target.exists() && !target.isWritable())
                code = EACCES;
        }
        if (reason)
            *reason = code != 0 ? QString::fromLocal8Bit(std::generic_category().message(code))
                                : file.errorString();
        file.cancelWriting();
        return false;
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // QSaveFile writes to a temporary file in the same folder; give it the final mode before it
    // replaces the old file, so the content is never readable by others.
    if (::fchmod(file.handle(), 0600) != 0)
        return fail();
    if (file.write(bytes) != bytes.size())
        return fail();
    if (!file.commit())
        return fail();
    return true;
}

bool keepPrivateBackup(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    // Moved aside, as the write that follows replaces it anyway; a file the program may not read
    // can still be moved, but not copied.
    if (!QFile::rename(path, backup) && !QFile::copy(path, backup))
        return false;
    QFile::setPermissions(backup, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}
