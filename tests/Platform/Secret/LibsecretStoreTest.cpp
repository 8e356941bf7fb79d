#include "Platform/Secret/LibsecretStore.h"
#include "Services/KeychainService.h"

#include <QProcess>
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
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), m_service,
                      QStringLiteral("account"), m_account});
        search.waitForFinished(10000);
        const QString out = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        return static_cast<int>(out.count(QStringLiteral("attribute.service")));
    }

    LibsecretStore m_store;
    const QString m_service = QStringLiteral("app.dictane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString m_account = QStringLiteral("openAIAPIKey");
};

TEST_F(LibsecretStoreTest, missingStoredAndReplacedItem)
{
    EXPECT_FALSE(m_store.lookup(m_service, m_account));

    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray(" sk-first "));
    EXPECT_EQ(m_store.lookup(m_service, m_account), QByteArray(" sk-first "));

    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray("sk-second"));
    EXPECT_EQ(m_store.lookup(m_service, m_account), QByteArray("sk-second"));
    EXPECT_EQ(itemsFound(), 1);

    m_store.remove(m_service, m_account);
    EXPECT_FALSE(m_store.lookup(m_service, m_account));
    m_store.remove(m_service, m_account); // removing a missing item is no error
}

TEST_F(LibsecretStoreTest, emptySecretIsStoredAndReadsAsNoKey)
{
    m_store.store(m_service, m_account, QStringLiteral("Dictane test"), QByteArray());
    EXPECT_EQ(itemsFound(), 1);
    EXPECT_EQ(m_store.lookup(m_service, m_account).value_or(QByteArray("x")), QByteArray());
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
