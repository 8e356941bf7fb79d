#include "Features/Import/PortalFileRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QRandomGenerator>

namespace {

// The portal's filter list, a(sa(us)): a name and its rules, each a kind (0: a glob pattern) and
// the pattern.
struct FilterRule {
    uint kind = 0;
    QString pattern;
};
struct NamedFilter {
    QString name;
    QList<FilterRule> rules;
};

} // namespace

Q_DECLARE_METATYPE(FilterRule)
Q_DECLARE_METATYPE(NamedFilter)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const FilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const NamedFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NamedFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QList<FilterRule>>();
        qDBusRegisterMetaType<NamedFilter>();
        qDBusRegisterMetaType<QList<NamedFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

/// Ends the portal's request at `path` and the dialog it shows; the portal answers it no more.
void closeRequest(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalFileRequest::service), path, requestInterface, QStringLiteral("Close"));
    // Nothing to close where no portal runs.
    call.setAutoStartService(false);
    QDBusConnection::sessionBus().send(call);
}

} // namespace

PortalFileRequest::PortalFileRequest(QObject *parent)
    : QObject(parent)
    , m_portalWatcher(QString::fromLatin1(service), QDBusConnection::sessionBus(),
          QDBusServiceWatcher::WatchForOwnerChange)
{
    registerTypes();
    connect(&m_portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &oldOwner, const QString &) { portalOwnerChanged(oldOwner); });
}

PortalFileRequest::~PortalFileRequest()
{
    cancel();
}

bool PortalFileRequest::portalAvailable()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QString name = QString::fromLatin1(service);
    if (bus->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = bus->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

void PortalFileRequest::open(quintptr parentWindow, const QString &title, const QList<Filter> &filters)
{
    cancel();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal answers on a request object whose path it derives from our name and a token of
    // ours; listening there before asking means no answer can be missed.
    const QString token = QStringLiteral("dictane%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    listenAt(objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QList<NamedFilter> portalFilters;
    for (const Filter &filter : filters) {
        NamedFilter named { filter.name, {} };
        for (const QString &pattern : filter.patterns)
            named.rules.append({ 0, pattern });
        portalFilters.append(named);
    }
    const QVariantMap options {
        { QStringLiteral("handle_token"), token },
        { QStringLiteral("modal"), true },
        { QStringLiteral("multiple"), false },
        { QStringLiteral("filters"), QVariant::fromValue(portalFilters) },
    };
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), objectPath,
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    const QString parent = parentWindow ? QStringLiteral("x11:%1").arg(parentWindow, 0, 16) : QString();
    call << parent << title << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked = m_requestPath] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (m_requestPath != asked) {
            // Given up before the portal answered: an older portal's dialog, at a path of its
            // own choosing, is closed now.
            if (!reply.isError() && reply.value().path() != asked)
                closeRequest(reply.value().path());
            return;
        }
        if (reply.isError()) {
            stopListening();
            emit failed();
            return;
        }
        // Older portals choose the request's path themselves.
        if (reply.value().path() != m_requestPath)
            listenAt(reply.value().path());
    });
}

void PortalFileRequest::cancel()
{
    // Left open, the dialog would go on offering a choice that nothing takes any more.
    if (isOpen())
        closeRequest(m_requestPath);
    stopListening();
}

void PortalFileRequest::portalOwnerChanged(const QString &oldOwner)
{
    // A portal that goes away (or is replaced) takes its dialogs with it and never answers; one
    // that the call itself started had no owner before.
    if (oldOwner.isEmpty() || !isOpen())
        return;
    stopListening();
    emit chosen({});
}

void PortalFileRequest::listenAt(const QString &path)
{
    stopListening();
    m_requestPath = path;
    QDBusConnection::sessionBus().connect(QString::fromLatin1(service), m_requestPath, requestInterface,
        QStringLiteral("Response"), this, SLOT(handleResponse(uint, QVariantMap)));
}

void PortalFileRequest::stopListening()
{
    if (m_requestPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(QString::fromLatin1(service), m_requestPath, requestInterface,
        QStringLiteral("Response"), this, SLOT(handleResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalFileRequest::handleResponse(uint response, const QVariantMap &results)
{
    stopListening();
    // 0: chosen; 1: cancelled by the user; 2: ended otherwise.
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    emit chosen(response == 0 && !uris.isEmpty() ? QUrl(uris.constFirst()) : QUrl());
}
