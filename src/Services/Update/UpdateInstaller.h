#pragma once

#include <QProcessEnvironment>
#include <QString>

/// Puts a checked update in place of the running install folder, outside this process: a /bin/sh
/// script, started detached so that it outlives the program, waits until this process has ended
/// (so that the new copy finds the single-instance lock free), copies the new folder next to the
/// installed one, swaps the two by renaming, removes the old copy and the update's temporary
/// folder, and starts bin/dictane of the install folder. When a step fails, the script stops
/// there, keeps the installed copy as it was and starts it again.
class UpdateInstaller {
public:
    UpdateInstaller() = delete;

    struct Job {
        QString installFolder; ///< the running install folder (links resolved)
        QString newFolder; ///< the unpacked, checked install folder; its parent is removed at the end
        qint64 processId = 0; ///< the process whose end the script waits for
    };

    /// The script text; the paths reach it only through its environment (TARGET_APP, NEW_APP).
    static QString script(qint64 processId);

    /// Starts the script detached, in `session` (the desktop session's variables, so that the new
    /// copy reaches the display, the session bus and the key store) with the two paths added.
    /// Throws a UserFacingError when it cannot be started.
    static void start(const Job &job, QProcessEnvironment session = QProcessEnvironment::systemEnvironment());

    /// Throws UpdateError (installFolderNotWritable) unless entries can be made in the install
    /// folder and in the folder that holds it, which the swap needs.
    static void checkWritable(const QString &installFolder);
};
