#pragma once

#include "Platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>

#include <deque>

#include <functional>

/// Notifications through org.freedesktop.Notifications on the session bus. Without a notification
/// server there, `fallback` shows the title and body (the tray's own message balloon). The calls
/// go out one after the other, the server's capabilities asked before the first: so a notification
/// always knows the id of the one it replaces and whether it may carry an action.
class DBusNotifier final : public Notifier {
    Q_OBJECT

public:
    using Fallback = std::function<void(const QString &title, const QString &body)>;

    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }
    void notify(const Notification &notification) override;

private slots:
    void handleActionInvoked(uint id, const QString &actionKey);
    void handleClosed(uint id, uint reason);

private:
    void sendNext();
    void send(const Notification &notification);

    QDBusConnection m_bus;
    std::deque<Notification> m_waiting;
    /// A call to the server is under way.
    bool m_calling = false;
    bool m_capabilitiesKnown = false;
    Fallback m_fallback;
    /// Whether the server draws action buttons.
    bool m_serverHasActions = false;
    /// Whether the server reads markup in the body.
    bool m_serverHasMarkup = false;
    /// The server's id of the notification shown now, by topic.
    QHash<QString, uint> m_shown;
};
