#pragma once

#include <QString>

#include <system_error>

/// The file operations that installing and removing the program, and installing a speech model,
/// are made of. The installation services take them from here, so that a test can let one step
/// fail where the file system would not (the tests run as root). Each returns the system's error,
/// or none on success.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    /// Creates the folder `path` (its parent must exist) with the permissions of the folder `like`.
    virtual std::error_code makeFolder(const QString &path, const QString &like);
    /// Copies the regular file `from` to the new file `to` with its permissions.
    virtual std::error_code copyFile(const QString &from, const QString &to);
    /// Creates `to` as a symbolic link with the target of the link `from`.
    virtual std::error_code copyLink(const QString &from, const QString &to);
    /// Renames `from` to `to` on the same file system; `to` must not exist as a folder.
    virtual std::error_code rename(const QString &from, const QString &to);
    /// Swaps the names `a` and `b` (both existing, on the same file system) in one step. A file
    /// system that cannot (some network and user-space ones) answers `invalid_argument` or
    /// `function_not_supported`; see isUnsupportedExchange().
    virtual std::error_code exchange(const QString &a, const QString &b);
    /// Removes `path` and, when it is a folder, everything in it. A symbolic link is removed
    /// itself, never what it points to, at the top as below. A missing path is no error.
    virtual std::error_code removeAll(const QString &path);

    /// Copies what the folder `from` holds into the existing folder `to`: folders, files with
    /// their permissions, links as links. Stops at the first failure and leaves what it copied.
    std::error_code copyContents(const QString &from, const QString &to);

    /// The operations on the real file system.
    static FileOperations &system();
};

/// Whether exchange() failed because the file system has no such step, not because of the paths.
bool isUnsupportedExchange(const std::error_code &error);

/// The system's description of an error, in the user's language where the system has it.
QString describe(const std::error_code &error);
