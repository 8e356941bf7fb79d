#pragma once

#include "Platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>

#include <functional>

/// Notifications through org.freedesktop.Notifications on the session bus. Without a notification
/// server there, `fallback` shows the title and body (the tray's own message balloon).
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
    QDBusConnection m_bus;
    Fallback m_fallback;
    /// Whether the server draws action buttons; asked once, none until it answered.
    bool m_serverHasActions = false;
    /// Whether the server reads markup in the body.
    bool m_serverHasMarkup = false;
    /// The server's id of the notification shown now, by topic.
    QHash<QString, uint> m_shown;
};
