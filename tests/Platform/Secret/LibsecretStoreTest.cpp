#include "Platform/Secret/LibsecretStore.h"
#include "Services/KeychainService.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

/// The default collection of the test session's GNOME Keyring, locked and unlocked over the
/// Secret Service's own calls.
class SessionKeyring {
public:
    SessionKeyring()
        : m_collection(QDBusInterface(service, root, QStringLiteral("org.freedesktop.Secret.Service"))
                           .call(QStringLiteral("ReadAlias"), QStringLiteral("default"))
                           .arguments()
                           .value(0)
                           .value<QDBusObjectPath>())
    { }

    bool lock()
    {
        QDBusInterface secrets(service, root, QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage reply = secrets.call(
            QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath> { m_collection }));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    /// The keyring's own way in with the password, without its prompt.
    bool unlockWithPassword(const QByteArray &password)
    {
        QDBusInterface secrets(service, root, QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage opened = secrets.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
            QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage)
            return false;
        const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
        QDBusArgument secret;
        secret.beginStructure();
        secret << session << QByteArray() << password << QStringLiteral("text/plain");
        secret.endStructure();
        QDBusInterface internal(
            service, root, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
        const QDBusMessage reply = internal.call(QStringLiteral("UnlockWithMasterPassword"),
            QVariant::fromValue(m_collection), QVariant::fromValue(secret));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    static inline const QString service = QStringLiteral("org.freedesktop.secrets");
    static inline const QString root = QStringLiteral("/org/freedesktop/secrets");
    QDBusObjectPath m_collection;
};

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
    const auto reopen = qScopeGuard([&] { keyring.unlockWithPassword("dictane-test"); });
    ASSERT_TRUE(keyring.lock());
    // A read that asked for the password would wait for a prompt that nobody answers here.
    EXPECT_EQ(read(), "locked");
    // As the user's answer to the desktop's prompt would.
    ASSERT_TRUE(keyring.unlockWithPassword("dictane-test"));
    EXPECT_EQ(read(), "found:sk-locked");
    EXPECT_TRUE(m_store.unlock()) << "an unlocked store needs no prompt";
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

/// What the probe reads on a bus of its own whose configuration is `services`: the folder of
/// activatable services, and how long the bus waits for one to come up.
QString probeOnPrivateBus(const QString &serviceFolder, int startTimeoutMs)
{
    QTemporaryDir root;
    QFile config(root.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("no bus configuration");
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
            .arg(root.path(), serviceFolder)
            .arg(startTimeoutMs)
            .toUtf8());
    config.close();

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!bus.waitForReadyRead(10000))
        return QStringLiteral("no bus");
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(SECRET_STORE_PROBE), {});
    probe.waitForFinished(60000);
    bus.terminate();
    bus.waitForFinished(5000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST(LibsecretStoreWithoutService, aBusWithoutASecretServiceIsUnavailable)
{
    QTemporaryDir noServices;
    EXPECT_EQ(probeOnPrivateBus(noServices.path(), 25000), QStringLiteral("unavailable"));
}

TEST(LibsecretStoreWithoutService, aSecretServiceThatNeverComesUpIsUnavailable)
{
    // Installed but not running: the bus starts a program that never takes the name.
    QTemporaryDir services;
    QFile file(services.filePath(QStringLiteral("org.freedesktop.secrets.service")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 60\n");
    file.close();
    EXPECT_EQ(probeOnPrivateBus(services.path(), 1500), QStringLiteral("unavailable"));
}
