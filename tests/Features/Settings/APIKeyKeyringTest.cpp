/*
 * Runs the key editor's save path against a real libsecret store and checks the result from two
 * sides: what the editor reports, and what KeychainService and the application state then return
 * for the same item. SetUp installs the store and removes the item before the test, TearDown
 * removes it again, so no key from an earlier run can make the read-back pass.
 */
#include "App/AppState/AppStateFixture.h"
#include "Features/Settings/APIKeyEditor.h"
#include "Platform/Secret/LibsecretStore.h"

namespace {

// The key typed into the access tab, saved and read back through GNOME Keyring of the private
// test session, on the application state's worker threads.
class APIKeyKeyringTest : public AppStateTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT"))
            GTEST_SKIP() << "only inside the private test session: the item is the user's real API key item";
        KeychainService::setStore(std::make_shared<LibsecretStore>());
        KeychainService::remove(KeychainKey::openAIAPIKey);
    }
    void TearDown() override
    {
        editor.setAppState(nullptr);
        KeychainService::remove(KeychainKey::openAIAPIKey);
    }

    APIKeyEditor editor;
};

TEST_F(APIKeyKeyringTest, ASavedKeyIsReadBackFromTheKeyring)
{
    AppState &appState = open();
    editor.setAppState(&appState);
    ASSERT_TRUE(editor.appear());

    const QString key = QStringLiteral("sk-proj-keyring_0123456789-abcdef");
    editor.setKey(key);
    editor.save();
    // The results below are read only once saving() has turned false, because save() does not
    // finish the work itself.
    ASSERT_TRUE(waitUntil([&] { return !editor.saving(); }, 20000));
    EXPECT_TRUE(editor.errorText().isEmpty()) << editor.errorText().toStdString();
    EXPECT_TRUE(editor.saved());
    EXPECT_TRUE(editor.displayMode());
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), key);
    // Shown are the first four characters, a space and eight bullets. The 33 characters here and
    // the 32 of the second key both give eight, so the bullets do not reveal the length.
    EXPECT_EQ(appState.apiKeyDisplayValue(KeychainKey::openAIAPIKey), QStringLiteral("sk-p \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));

    // A new key replaces it in the same item.
    editor.edit();
    editor.setKey(QStringLiteral("sk-zweiter-Schluessel-0123456789"));
    editor.save();
    ASSERT_TRUE(waitUntil([&] { return !editor.saving(); }, 20000));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("sk-zweiter-Schluessel-0123456789"));
    EXPECT_EQ(appState.apiKeyDisplayValue(KeychainKey::openAIAPIKey), QStringLiteral("sk-z \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
}

} // namespace
