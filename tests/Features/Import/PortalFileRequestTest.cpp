#include "Features/Import/PortalFileRequest.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

/// A request's object on the portal: notes the paths of the requests closed through it.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    FakeRequest(QString path, QStringList &closed, QObject *parent)
        : QObject(parent)
        , m_path(std::move(path))
        , m_closed(closed)
    { }

public slots:
    void Close() { m_closed.append(m_path); }

private:
    QString m_path;
    QStringList &m_closed;
};

/// The desktop portal's file chooser on a connection of its own: it notes what it was asked and
/// answers on the request's object at once, before its reply to the call, which a portal may do;
/// or, with `keepOpen`, keeps its dialog open at the request's object.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FakeFileChooser(QDBusConnection bus)
        : m_bus(bus)
    { }

    QString parentWindow;
    QString title;
    QVariantMap options;
    QString requestPath;
    uint response = 0;
    QStringList uris;
    bool refuse = false;
    bool keepOpen = false;
    /// Chooses the request's path itself, as portals before the handle token did.
    bool ownPath = false;
    QStringList closed;

public slots:
    QDBusObjectPath OpenFile(const QString &parent, const QString &dialogTitle, const QVariantMap &given,
        const QDBusMessage &message)
    {
        if (refuse) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no")));
            return {};
        }
        parentWindow = parent;
        title = dialogTitle;
        options = given;
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                          .arg(sender, given.value(QStringLiteral("handle_token")).toString());
        if (ownPath)
            requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/old/%1").arg(++m_requests);
        if (keepOpen) {
            m_bus.registerObject(
                requestPath, new FakeRequest(requestPath, closed, this), QDBusConnection::ExportAllSlots);
            return QDBusObjectPath(requestPath);
        }
        QDBusMessage answer = QDBusMessage::createSignal(
            requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        answer << response << QVariantMap { { QStringLiteral("uris"), uris } };
        m_bus.send(answer);
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection m_bus;
    int m_requests = 0;
};

/// The names and patterns of the filters as the portal receives them, a(sa(us)).
QList<std::pair<QString, QStringList>> filtersOf(const QVariantMap &options)
{
    QList<std::pair<QString, QStringList>> filters;
    const QDBusArgument argument = options.value(QStringLiteral("filters")).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        QStringList patterns;
        argument.beginStructure();
        argument >> name;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint kind = 0;
            QString pattern;
            argument.beginStructure();
            argument >> kind >> pattern;
            argument.endStructure();
            if (kind == 0)
                patterns << pattern;
        }
        argument.endArray();
        argument.endStructure();
        filters.append({ name, patterns });
    }
    argument.endArray();
    return filters;
}

class PortalFileRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs the test session's bus";
        ASSERT_FALSE(PortalFileRequest::portalAvailable()) << "the test session has no portal of its own";
        ASSERT_TRUE(bus.registerObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(PortalFileRequest::service)));
        ASSERT_TRUE(waitUntil([] { return PortalFileRequest::portalAvailable(); }));
    }
    void TearDown() override
    {
        bus.unregisterService(QString::fromLatin1(PortalFileRequest::service));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    FakeFileChooser portal { bus };
    PortalFileRequest request;
    QSignalSpy chosen { &request, &PortalFileRequest::chosen };
    QSignalSpy failed { &request, &PortalFileRequest::failed };
};

} // namespace

TEST_F(PortalFileRequestTest, TheChosenFileComesBackWithTheDialogOverTheWindow)
{
    portal.uris = { QStringLiteral("file:///home/anna/Diktat%20vom%20Montag.m4a") };
    request.open(0x3a00007, QStringLiteral("Audio-Datei wählen"),
        { { QStringLiteral("Audio- und Videodateien"), { QStringLiteral("*.m4a"), QStringLiteral("*.mp3") } },
            { QStringLiteral("Alle Dateien"), { QStringLiteral("*") } } });
    EXPECT_TRUE(request.isOpen());
    ASSERT_TRUE(waitUntil([&] { return chosen.count() == 1; }));
    EXPECT_EQ(
        chosen.first().first().toUrl().toLocalFile(), QStringLiteral("/home/anna/Diktat vom Montag.m4a"));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(request.isOpen());

    EXPECT_EQ(portal.parentWindow, QStringLiteral("x11:3a00007"));
    EXPECT_EQ(portal.title, QStringLiteral("Audio-Datei wählen"));
    EXPECT_EQ(portal.options.value(QStringLiteral("multiple")).toBool(), false);
    EXPECT_EQ(portal.options.value(QStringLiteral("modal")).toBool(), true);
    const auto filters = filtersOf(portal.options);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].first, QStringLiteral("Audio- und Videodateien"));
    EXPECT_EQ(filters[0].second, QStringList({ QStringLiteral("*.m4a"), QStringLiteral("*.mp3") }));
    EXPECT_EQ(filters[1].second, QStringList({ QStringLiteral("*") }));
}

TEST_F(PortalFileRequestTest, ACancelledDialogAnswersWithNoFileAndARefusalAsFailure)
{
    portal.response = 1;
    request.open(0, QStringLiteral("Audio-Datei wählen"), {});
    ASSERT_TRUE(waitUntil([&] { return chosen.count() == 1; }));
    EXPECT_TRUE(chosen.first().first().toUrl().isEmpty());
    EXPECT_TRUE(portal.parentWindow.isEmpty());

    portal.refuse = true;
    request.open(0, QStringLiteral("Audio-Datei wählen"), {});
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_FALSE(request.isOpen());
}

TEST_F(PortalFileRequestTest, AGivenUpRequestAnswersNothing)
{
    portal.uris = { QStringLiteral("file:///tmp/a.wav") };
    request.open(0, QStringLiteral("Audio-Datei wählen"), {});
    request.cancel();
    // The portal answers in the order it was asked: a second request's answer proves that the
    // first one's came through.
    PortalFileRequest second;
    QSignalSpy secondChosen(&second, &PortalFileRequest::chosen);
    second.open(0, QStringLiteral("Audio-Datei wählen"), {});
    ASSERT_TRUE(waitUntil([&] { return secondChosen.count() == 1; }));
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(PortalFileRequestTest, AGivenUpRequestClosesThePortalsDialog)
{
    portal.keepOpen = true;
    for (bool ownPath : { false, true }) {
        SCOPED_TRACE(ownPath ? "a path the portal chose" : "the request's own path");
        portal.ownPath = ownPath;
        portal.requestPath.clear();
        request.open(0, QStringLiteral("Audio-Datei wählen"), {});
        // A portal that chooses the path tells it only in its reply: given up before that came.
        if (!ownPath) {
            ASSERT_TRUE(waitUntil([&] { return !portal.requestPath.isEmpty(); }));
        }
        request.cancel();
        EXPECT_FALSE(request.isOpen());
        ASSERT_TRUE(waitUntil([&] { return portal.closed.contains(portal.requestPath); }))
            << "the dialog at " << qPrintable(portal.requestPath) << " stayed open";
    }
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(PortalFileRequestTest, APortalThatGoesAwayEndsTheRequestAsCancelled)
{
    portal.keepOpen = true;
    request.open(0, QStringLiteral("Audio-Datei wählen"), {});
    ASSERT_TRUE(waitUntil([&] { return !portal.requestPath.isEmpty(); }));
    bus.unregisterService(QString::fromLatin1(PortalFileRequest::service));
    ASSERT_TRUE(waitUntil([&] { return chosen.count() == 1; })) << "the request waits for an answer forever";
    EXPECT_TRUE(chosen.first().first().toUrl().isEmpty());
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(request.isOpen());
}

#include "PortalFileRequestTest.moc"
