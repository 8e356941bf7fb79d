#include "Platform/Desktop/DBusFileViewer.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <gtest/gtest.h>

#include <optional>

namespace {

/// A file manager on its own connection to the session bus that remembers what it was shown.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FakeFileManager()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager")))
    {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }
    bool registered() const { return m_registered; }

    QStringList shown;
    int calls = 0;

public slots:
    void ShowItems(const QStringList &uris, const QString &)
    {
        shown = uris;
        ++calls;
    }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

TEST(DBusFileViewerTest, TheFileManagerOnTheBusShowsTheItemsAsFileAddresses)
{
    FakeFileManager manager;
    ASSERT_TRUE(manager.registered());
    std::optional<QUrl> opened;
    DBusFileViewer viewer(QDBusConnection::sessionBus(), [&](const QUrl &folder) { opened = folder; });
    viewer.reveal({ QStringLiteral("/home/anna/Applications/Dictane"), QStringLiteral("/opt/Dictane Kopie") });
    ASSERT_TRUE(waitUntil([&] { return manager.calls == 1; }));
    EXPECT_EQ(manager.shown,
        (QStringList { QStringLiteral("file:///home/anna/Applications/Dictane"),
            QStringLiteral("file:///opt/Dictane%20Kopie") }));
    EXPECT_FALSE(opened);
}

TEST(DBusFileViewerTest, WithoutAFileManagerTheFolderOfTheFirstItemOpens)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    std::optional<QUrl> opened;
    DBusFileViewer viewer(QDBusConnection::sessionBus(), [&](const QUrl &folder) { opened = folder; });
    viewer.reveal({ QStringLiteral("/home/anna/Applications/Dictane") });
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, QUrl::fromLocalFile(QStringLiteral("/home/anna/Applications")));
}

} // namespace

#include "DBusFileViewerTest.moc"
