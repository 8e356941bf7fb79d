#include "Platform/Desktop/DBusNotifier.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

/// A notification server on its own connection to the session bus that remembers what it was
/// asked to show and can send the user's click on an action back.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString appName;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QStringList capabilities)
        : m_capabilities(std::move(capabilities))
        , m_bus(QDBusConnection::connectToBus(
              QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    {
        m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationServer() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    bool registered() const { return m_registered; }

    void click(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }

    std::vector<Shown> shown;
    int capabilityQuestions = 0;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        return m_capabilities;
    }
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        shown.push_back({ appName, replaces, summary, body, actions, hints });
        return replaces != 0 ? replaces : ++m_lastId;
    }

private:
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    QStringList m_capabilities;
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_lastId = 40;
};

TEST(DBusNotifierTest, ATopicReplacesItsOwnNotificationAndAnActionComesBack)
{
    FakeNotificationServer server({ QStringLiteral("body"), QStringLiteral("actions") });
    ASSERT_TRUE(server.registered());
    DBusNotifier notifier;
    QSignalSpy invoked(&notifier, &Notifier::actionInvoked);

    notifier.notify({ .topic = QStringLiteral("failure"),
        .title = QStringLiteral("Dictane"),
        .body = QStringLiteral("Netzwerkfehler: Zeitüberschreitung"),
        .action = QStringLiteral("Nochmal versuchen") });
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0].appName, QStringLiteral("Dictane"));
    EXPECT_EQ(server.shown[0].replaces, 0u);
    EXPECT_EQ(server.shown[0].summary, QStringLiteral("Dictane"));
    EXPECT_EQ(server.shown[0].body, QStringLiteral("Netzwerkfehler: Zeitüberschreitung"));
    EXPECT_EQ(server.shown[0].actions,
        (QStringList { QStringLiteral("action"), QStringLiteral("Nochmal versuchen") }));
    EXPECT_EQ(server.shown[0].hints.value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral("app.dictane.mac"));

    // The next failure takes its place, another topic stands beside it.
    notifier.notify({ .topic = QStringLiteral("failure"),
        .title = QStringLiteral("Dictane+"),
        .body = QStringLiteral("OpenAI-Fehler: Status 503") });
    notifier.notify({ .topic = QStringLiteral("hotkeys"),
        .title = QStringLiteral("Dictane: Tastenkürzel belegt"),
        .body = QStringLiteral("Strg+Alt+T ist von einem anderen Programm belegt.") });
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 3; }));
    EXPECT_EQ(server.shown[1].replaces, 41u);
    EXPECT_TRUE(server.shown[1].actions.isEmpty());
    EXPECT_EQ(server.shown[2].replaces, 0u);

    server.click(41, QStringLiteral("action"));
    ASSERT_TRUE(invoked.wait(5000));
    EXPECT_EQ(invoked[0][0].toString(), QStringLiteral("failure"));
    EXPECT_EQ(server.capabilityQuestions, 1);
}

TEST(DBusNotifierTest, AServerThatReadsMarkupGetsTheTextEscaped)
{
    FakeNotificationServer server({ QStringLiteral("body"), QStringLiteral("body-markup") });
    ASSERT_TRUE(server.registered());
    DBusNotifier notifier;
    notifier.notify({ .topic = QStringLiteral("failure"),
        .title = QStringLiteral("Dictane"),
        .body = QStringLiteral("OpenAI-Fehler: <a href=\"x\">hier</a> & mehr"),
        .action = QStringLiteral("Nochmal versuchen") });
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0].body,
        QStringLiteral("OpenAI-Fehler: &lt;a href=&quot;x&quot;&gt;hier&lt;/a&gt; &amp; mehr"));
    EXPECT_TRUE(server.shown[0].actions.isEmpty()) << "no action button where the server draws none";
}

TEST(DBusNotifierTest, WithoutAServerTheFallbackShowsTheMessage)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    DBusNotifier notifier;
    std::optional<std::pair<QString, QString>> fallback;
    notifier.setFallback([&](const QString &title, const QString &body) { fallback.emplace(title, body); });
    notifier.notify({ .topic = QStringLiteral("failure"),
        .title = QStringLiteral("Dictane"),
        .body = QStringLiteral("Kein Mikrofon") });
    ASSERT_TRUE(waitUntil([&] { return fallback.has_value(); }));
    EXPECT_EQ(fallback->first, QStringLiteral("Dictane"));
    EXPECT_EQ(fallback->second, QStringLiteral("Kein Mikrofon"));
}

} // namespace

#include "DBusNotifierTest.moc"
