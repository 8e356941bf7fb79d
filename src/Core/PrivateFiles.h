#pragma once

#include <QByteArray>
#include <QString>

// The program's data (transcripts, settings) is private to the user: its folder is made with
// mode 0700 and every file written there with mode 0600.

/// Creates `path` and any missing parents; the last folder gets mode 0700. An existing folder
/// keeps its mode. Returns false when the folder could not be made.
bool ensurePrivateDirectory(const QString &path);

/// Gives an existing folder of this user mode 0700 when others may read or enter it (a folder
/// made by an older version, or by hand). Returns false when the path is no folder of this user
/// or its mode cannot be changed. The folder is opened once and changed through that handle, so
/// that a link swapped in after the check leads nowhere.
bool tightenToPrivateDirectory(const QString &path);
/// The same for a folder already open as `descriptor`.
bool tightenToPrivateDirectory(int descriptor);

/// A folder no one else can see into, for files that must not be readable by others even for a
/// moment (recordings): made with mode 0700, or an existing real folder (no symbolic link) that
/// belongs to this user, tightened to 0700. False for anything else at that path.
bool ensureOwnPrivateDirectory(const QString &path);

/// Writes `bytes` to `path` whole, through a temporary file that replaces the old one, so that a
/// reader never sees half a file. The file gets mode 0600. Returns false on any failure, leaving
/// the old file as it was; `reason`, when given, then says why, in the system's words.
bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

/// Keeps `path` as `path`.bak (mode 0600), replacing an older copy, so that a file the program
/// could not read survives the write that replaces it: the file is moved aside (copied where it
/// cannot be moved). Returns true when it is kept or there is no file to keep; false when a file
/// exists that could be neither moved nor copied.
bool keepPrivateBackup(const QString &path);
