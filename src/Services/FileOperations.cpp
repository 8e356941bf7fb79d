/*
 * Wraps `std::filesystem` and one Linux call so that failures come back as error codes instead of
 * exceptions. Paths pass through Qt's file name encoding on the way in and out. `copyContents` is
 * built on the virtual single steps, so an override of one of them also takes effect inside a
 * recursive copy.
 */
#include "Services/FileOperations.h"

#include <QFile>

#include <filesystem>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

fs::path native(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromNative(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

std::error_code FileOperations::makeFolder(const QString &path, const QString &like)
{
    std::error_code error;
    // An existing folder makes `create_directory` return false without an error; it is reported
    // here as `file_exists`, so success means that the folder is new.
    if (!fs::create_directory(native(path), native(like), error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    return error;
}

std::error_code FileOperations::copyFile(const QString &from, const QString &to)
{
    std::error_code error;
    // With `none` an existing target is an error and is not overwritten.
    fs::copy_file(native(from), native(to), fs::copy_options::none, error);
    return error;
}

std::error_code FileOperations::copyLink(const QString &from, const QString &to)
{
    std::error_code error;
    fs::copy_symlink(native(from), native(to), error);
    return error;
}

std::error_code FileOperations::rename(const QString &from, const QString &to)
{
    std::error_code error;
    fs::rename(native(from), native(to), error);
    return error;
}

std::error_code FileOperations::exchange(const QString &a, const QString &b)
{
    // The standard library has no call that swaps two names, hence the direct system call with its
    // error in `errno`.
    if (::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
            RENAME_EXCHANGE)
        != 0)
        return { errno, std::system_category() };
    return {};
}

std::error_code FileOperations::removeAll(const QString &path)
{
    std::error_code error;
    fs::remove_all(native(path), error);
    return error;
}

std::error_code FileOperations::copyContents(const QString &from, const QString &to)
{
    std::error_code error;
    fs::directory_iterator it(native(from), error);
    for (const fs::directory_iterator end; !error && it != end;) {
        const QString source = fromNative(it->path());
        const QString target = to + u'/' + fromNative(it->path().filename());
        // The status is that of the entry itself. A link to a folder is therefore copied as a link
        // and not entered, so a link to a parent folder cannot cause endless recursion.
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_symlink(status))
            error = copyLink(source, target);
        else if (fs::is_directory(status)) {
            error = makeFolder(target, source);
            if (!error)
                error = copyContents(source, target);
        } else if (fs::is_regular_file(status))
            error = copyFile(source, target);
        else
            error = std::make_error_code(std::errc::not_supported); // a pipe or device has no place here
        if (!error)
            it.increment(error);
    }
    return error;
}

FileOperations &FileOperations::system()
{
    static FileOperations operations;
    return operations;
}

bool isUnsupportedExchange(const std::error_code &error)
{
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported
        || error == std::errc::operation_not_supported;
}

QString describe(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}
