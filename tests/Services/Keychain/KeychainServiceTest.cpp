#include "Fakes/FakeSecretStore.h"
#include "Services/KeychainService.h"

#include <gtest/gtest.h>

class KeychainServiceTest : public ::testing::Test {
protected:
    void SetUp() override { KeychainService::setStore(m_store); }
    void TearDown() override { KeychainService::setStore(nullptr); }

    void storeRaw(const QByteArray &bytes)
    {
        m_store->store(KeychainService::service(), QStringLiteral("openAIAPIKey"), {}, bytes);
    }

    std::shared_ptr<FakeSecretStore> m_store = std::make_shared<FakeSecretStore>();
};

TEST_F(KeychainServiceTest, roundTripKeepsBlanksAndReplaces)
{
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("  sk-one "));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("  sk-one "));
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-two"));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("sk-two"));
    EXPECT_EQ(m_store->itemCount(), 1);
}

TEST_F(KeychainServiceTest, unusableSecretsReadAsNoKey)
{
    const QByteArray cases[] = {
        QByteArray(),                   // saved empty
        QByteArray("\xff\xfe key", 6),  // not UTF-8
        QByteArray("sk-abc\n"),         // a pasted line break
        QByteArray("sk-\r\nX-Evil: 1"), // header injection
        QByteArray("sk\tabc"),
    };
    for (const QByteArray &bytes : cases) {
        storeRaw(bytes);
        EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey)) << bytes.toHex().constData();
    }
}

TEST_F(KeychainServiceTest, refusedSaveCarriesTheStatus)
{
    m_store->refuseWith = -25308;
    try {
        KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk"));
        FAIL() << "save must throw";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.status(), -25308);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. Status: -25308"));
    }
}

TEST(KeychainServiceWithoutStore, loadsNothingAndRefusesToSave)
{
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    EXPECT_THROW(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk")), KeychainError);
}
