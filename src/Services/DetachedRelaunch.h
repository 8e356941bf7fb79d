#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// Starts a program once this process has ended. The program that replaces the running copy (a
/// moved or updated install folder) must not start while this process still holds the
/// single-instance lock, or it would find itself already running and quit.
class DetachedRelaunch {
public:
    DetachedRelaunch() = delete;

    /// Starts `program` with `arguments` as soon as this process has ended, by exit or by a crash.
    /// A waiter process, detached from this one (no child of it, in a session of its own), waits
    /// for the end and then runs the program in the user's home folder with `environment`: by
    /// default this process's environment, which carries the desktop session (display, session
    /// bus, runtime folder, home). Standard output and errors stay those of this process; standard
    /// input is empty. Throws UserFacingError when `program` is no executable file or the waiter
    /// cannot be started; what happens after this process has ended is not reported.
    static void startAfterExit(const QString &program, const QStringList &arguments = {},
                               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};
