#include "Platform/Secret/SecretServiceWatcher.h"

#include "Core/Logging.h"

#include <QDBusServiceWatcher>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

} // namespace

SecretServiceWatcher::SecretServiceWatcher(QDBusConnection bus, QObject *parent)
    : SecretStoreWatcher(parent)
    , m_bus(std::move(bus))
{
    // Any collection, not only the default one: the default is an alias the store may move.
    for (const QString &name : { QStringLiteral("CollectionChanged"), QStringLiteral("CollectionCreated"),
             QStringLiteral("CollectionDeleted") }) {
        if (!m_bus.connect(
                serviceName, servicePath, serviceInterface, name, this, SLOT(handleCollectionSignal())))
            qCInfo(dictaneLog, "cannot follow the key store's %s signal", qUtf8Printable(name));
    }
    // The collections' own paths differ from store to store: every path of the service. An item
    // stored, changed or deleted by another program (secret-tool, a second copy of the program)
    // may be the key.
    for (const QString &name :
        { QStringLiteral("ItemCreated"), QStringLiteral("ItemChanged"), QStringLiteral("ItemDeleted") }) {
        if (!m_bus.connect(
                serviceName, QString(), collectionInterface, name, this, SLOT(handleCollectionSignal())))
            qCInfo(dictaneLog, "cannot follow the key store's %s signal", qUtf8Printable(name));
    }
    if (!m_bus.connect(serviceName, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"), this,
            SLOT(handlePropertiesChanged(QString, QVariantMap, QStringList))))
        qCInfo(dictaneLog, "cannot follow the key store's PropertiesChanged signal");
    // A store that starts later (or starts again) may hold what the last lookup missed.
    auto *owner
        = new QDBusServiceWatcher(serviceName, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(owner, &QDBusServiceWatcher::serviceRegistered, this, &SecretStoreWatcher::changed);
}

void SecretServiceWatcher::handleCollectionSignal()
{
    Q_EMIT changed();
}

void SecretServiceWatcher::handlePropertiesChanged(
    const QString &interfaceName, const QVariantMap &changedProperties, const QStringList &invalidated)
{
    if (interfaceName != collectionInterface)
        return;
    const QString locked = QStringLiteral("Locked");
    if (changedProperties.contains(locked) || invalidated.contains(locked))
        Q_EMIT changed();
}
