/*
 * Drives LibsecretStore and SecretServiceWatcher against a real Secret Service, first on the
 * session bus the environment names, then on buses and keyrings the tests start themselves. On the
 * session bus the store is called in process; on a private bus the program SECRET_STORE_PROBE
 * calls it, and the words it prints are the result. A private keyring needs a running bus, so
 * PrivateBus is built first and outlives the PrivateKeyring on it. Tests that lock the session's
 * keyring or write the real key item run only with DICTANE_TEST_SESSION_ROOT set, and those that
 * lock it reopen it through a scope guard.
 */
#include "SessionKeyring.h"

#include "Platform/Secret/LibsecretStore.h"
#include "Platform/Secret/SecretServiceWatcher.h"
#include "Services/KeychainService.h"
#include "TestSupport.h"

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

#include <functional>

// Runs against the Secret Service of the test session (an unlocked GNOME Keyring on a private
// session bus). Every test uses a service name of its own, so a developer's keyring is never touched.
class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but googletest still calls TearDown.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
    }
    // Also runs after a failed assertion and after tests that have removed the item themselves, so
    // it relies on remove() accepting a missing item.
    void TearDown() override { m_store.remove(m_service, m_account); }

    // Counts through secret-tool, a client independent of the store under test, so a duplicate
    // that lookup() would hide still shows.
    int itemsFound()
    {
        QProcess search;
        search.start(QStringLiteral("secret-tool"),
            { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), m_service,
                QStringLiteral("account"), m_account });
        search.waitForFinished(10000);
        // Both streams are joined, so the count does not depend on which of them carries the
        // attribute lines.
        const QString out = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        // Each item found is listed with its own service attribute, so two items for the same
        // account would count as 2. No output counts as 0.
        return static_cast<int>(out.count(QStringLiteral("attribute.service")));
    }

    /// The secret found, or the outcome's name when there was none.
    QByteArray read()
    {
        // The "found:" prefix keeps a stored but empty secret ("found:") apart from a missing item
        // ("notFound").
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
        // Reached only by a value outside the enumerators; the empty result then matches none of
        // the expected texts.
        return {};
    }

    LibsecretStore m_store;
    // googletest builds a new fixture for each test, so each one gets a fresh UUID and cannot meet
    // items left by another test or an aborted run.
    const QString m_service
        = QStringLiteral("app.dictane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString m_account = QStringLiteral("openAIAPIKey");
};

TEST_F(LibsecretStoreTest, missingStoredAndReplacedItem)
{
    EXPECT_EQ(read(), "notFound");

    // The blanks around the secret must come back unchanged: the store may not trim what it is
    // given.
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray(" sk-first "));
    EXPECT_EQ(read(), "found: sk-first ");

    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray("sk-second"));
    EXPECT_EQ(read(), "found:sk-second");
    // The second store() has the same service and account, so it must replace the item: 1 here,
    // where adding a second one would give 2.
    EXPECT_EQ(itemsFound(), 1);

    m_store.remove(m_service, m_account);
    EXPECT_EQ(read(), "notFound");
    m_store.remove(m_service, m_account); // removing a missing item is no error
}

TEST_F(LibsecretStoreTest, emptySecretIsStoredAndReadsAsNoKey)
{
    // An empty secret alone could be mistaken for no item; the count of 1 and the outcome "found"
    // together prove that the item exists.
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray());
    EXPECT_EQ(itemsFound(), 1);
    EXPECT_EQ(read(), "found:");
}

TEST_F(LibsecretStoreTest, aLockedCollectionReadsAsLockedWithoutAskingAndThenAsItsItem)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "locks the keyring: only inside the private test session, whose password is known";
    // Stored while the collection is still open, so that "locked" below is about an item that
    // exists.
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray("sk-locked"));
    // Declared before the guard that uses it, so it is destroyed after the guard has run. Both go
    // before TearDown, whose remove() therefore meets an open keyring.
    SessionKeyring keyring;
    // Whatever fails below, the other tests find the keyring open again.
    const auto reopen = qScopeGuard([&] { keyring.unlockWithPassword(); });
    ASSERT_TRUE(keyring.lock());
    // A read that asked for the password would wait for a prompt that nobody answers here.
    EXPECT_EQ(read(), "locked");
    // As the user's answer to the desktop's prompt would.
    ASSERT_TRUE(keyring.unlockWithPassword());
    EXPECT_EQ(read(), "found:sk-locked");
    // Called only after the password has opened the collection; on a locked one this would start a
    // prompt.
    EXPECT_EQ(m_store.unlock(), SecretStore::UnlockOutcome::unlocked) << "an unlocked store needs no prompt";
}

TEST(KeychainOnSecretService, keyRoundTripThroughTheSessionKeyring)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "only inside the private test session: the item is the user's real API key item";
    // The store is set on the class, not on an object, so it stays in place for later tests of
    // this process until it is replaced.
    KeychainService::setStore(std::make_shared<LibsecretStore>());
    // Needs a keyring without this item: unlike the fixture's tests, this one uses the
    // application's fixed key name.
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-123"));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("sk-test-123"));
    KeychainService::remove(KeychainKey::openAIAPIKey);
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    // The checks above are EXPECTs, which carry on after a failure, so the item's removal and this
    // reset are still reached.
    KeychainService::setStore(nullptr);
}

TEST_F(LibsecretStoreTest, theWatcherHearsTheKeyringLockAndUnlock)
{
    if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
        GTEST_SKIP() << "locks the keyring: only inside the private test session, whose password is known";
    SecretServiceWatcher watcher;
    // Has to listen before the lock, since a spy records nothing that was emitted before it was
    // connected.
    QSignalSpy changed(&watcher, &SecretStoreWatcher::changed);
    SessionKeyring keyring;
    const auto reopen = qScopeGuard([&] { keyring.unlockWithPassword(); });
    ASSERT_TRUE(keyring.lock());
    // wait() succeeds only for a signal emitted while it runs. The lock call blocks without
    // running the event loop, so the watcher hears of the lock only in here.
    ASSERT_TRUE(changed.wait(10000)) << "locked";
    changed.clear();
    ASSERT_TRUE(keyring.unlockWithPassword());
    EXPECT_TRUE(changed.wait(10000)) << "unlocked";
}

TEST_F(LibsecretStoreTest, theWatcherHearsAnItemThatAnotherProgramStoresReplacesOrDeletes)
{
    SecretServiceWatcher watcher;
    QSignalSpy changed(&watcher, &SecretStoreWatcher::changed);
    // True only if the tool ended within 10 s, did not crash and returned 0. Its waiting runs no
    // event loop, so the watcher's signal is left for the spy's wait() afterwards.
    const auto secretTool = [&](const QStringList &arguments, const QByteArray &input) {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        // secret-tool reads the secret up to the end of its input; without the close it would go
        // on waiting.
        tool.closeWriteChannel();
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit
            && tool.exitCode() == 0;
    };
    // The fixture's own service and account, so TearDown clears up if a step fails halfway.
    const QStringList attributes
        = { QStringLiteral("service"), m_service, QStringLiteral("account"), m_account };
    const QStringList store
        = QStringList { QStringLiteral("store"), QStringLiteral("--label=elsewhere") } + attributes;
    struct Step {
        const char *name;
        QStringList arguments;
        QByteArray input;
    };
    // The steps depend on their order: the second store has the attributes of the first and so
    // replaces its item, and the clear needs that item to be there.
    const Step steps[] = {
        { "stored", store, "sk-elsewhere-first" },
        { "replaced", store, "sk-elsewhere-second" },
        { "deleted", QStringList { QStringLiteral("clear") } + attributes, {} },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        changed.clear();
        ASSERT_TRUE(secretTool(step.arguments, step.input));
        EXPECT_TRUE(changed.wait(10000));
    }
}

/// A session bus of the test's own: `serviceFolder` holds its activatable services, and it waits
/// `startTimeoutMs` for one to come up. What it starts sees no display.
class PrivateBus {
public:
    // When the configuration cannot be written or the daemon prints nothing within 10 s, the
    // address stays empty; tests check for that before they go on.
    PrivateBus(const QString &serviceFolder, int startTimeoutMs)
    {
        QFile config(m_root.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // %1 is the folder for the socket, %2 the service folder and %3 the start limit in
        // milliseconds. Both paths go into one arg() call, so a "%3" inside a path would not be
        // taken for a placeholder by it.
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Programs the bus activates inherit the daemon's environment, so taking the display from
        // the daemon takes it from them too.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_bus.setProcessEnvironment(environment);
        // --nofork keeps the daemon as this object's child, which the destructor can end. The
        // socket's name is chosen by the daemon, so the address is known only from what it prints
        // on descriptor 1.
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
        // Empty when the probe could not start or printed nothing. The 60 s leave room for the
        // longest start limit used here, 25 s, to run out first.
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(SECRET_STORE_PROBE), arguments);
        probe.waitForFinished(60000);
        return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    }

private:
    // Declared before the process, so it is destroyed after it: the folder with the socket
    // outlasts the daemon.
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
    // Two words, since the probe first prints how the write ended ("refused ") and then the
    // outcome of a lookup ("unavailable").
    EXPECT_EQ(bus.probe({ QStringLiteral("store") }), QStringLiteral("refused unavailable"));
}

TEST(LibsecretStoreWithoutService, aSecretServiceThatNeverComesUpIsUnavailable)
{
    // Installed but not running: the bus starts a program that never takes the name.
    QTemporaryDir services;
    QFile file(services.filePath(QStringLiteral("org.freedesktop.secrets.service")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sleep of 60 s far outlasts this bus's start limit of 1500 ms, so the bus gives up while
    // the name still has no owner.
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
    // Watcher and store get separate named connections, so the signals really travel over the bus
    // from one client to another.
    SecretServiceWatcher watcher(QDBusConnection::connectToBus(bus.address(), QStringLiteral("watcher")));
    QSignalSpy changed(&watcher, &SecretStoreWatcher::changed);
    QDBusConnection store = QDBusConnection::connectToBus(bus.address(), QStringLiteral("store"));
    // Connection names are known to the whole process; without this both would stay registered
    // after the test.
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("store"));
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    });

    // Only the name is taken, with no object behind it: the test plays the store by sending
    // signals alone.
    ASSERT_TRUE(store.registerService(QStringLiteral("org.freedesktop.secrets")));
    ASSERT_TRUE(changed.wait(5000)) << "a store came onto the bus";

    const QDBusObjectPath login(QStringLiteral("/org/freedesktop/secrets/collection/login"));
    // True means only that the message was queued for sending, not that someone received it.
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
    // Same signal as the one before, but with path ".../login" instead of ".../login/1" and the
    // Collection interface as its first argument; these are what tell the two apart.
    ASSERT_TRUE(propertiesChanged(login.path(), QStringLiteral("org.freedesktop.Secret.Collection")));
    ASSERT_TRUE(changed.wait(5000)) << "the collection's Locked";
    // One each for the name's arrival, CollectionChanged and the collection's Locked; the item's
    // signal adds none.
    EXPECT_EQ(changed.count(), 3);
}

/// A GNOME Keyring of the test's own on `bus`, in a home folder of its own: its login collection
/// is made with SessionKeyring's password and unlocked. It ends with the test.
class PrivateKeyring {
public:
    // The UUID gives each keyring a connection name of its own; with a shared name, a second one
    // in the process could be handed the connection to the first one's bus.
    explicit PrivateKeyring(const PrivateBus &bus)
        : m_connectionName(QStringLiteral("keyring test ") + QUuid::createUuid().toString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        // All four point into the temporary home, so the daemon neither reads nor writes the
        // user's keyrings, settings or runtime sockets.
        for (const char *folder : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" })
            environment.insert(QString::fromLatin1(folder), m_home.path());
        environment.remove(QStringLiteral("DISPLAY"));
        // This variable leads to the control folder of a keyring daemon that is already running,
        // which the new one must not turn to.
        environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
            { QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                QStringLiteral("--components=secrets") });
        // --unlock takes the password from standard input up to its end, hence the close right
        // after it. No newline is added, as it would become part of the password.
        m_daemon.write(SessionKeyring::password);
        m_daemon.closeWriteChannel();
        // The connection can stand before the daemon has taken its name on the bus, so callers
        // wait for ready() before they use the keyring.
        m_bus = QDBusConnection::connectToBus(bus.address(), m_connectionName);
    }
    ~PrivateKeyring()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    /// Waits until the keyring answers with its default collection.
    bool ready()
    {
        // A new SessionKeyring for each try, because it asks for the default collection only in
        // its constructor; a call that fails leaves the path empty.
        return waitUntil([&] { return !SessionKeyring(m_bus).collection().path().isEmpty(); }, 20000);
    }
    QDBusConnection bus() const { return m_bus; }
    /// The keyring dies, as when its process is killed.
    void kill()
    {
        // Unlike terminate(), this gives the daemon no chance to finish a prompt or tell its
        // clients. After the wait it is gone, unless 5 s were not enough.
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    QTemporaryDir m_home;
    QProcess m_daemon;
    QString m_connectionName;
    // QDBusConnection has no default constructor, so the member starts from a name; the
    // constructor assigns the real connection.
    QDBusConnection m_bus { QString() };
};

TEST(LibsecretStoreOnAPrivateKeyring, anUnlockThatAskedNobodyOrLeavesNoCollectionIsAFailure)
{
    const QString systemPrompter
        = QStringLiteral("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service");
    // The first case copies this installed file into the private bus's service folder.
    if (!QFile::exists(systemPrompter))
        GTEST_SKIP() << "no GNOME Keyring prompter installed";
    struct Case {
        const char *name;
        /// What the bus starts for the keyring's password prompt, given the collection's path.
        std::function<QByteArray(const QString &collection)> prompter;
    };
    const Case cases[] = {
        { "the prompter cannot open a display",
            [&](const QString &) {
                // The real prompter, unchanged: it fails because PrivateBus has removed the
                // display variables from its environment.
                QFile file(systemPrompter);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            } },
        // Deleted meanwhile, as by another program; the prompt then fails.
        { "the collection is gone after the prompt",
            [](const QString &collection) {
                // %1 becomes the collection's path. The script deletes the collection and exits
                // with 1 without ever taking the prompter's name, so the keyring's request for a
                // prompt fails afterwards.
                return QStringLiteral("[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\n"
                                      "Exec=/bin/sh -c 'gdbus call --session --dest org.freedesktop.secrets "
                                      "--object-path %1 --method org.freedesktop.Secret.Collection.Delete; "
                                      "exit 1'\n")
                    .arg(collection)
                    .toUtf8();
            } },
    };
    // Each case has its own bus and keyring, since one of them deletes the collection.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir services;
        PrivateBus bus(services.path(), 25000);
        ASSERT_FALSE(bus.address().isEmpty());
        PrivateKeyring keyring(bus);
        ASSERT_TRUE(keyring.ready());
        // Only after ready(), as the collection's path is read once, on construction.
        SessionKeyring collection(keyring.bus());
        // Written while the bus is already running, because the script needs the collection's
        // path, and that exists only once the keyring is up. It must be there before the unlock
        // makes the keyring ask for the prompter.
        QFile prompter(services.filePath(QStringLiteral("org.gnome.keyring.SystemPrompter.service")));
        ASSERT_TRUE(prompter.open(QIODevice::WriteOnly));
        prompter.write(c.prompter(collection.collection().path()));
        prompter.close();
        ASSERT_TRUE(collection.lock());
        // Neither case had a user who declined, so the answer must be "failed" and not
        // "dismissed".
        EXPECT_EQ(bus.probe({ QStringLiteral("unlock") }).toStdString(), "failed");
    }
}

TEST(LibsecretStoreOnAPrivateKeyring, anUnlockWhoseKeyringDiesUnderItsPromptEndsAsAFailure)
{
    // The keyring asks the prompter on the bus to show its prompt; this one only tells that it was
    // asked and never answers, as a prompt the user has not answered yet.
    QTemporaryDir services;
    // The script creates this file when the bus starts it, which is how the test learns that the
    // prompt is under way. Its name lacks the .service ending, so the bus does not take it for a
    // service.
    const QString asked = services.filePath(QStringLiteral("asked"));
    QFile prompter(services.filePath(QStringLiteral("org.gnome.keyring.SystemPrompter.service")));
    ASSERT_TRUE(prompter.open(QIODevice::WriteOnly));
    prompter.write(QStringLiteral("[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\n"
                                  "Exec=/bin/sh -c 'touch %1; exec sleep 30'\n")
                       .arg(asked)
                       .toUtf8());
    prompter.close();
    PrivateBus bus(services.path(), 25000);
    ASSERT_FALSE(bus.address().isEmpty());
    PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.ready());
    ASSERT_TRUE(SessionKeyring(keyring.bus()).lock());

    // Started by hand instead of through bus.probe(), which returns only when the probe has ended:
    // the keyring has to die while the unlock is waiting.
    QProcess unlock;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    unlock.setProcessEnvironment(environment);
    unlock.start(QStringLiteral(SECRET_STORE_PROBE), { QStringLiteral("unlock") });
    // Ends the probe on every way out, also when an assertion returns early, and before the
    // keyring and the bus are taken down.
    const auto stop = qScopeGuard([&] {
        unlock.kill();
        unlock.waitForFinished(5000);
    });
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(asked); }, 20000)) << "the prompt was asked for";
    // Only once the prompter has been started; a kill before that would test a keyring that dies
    // before it shows a prompt.
    keyring.kill();
    // 20 s is less than the bus's start limit of 25 s for the silent prompter and less than its
    // sleep of 30 s, so an unlock that ends in time was ended by the keyring's death and not by
    // one of these.
    ASSERT_TRUE(unlock.waitForFinished(20000)) << "the unlock waits for an answer that never comes";
    EXPECT_EQ(QString::fromUtf8(unlock.readAllStandardOutput()).trimmed().toStdString(), "failed");
}
