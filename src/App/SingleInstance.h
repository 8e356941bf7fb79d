#pragma once

#include <QLockFile>
#include <QString>

/// Keeps a second copy of the program from running in the same user session: the first holds a
/// lock file in the session's runtime folder until it ends (or dies: a lock whose process is gone
/// is taken over). The lock file is readable by the user only.
class SingleInstance {
public:
    explicit SingleInstance(const QString &lockPath = defaultLockPath());

    /// True when this process is the one running copy from now on.
    bool tryAcquire();

    /// The lock in the user's runtime folder ($XDG_RUNTIME_DIR).
    static QString defaultLockPath();

private:
    QLockFile m_lock;
    QString m_path;
};
