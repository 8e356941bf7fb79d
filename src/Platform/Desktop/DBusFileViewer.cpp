#include "Platform/Desktop/DBusFileViewer.h"

#include "Core/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

DBusFileViewer::DBusFileViewer(QDBusConnection bus, std::function<void(const QUrl &)> openFolder)
    : m_bus(std::move(bus))
    , m_openFolder(std::move(openFolder))
{
    if (!m_openFolder)
        m_openFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
}

void DBusFileViewer::reveal(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asked without waiting: a file manager that starts on demand must not hold up the view.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(QFileInfo(paths.first()).absoluteFilePath()).path());
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [openFolder = m_openFolder, folder](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            if (!finished->isError())
                return;
            qCInfo(dictaneLog, "no file manager on the session bus (%s); opening the folder",
                qUtf8Printable(finished->error().name()));
            openFolder(folder);
        });
}
