#include "SessionKeyring.h"

#include "Platform/Secret/LibsecretStore.h"
#include "Platform/Secret/SecretServiceWatcher.h"
#include "Services/KeychainService.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

// Runs against the Secret Service of the test session (an unlocked GNOME Keyring on a private
// session bus). Every test uses a service name of its own, so a developer's keyring is never touched.
class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
    }
    void TearDown() override { m_store.remove(m_service, m_account); }

    int itemsFound()
    {
        QProcess search;
        search.start(QStringLiteral("secret-tool"),
            { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), m_service,
                QStringLiteral("account"), m_account });
        search.waitForFinished(10000);
        const QString out = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        return static_cast<int>(out.count(QStringLiteral("attribute.service")));
    }

    /// The secret found, or the outcome's name when there was none.
    QByteArray read()
    {
        const SecretLookup found = m_store.lookup(m_service, m_account);
        switch (found.outcome) {
        case SecretLookup::Outcome::found:
            return "found:" + found.secret;
        case SecretLookup::Outcome::notFound:
            return "notFound";
        case SecretLookup::Outcome::locked:
            return "locked";
        case SecretLookup::Outcome::unavailable:
            return "unavailable";
        }
        return {};
    }

    LibsecretStore m_store;
    const QString m_service
        = QStringLiteral("app.dictane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString m_account = QStringLiteral("openAIAPIKey");
};

TEST_F(LibsecretStoreTest, missingStoredAndReplacedItem)
{
    EXPECT_EQ(read(), "notFound");

    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray(" sk-first "));
    EXPECT_EQ(read(), "found: sk-first ");

    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray("sk-second"));
    EXPECT_EQ(read(), "found:sk-second");
    EXPECT_EQ(itemsFound(), 1);

    m_store.remove(m_service, m_account);
    EXPECT_EQ(read(), "notFound");
    m_store.remove(m_service, m_account); // removing a missing item is no error
}

TEST_F(LibsecretStoreTest, emptySecretIsStoredAndReadsAsNoKey)
{
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray());
    EXPECT_EQ(itemsFound(), 1);
    EXPECT_EQ(read(), "found:");
}

TEST_F(LibsecretStoreTest, aLockedCollectionReadsAsLockedWithoutAskingAndThenAsItsItem)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "locks the keyring: only inside the private test session, whose password is known";
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray("sk-locked"));
    SessionKeyring keyring;
    // Whatever fails below, the other tests find the keyring open again.
    const auto reopen = qScopeGuard([&] { keyring.unlockWithPassword(); });
    ASSERT_TRUE(keyring.lock());
    // A read that asked for the password would wait for a prompt that nobody answers here.
    EXPECT_EQ(read(), "locked");
    // As the user's answer to the desktop's prompt would.
    ASSERT_TRUE(keyring.unlockWithPassword());
    EXPECT_EQ(read(), "found:sk-locked");
    EXPECT_EQ(m_store.unlock(), SecretStore::UnlockOutcome::unlocked) << "an unlocked store needs no prompt";
}

TEST(KeychainOnSecretService, keyRoundTripThroughTheSessionKeyring)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "only inside the private test session: the item is the user's real API key item";
    KeychainService::setStore(std::make_shared<LibsecretStore>());
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-123"));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("sk-test-123"));
    KeychainService::remove(KeychainKey::openAIAPIKey);
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    KeychainService::setStore(nullptr);
}

TEST_F(LibsecretStoreTest, theWatcherHearsTheKeyringLockAndUnlock)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "locks the keyring: only inside the private test session, whose password is known";
    SecretServiceWatcher watcher;
    QSignalSpy changed(&watcher, &SecretStoreWatcher::changed);
    SessionKeyring keyring;
    const auto reopen = qScopeGuard([&] { keyring.unlockWithPassword(); });
    ASSERT_TRUE(keyring.lock());
    ASSERT_TRUE(changed.wait(10000)) << "locked";
    changed.clear();
    ASSERT_TRUE(keyring.unlockWithPassword());
    EXPECT_TRUE(changed.wait(10000)) << "unlocked";
}

/// A session bus of the test's own: `serviceFolder` holds its activatable services, and it waits
/// `startTimeoutMs` for one to come up.
class PrivateBus {
public:
    PrivateBus(const QString &serviceFolder, int startTimeoutMs)
    {
        QFile config(m_root.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <limit name="service_start_timeout">%3</limit>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)")
                .arg(m_root.path(), serviceFolder)
                .arg(startTimeoutMs)
                .toUtf8());
        config.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (m_bus.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    /// Empty when the bus did not start.
    QString address() const { return m_address; }

    /// What the probe prints, run with `arguments` on this bus.
    QString probe(const QStringList &arguments = {}) const
    {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(SECRET_STORE_PROBE), arguments);
        probe.waitForFinished(60000);
        return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    }

private:
    QTemporaryDir m_root;
    QProcess m_bus;
    QString m_address;
};

TEST(LibsecretStoreWithoutService, aBusWithoutASecretServiceIsUnavailableAndRefusesAWrite)
{
    QTemporaryDir noServices;
    PrivateBus bus(noServices.path(), 25000);
    ASSERT_FALSE(bus.address().isEmpty());
    EXPECT_EQ(bus.probe(), QStringLiteral("unavailable"));
    EXPECT_EQ(bus.probe({ QStringLiteral("store") }), QStringLiteral("refused unavailable"));
}

TEST(LibsecretStoreWithoutService, aSecretServiceThatNeverComesUpIsUnavailable)
{
    // Installed but not running: the bus starts a program that never takes the name.
    QTemporaryDir services;
    QFile file(services.filePath(QStringLiteral("org.freedesktop.secrets.service")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 60\n");
    file.close();
    PrivateBus bus(services.path(), 1500);
    ASSERT_FALSE(bus.address().isEmpty());
    EXPECT_EQ(bus.probe(), QStringLiteral("unavailable"));
}

TEST(SecretServiceWatcherOnItsOwnBus, aStoreComingUpAndItsCollectionSignalsAreTold)
{
    QTemporaryDir noServices;
    PrivateBus bus(noServices.path(), 25000);
    ASSERT_FALSE(bus.address().isEmpty());
    SecretServiceWatcher watcher(QDBusConnection::connectToBus(bus.address(), QStringLiteral("watcher")));
    QSignalSpy changed(&watcher, &SecretStoreWatcher::changed);
    QDBusConnection store = QDBusConnection::connectToBus(bus.address(), QStringLiteral("store"));
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("store"));
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    });

    ASSERT_TRUE(store.registerService(QStringLiteral("org.freedesktop.secrets")));
    ASSERT_TRUE(changed.wait(5000)) << "a store came onto the bus";

    const QDBusObjectPath login(QStringLiteral("/org/freedesktop/secrets/collection/login"));
    const auto propertiesChanged = [&](const QString &path, const QString &interfaceName) {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << interfaceName << QVariantMap { { QStringLiteral("Locked"), false } } << QStringList();
        return store.send(signal);
    };
    QDBusMessage collectionChanged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("CollectionChanged"));
    collectionChanged << QVariant::fromValue(login);
    ASSERT_TRUE(store.send(collectionChanged));
    ASSERT_TRUE(changed.wait(5000)) << "CollectionChanged";

    // An item's lock is not the collection's; the signals of one sender arrive in their order.
    ASSERT_TRUE(propertiesChanged(
        login.path() + QStringLiteral("/1"), QStringLiteral("org.freedesktop.Secret.Item")));
    ASSERT_TRUE(propertiesChanged(login.path(), QStringLiteral("org.freedesktop.Secret.Collection")));
    ASSERT_TRUE(changed.wait(5000)) << "the collection's Locked";
    EXPECT_EQ(changed.count(), 3);
}
