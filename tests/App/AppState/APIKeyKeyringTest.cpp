#include "AppStateFixture.h"

#include "Platform/Secret/LibsecretStore.h"

#include <QSignalSpy>

// Saving the API key against the Secret Service of the test session (an unlocked GNOME Keyring
// on a private session bus): what the state reports is what the key store then holds.

class APIKeyKeyringTest : public AppStateTest {
protected:
    void SetUp() override
    {
        // The program's own item is written: only inside the private test session.
        if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_INNER"))
            GTEST_SKIP() << "needs scripts/test-session.sh";
        KeychainService::setStore(std::make_shared<LibsecretStore>());
        KeychainService::remove(KeychainKey::openAIAPIKey);
    }
    void TearDown() override { KeychainService::remove(KeychainKey::openAIAPIKey); }
};

TEST_F(APIKeyKeyringTest, aPastedKeyIsStoredWithoutItsLineBreakAndAControlCharacterIsRefused)
{
    const QString earlier = QStringLiteral("sk-proj-earlier0123456789");
    const QString refusedMessage = QStringLiteral("Der OpenAI API Key enthält ein Steuerzeichen (etwa einen "
                                                  "Zeilenumbruch) und wurde nicht gespeichert.");
    struct Case {
        const char *name;
        QString typed;
        /// What the store holds afterwards; none: the earlier key stays.
        std::optional<QString> stored;
        QString error;
    };
    const Case cases[] = {
        { "trailing line break", QStringLiteral("sk-proj-abc0123456789\n"),
            QStringLiteral("sk-proj-abc0123456789"), {} },
        { "blanks, tab and CR LF around it", QStringLiteral(" \tsk-proj-def0123456789\r\n"),
            QStringLiteral("sk-proj-def0123456789"), {} },
        { "line break inside", QStringLiteral("sk-proj-abc\n0123456789"), std::nullopt, refusedMessage },
        { "bell inside", QStringLiteral("sk-proj-abc\u00070123456789"), std::nullopt, refusedMessage },
        { "nothing but blanks", QStringLiteral(" \r\n\t"), std::nullopt,
            QStringLiteral("Bitte trage deinen OpenAI API Key ein.") },
    };
    AppState &appState = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(saveKey(earlier), AppState::APIKeyStoreResult::stored);
        const bool saved = saveKey(c.typed) == AppState::APIKeyStoreResult::stored;
        EXPECT_EQ(saved, c.stored.has_value());
        EXPECT_EQ(appState.apiKeySaveErrorText(), c.error);
        const QString expected = c.stored.value_or(earlier);
        EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), expected);
        EXPECT_TRUE(appState.property("hasAPIKey").toBool());
        EXPECT_EQ(appState.maskedOpenAIAPIKey(),
            expected.left(4) + QStringLiteral(" ") + QString(8, QChar(0x2022)));
    }

    // Removed, the key is gone for the views too.
    QSignalSpy changed(&appState, &AppState::apiKeyChanged);
    removeKey();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(appState.property("hasAPIKey").toBool());
}
