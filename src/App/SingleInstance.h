#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

/// Keeps a second copy of the program from running in the same user session: the first holds a
/// lock file in the session's runtime folder until it ends (or dies: a lock whose process is gone
/// is taken over). A second start asks the running copy, through a local socket beside the lock,
/// to open its popover, and ends. The lock file and the socket are the user's only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString &lockPath = defaultLockPath(), QObject *parent = nullptr);

    /// True when this process is the one running copy from now on; it then listens for later
    /// starts.
    bool tryAcquire();
    /// Asks the running copy to open its popover; false when none answers within `timeoutMs`
    /// (a copy that is still starting listens a moment after it took the lock).
    bool askRunningCopyToOpen(int timeoutMs = 3000);

    /// The lock in the user's runtime folder ($XDG_RUNTIME_DIR).
    static QString defaultLockPath();

signals:
    /// Another start of the program asked for the popover.
    void openRequested();

private:
    QString socketPath() const { return m_path + QStringLiteral(".socket"); }

    QLockFile m_lock;
    QString m_path;
    QLocalServer m_server;
};
