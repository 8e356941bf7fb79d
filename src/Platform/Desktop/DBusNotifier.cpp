#include "Platform/Desktop/DBusNotifier.h"

#include "Core/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString actionKey = QStringLiteral("action");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject *parent)
    : Notifier(parent)
    , m_bus(std::move(bus))
{
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
        SLOT(handleActionInvoked(uint, QString)));
    m_bus.connect(
        service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(handleClosed(uint, uint)));
}

void DBusNotifier::notify(const Notification &notification)
{
    m_waiting.push_back(notification);
    sendNext();
}

void DBusNotifier::sendNext()
{
    if (m_calling || m_waiting.empty())
        return;
    m_calling = true;
    if (!m_capabilitiesKnown) {
        // Asked without waiting: a server that starts on demand must not hold up the program.
        auto *watcher
            = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<QStringList> reply = *finished;
            if (!reply.isError()) {
                m_serverHasActions = reply.value().contains(QStringLiteral("actions"));
                m_serverHasMarkup = reply.value().contains(QStringLiteral("body-markup"));
            }
            m_capabilitiesKnown = true;
            m_calling = false;
            sendNext();
        });
        return;
    }
    const Notification notification = m_waiting.front();
    m_waiting.pop_front();
    send(notification);
}

void DBusNotifier::send(const Notification &notification)
{
    QStringList actions;
    if (m_serverHasActions && !notification.action.isEmpty())
        actions << actionKey << notification.action;
    // A server that reads markup would take an error text quoting a server for markup.
    const QString body = m_serverHasMarkup ? notification.body.toHtmlEscaped() : notification.body;
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Dictane") << m_shown.value(notification.topic, 0u)
            << QStringLiteral("app.dictane.mac") << notification.title << body << actions
            << QVariantMap { { QStringLiteral("desktop-entry"), QStringLiteral("app.dictane.mac") },
                   { QStringLiteral("urgency"), QVariant::fromValue<uchar>(1) } }
            << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, notification](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (!reply.isError()) {
                m_shown.insert(notification.topic, reply.value());
            } else {
                qCInfo(dictaneLog, "no notification server on the session bus (%s)",
                    qUtf8Printable(reply.error().name()));
                if (m_fallback)
                    m_fallback(notification.title, notification.body);
            }
            m_calling = false;
            sendNext();
        });
}

void DBusNotifier::handleActionInvoked(uint id, const QString &action)
{
    if (action != actionKey)
        return;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it.value() == id) {
            emit actionInvoked(it.key());
            return;
        }
    }
}

void DBusNotifier::handleClosed(uint id, uint)
{
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
        if (it.value() == id) {
            m_shown.erase(it);
            return;
        }
    }
}
