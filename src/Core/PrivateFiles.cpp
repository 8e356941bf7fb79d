#include "Core/PrivateFiles.h"

#include "Core/Errors.h"
#include "Core/FileDescriptor.h"
#include "Core/NativePath.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why the folder at `path` could not be opened as a folder: what stands in its place, or the
// system's error `code`.
QString unopenableFolder(const QString &path, int code)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return QStringLiteral("„%1“ ist ein symbolischer Link, kein eigener Ordner").arg(path);
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("„%1“ ist kein Ordner").arg(path);
    }
    return QStringLiteral("Der Ordner „%1“ ist nicht zugänglich (%2)").arg(path, systemErrorText(code));
}

// Gives the open folder `descriptor` (named `path`) mode 0700 where it is wider, when it is one
// of this user's. Empty when done, else why not.
QString tightened(int descriptor, const QString &path)
{
    struct stat info { };
    if (::fstat(descriptor, &info) != 0)
        return unopenableFolder(path, errno);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("„%1“ ist kein Ordner").arg(path);
    // Under a shared temporary folder the name may have been taken by someone else first.
    if (info.st_uid != ::getuid())
        return QStringLiteral("Der Ordner „%1“ gehört einem anderen Benutzer").arg(path);
    if ((info.st_mode & 077) != 0 && ::fchmod(descriptor, 0700) != 0)
        return QStringLiteral("Der Ordner „%1“ konnte nicht vor anderen Benutzern geschützt werden (%2)")
            .arg(path, systemErrorText(errno));
    return {};
}

} // namespace

bool tightenToPrivateDirectory(int descriptor)
{
    return tightened(descriptor, QString()).isEmpty();
}

bool ensureOwnPrivateDirectory(const QString &path, FolderLink link, QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(name.constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // Made again, private from its first moment; the parents as the system makes them.
        const auto notMade = [&](int code) {
            return refuse(QStringLiteral("Der Ordner „%1“ konnte nicht angelegt werden (%2)")
                              .arg(path, systemErrorText(code)));
        };
        std::error_code error;
        std::filesystem::create_directories(nativePath(path).parent_path(), error);
        if (error)
            return notMade(error.value());
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return notMade(errno);
    }
    // Checked and tightened through one handle, so that a link swapped in meanwhile leads nowhere.
    const FileDescriptor folder = openFolderAt(AT_FDCWD, name.constData(), link == FolderLink::followed);
    if (!folder)
        return refuse(unopenableFolder(path, errno));
    const QString notOwn = tightened(folder.get(), path);
    return notOwn.isEmpty() || refuse(notOwn);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, unsigned permissions, QString *reason)
{
    const auto fail = [reason](int code) {
        if (reason)
            *reason = systemErrorText(code != 0 ? code : EIO);
        return false;
    };
    // A link is written through, as the user who made it means; an endless chain replaces the link.
    QString target = path;
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth) {
        target = info.symLinkTarget();
        info.setFile(target);
    }
    if (info.isSymLink())
        target = path;
    const QByteArray targetName = QFile::encodeName(target);
    // A file the user made read-only is left so.
    if (::access(targetName.constData(), F_OK) == 0 && ::access(targetName.constData(), W_OK) != 0)
        return fail(errno);

    QByteArray temporaryName = targetName + ".XXXXXX";
    errno = 0;
    FileDescriptor file(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (!file)
        return fail(errno);
    // Every step is checked before the rename: a write into the page cache can succeed while the
    // flush of the same bytes fails (a full disk, a quota), and linking such a file in would
    // replace the old content with nothing.
    const auto discard = [&](int code) {
        file.close();
        ::unlink(temporaryName.constData());
        return fail(code);
    };
    if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0)
        return discard(errno);
    errno = 0;
    if (!writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return discard(errno != 0 ? errno : ENOSPC);
    // A file system that cannot sync says EINVAL; its writes have been checked already.
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        return discard(errno);
    errno = 0;
    if (!file.close()) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return fail(code);
    }
    if (::rename(temporaryName.constData(), targetName.constData()) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return fail(code);
    }
    return true;
}

bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *reason)
{
    return writeFileAtomically(path, bytes, 0600, reason);
}

bool keepPrivateBackup(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    // A second name costs no space and needs no right to read the file; the file stays in place
    // until the write that follows has worked. Moved aside only as a last resort.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()) != 0
        && !QFile::copy(path, backup) && !QFile::rename(path, backup))
        return false;
    QFile::setPermissions(backup, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}
