#include "App/SingleInstance.h"

#include "Core/Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

SingleInstance::SingleInstance(const QString &lockPath, QObject *parent)
    : QObject(parent)
    , m_lock(lockPath)
    , m_path(lockPath)
{
    // The lock lives as long as the program; only a lock whose process is gone is stale.
    m_lock.setStaleLockTime(0);
    // A connection is the whole request: nothing it sends is read.
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            emit openRequested();
        }
    });
}

bool SingleInstance::tryAcquire()
{
    if (m_lock.isLocked())
        return true;
    if (!m_lock.tryLock(0))
        return false;
    // The lock names this process, its host and the program: none of the others' business.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    // Holding the lock, a socket left by a copy that died is this copy's to replace.
    QLocalServer::removeServer(socketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath()))
        qCWarning(
            dictaneLog, "a second start cannot reach this copy: %s", qUtf8Printable(m_server.errorString()));
    return true;
}

bool SingleInstance::askRunningCopyToOpen(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            // The running copy ends the connection once it has taken the request.
            socket.waitForDisconnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

QString SingleInstance::defaultLockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/app.dictane.mac.lock");
}
