#pragma once

#include <QByteArray>
#include <QString>

// The program's data (transcripts, settings) is private to the user: its folder is made with
// mode 0700 and every file written there with mode 0600.

/// Gives the folder open as `descriptor`, when it is one of this user, mode 0700 where others
/// may read or enter it (a folder made by an older version, or by hand). Returns false when it is
/// no folder of this user or its mode cannot be changed.
bool tightenToPrivateDirectory(int descriptor);

/// Whether a private folder's own name may be a symbolic link: the data folder may be one the
/// user made to keep it elsewhere; the recordings folder (in a temporary folder others can write
/// to) and every folder below the data folder must be real folders.
enum class FolderLink { refused, followed };

/// Readies a private folder for a write into it; called before every write, since the folder may
/// be removed while the program runs (a clean-up of temporary folders, a user tidying up). A
/// missing folder is made again with mode 0700, with any missing parents. A folder that is there
/// must be this user's own (and no symbolic link, unless `link` follows one at its own name); it
/// is given mode 0700 where others may read or enter it, through one handle of it, so that a link
/// swapped in after the check leads nowhere. Returns false when the folder cannot be made or is
/// not the user's own: nothing may be written there then, and `reason`, when given, says why in a
/// German sentence without its full stop.
bool ensureOwnPrivateDirectory(
    const QString &path, FolderLink link = FolderLink::refused, QString *reason = nullptr);

/// Writes `bytes` to `path` whole, through a temporary file beside it that replaces the old file
/// only once every write, the flush to disk and the close have worked, so that neither a reader
/// nor a full disk ever leaves half a file or an empty one. A symbolic link at `path` is written
/// through, and an existing file that may not be written is refused, as before. The file gets
/// `permissions` (a mode such as 0644). Returns false on any failure, leaving the old file as it
/// was and no temporary file; `reason`, when given, then says why in a German sentence without its
/// full stop.
bool writeFileAtomically(
    const QString &path, const QByteArray &bytes, unsigned permissions, QString *reason = nullptr);

/// writeFileAtomically() with mode 0600.
bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

/// Keeps `path` as `path`.bak (mode 0600), replacing an older copy, so that a file the program
/// could not read survives the write that replaces it. The file stays at `path` too (a second
/// name, else a copy), so that a write that then fails leaves it where it was; it is moved aside
/// only where neither can be made. Returns true when it is kept or there is no file to keep; false
/// when a file exists that could not be kept.
bool keepPrivateBackup(const QString &path);
