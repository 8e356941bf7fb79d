#include "../../Platform/Secret/SessionKeyring.h"
#include "../AppState/AppStateFixture.h"
#include "App/AppDelegate.h"
#include "App/PopoverWindow.h"
#include "Fakes/FakeNotifier.h"
#include "Platform/Secret/LibsecretStore.h"
#include "Platform/Secret/SecretServiceWatcher.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

// The key store's lock followed end to end, on the test session's GNOME Keyring: locked over the
// Secret Service before the program starts, then unlocked by another client through the
// service's Unlock call and its password prompt, which the test answers on the session's display
// as a user would. The program's windows draw offscreen; the workflows are fakes.

namespace {

const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

const QString key = QStringLiteral("sk-proj-keyring-0123456789");
/// The grab of Control+Alt+T.
constexpr quint32 transcriptionHotkey = 1;

class KeyringUnlockTest : public AppStateTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DICTANE_TEST_SESSION_ROOT")
            || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "locks the keyring and answers its prompt: only inside scripts/test-session.sh";
        KeychainService::setStore(std::make_shared<LibsecretStore>());
        storeKey(key);
        ASSERT_TRUE(keyring.lock());
    }
    void TearDown() override
    {
        // A prompt left open by a failed test would keep its unlock waiting for ever.
        if (HasFailure()) {
            KeyringPrompt prompt;
            if (prompt.waitForWindow(2000))
                prompt.dismiss();
        }
        delegate.reset();
        keyring.unlockWithPassword();
        KeychainService::remove(KeychainKey::openAIAPIKey);
    }

    /// Starts the program on the locked keyring and waits until it says so.
    void launch()
    {
        AppState::Environment environment = this->environment();
        environment.keyStoreWatcher = &watcher;
        delegate = std::make_unique<AppDelegate>(
            std::move(environment), [] { return true; }, &notifier);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return state().keyStoreState() != APIKeyStore::State::reading; }, 10000));
        ASSERT_EQ(state().keyStoreState(), APIKeyStore::State::locked);
    }
    AppState &state() { return delegate->appState(); }
    /// An item of the popover's main page.
    QQuickItem *popoverItem(const QString &name)
    {
        return delegate->ensurePopover()->window()->contentItem()->findChild<QQuickItem *>(name);
    }

    SessionKeyring keyring;
    SecretServiceWatcher watcher;
    FakeNotifier notifier;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(KeyringUnlockTest, AnUnlockByAnotherProgramMakesThePageReadyAndAHotkeyRecord)
{
    launch();
    QQuickItem *ready = popoverItem(QStringLiteral("readyLine"));
    ASSERT_NE(ready, nullptr);
    EXPECT_FALSE(ready->isVisible());

    // Another program needs a secret: the keyring brings up its prompt, and the user answers it.
    QDBusConnection otherProgram
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("another program"));
    const auto disconnect
        = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("another program")); });
    ASSERT_TRUE(SessionKeyring(otherProgram).requestUnlock());
    KeyringPrompt prompt;
    ASSERT_TRUE(prompt.waitForWindow());
    ASSERT_TRUE(prompt.answer(SessionKeyring::password));

    ASSERT_TRUE(waitUntil([&] { return state().hasAPIKey(); }, 20000));
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::stored);
    EXPECT_TRUE(waitUntil([&] { return ready->isVisible(); }));

    emit grabber.pressed(transcriptionHotkey);
    ASSERT_EQ(launcher->made.size(), 1u);
    EXPECT_TRUE(launcher->made[0]->recording);
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(KeyringUnlockTest, APromptDismissedAfterEntsperrenIsSaidBesideIt)
{
    launch();
    state().unlockKeyStore();
    KeyringPrompt prompt;
    ASSERT_TRUE(prompt.waitForWindow());
    ASSERT_TRUE(prompt.dismiss());

    ASSERT_TRUE(waitUntil([&] { return !state().keyStoreUnlockError().isEmpty(); }, 20000));
    EXPECT_EQ(state().keyStoreUnlockError(),
        QStringLiteral("Entsperren abgebrochen. Der Schlüsselbund bleibt gesperrt."));
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::locked);
    QQuickItem *note = popoverItem(QStringLiteral("bannerNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(waitUntil([&] { return note->isVisible(); }));
    EXPECT_EQ(note->property("text").toString(), state().keyStoreUnlockError());
}
