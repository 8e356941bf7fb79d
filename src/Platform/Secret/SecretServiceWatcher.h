#pragma once

#include "Platform/SecretStoreWatcher.h"

#include <QDBusConnection>
#include <QVariantMap>

/// Follows the Secret Service on the session bus through its own signals: a collection that is
/// created, deleted or changed (GNOME Keyring and KeePassXC tell an unlock that way), an item of a
/// collection that is created, changed or deleted, a collection's lock state in its
/// PropertiesChanged, and the service's name taking an owner.
class SecretServiceWatcher final : public SecretStoreWatcher {
    Q_OBJECT

public:
    explicit SecretServiceWatcher(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

private Q_SLOTS:
    /// Takes none of the signal's arguments: which collection changed does not matter here.
    void handleCollectionSignal();
    void handlePropertiesChanged(
        const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);

private:
    QDBusConnection m_bus;
};
