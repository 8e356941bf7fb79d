#include "AppStateFixture.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace std::chrono_literals;

// What the program knows of the key store after the start: changes made by other programs, a
// store that is slow to answer, and the user's answer to the unlock prompt.

namespace {

const QString key = QStringLiteral("sk-proj-0123456789abcdef");

} // namespace

TEST_F(AppStateTest, anUnlockDoneElsewhereIsFollowed)
{
    storeKey(key);
    secrets->locked = true;
    AppState &appState = open();
    ASSERT_EQ(appState.keyStoreState(), APIKeyStore::State::locked);
    EXPECT_FALSE(appState.canStartAnyWorkflow());

    // Another program brought up the prompt and the user answered it there.
    secrets->unlockElsewhere();
    secretWatcher.announceChange();
    ASSERT_TRUE(waitUntil([&] { return appState.hasAPIKey(); }));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::stored);
    EXPECT_TRUE(appState.keyStoreProblem().isEmpty());
    EXPECT_TRUE(appState.canStartAnyWorkflow());

    // Locked again later: the key already read stays.
    const int lookups = secrets->lookupCount();
    secrets->locked = true;
    secretWatcher.announceChange();
    ASSERT_TRUE(waitUntil([&] { return secrets->lookupCount() > lookups; }));
    joinWorkers();
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_TRUE(appState.hasAPIKey());
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::stored);
}

TEST_F(AppStateTest, aHeldKeyReplacedOrDeletedElsewhereIsFollowed)
{
    storeKey(key);
    AppState &appState = open();
    ASSERT_EQ(appState.maskedOpenAIAPIKey(), QStringLiteral("sk-p \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));

    storeKey(QStringLiteral("sk-anderer-Schluessel-0123456789"));
    secretWatcher.announceChange();
    EXPECT_TRUE(waitUntil([&] {
        return appState.maskedOpenAIAPIKey()
            == QStringLiteral("sk-a \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    }));

    KeychainService::remove(KeychainKey::openAIAPIKey);
    secretWatcher.announceChange();
    ASSERT_TRUE(waitUntil([&] { return !appState.hasAPIKey(); }));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::missing);
}

TEST_F(AppStateTest, aKeyStoreThatDoesNotAnswerIsNamedAfterTheBoundAndItsLateAnswerStillCounts)
{
    storeKey(key);
    secrets->hold();
    AppState &appState = openWithoutWaiting();
    QSignalSpy stateChanged(&appState, &AppState::keyStoreStateChanged);
    scheduler.advance(StoredAPIKey::answerBound - 1ms);
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::reading);
    scheduler.advance(1ms);
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::unavailable);
    EXPECT_EQ(appState.keyStoreProblem(), QStringLiteral("Kein Schlüsselbund antwortet."));
    EXPECT_EQ(stateChanged.count(), 1);

    // "Erneut prüfen" while the store is still silent: said again after the bound, not before.
    appState.reloadAPIKey();
    scheduler.advance(StoredAPIKey::answerBound);
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::unavailable);

    secrets->release();
    ASSERT_TRUE(waitUntil([&] { return appState.hasAPIKey(); }));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::stored);

    // A held key stays while a later read takes its time.
    secrets->hold();
    appState.reloadAPIKey();
    scheduler.advance(StoredAPIKey::answerBound * 2);
    EXPECT_TRUE(appState.hasAPIKey());
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::stored);
    secrets->release();
}

TEST_F(AppStateTest, aDismissedUnlockPromptIsSaidAndOnePressAsksOnce)
{
    storeKey(key);
    secrets->locked = true;
    secrets->dismissUnlock = true;
    AppState &appState = open();

    appState.unlockKeyStore();
    ASSERT_TRUE(waitUntil([&] { return !appState.keyStoreUnlockError().isEmpty(); }));
    EXPECT_EQ(appState.keyStoreUnlockError(),
        QStringLiteral("Entsperren abgebrochen. Der Schlüsselbund bleibt gesperrt."));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::locked);
    EXPECT_FALSE(appState.hasAPIKey());

    // Pressed twice while the prompt is up: one prompt. The note goes with the new attempt.
    secrets->dismissUnlock = false;
    secrets->hold();
    appState.unlockKeyStore();
    EXPECT_TRUE(appState.keyStoreUnlockError().isEmpty());
    appState.unlockKeyStore();
    // The user takes their time with the password: the store is not said to be silent meanwhile.
    scheduler.advance(StoredAPIKey::answerBound * 2);
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::locked);
    secrets->release();
    ASSERT_TRUE(waitUntil([&] { return appState.hasAPIKey(); }));
    joinWorkers();
    EXPECT_EQ(secrets->unlocks, 2);
    EXPECT_TRUE(appState.keyStoreUnlockError().isEmpty());
}

TEST_F(AppStateTest, theReadAfterAnUnlockCountsOverReadsStartedWhileThePromptWasOpen)
{
    storeKey(key);
    secrets->locked = true;
    AppState &appState = open();
    secrets->keepPromptOpen();
    const auto answerPrompt = qScopeGuard([&] { secrets->answerPrompt(); });
    appState.unlockKeyStore();

    // While the user types the password: "Erneut prüfen", the store's signal and a hotkey.
    appState.reloadAPIKey();
    secretWatcher.announceChange();
    bool answered = false;
    appState.recheckKeyStore(&appState, [&] { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::locked);

    // The store unlocks without a signal: the unlock's own read tells it.
    secrets->answerPrompt();
    ASSERT_TRUE(waitUntil([&] { return appState.hasAPIKey(); }));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::stored);
    EXPECT_TRUE(appState.keyStoreUnlockError().isEmpty());
}

TEST_F(AppStateTest, anUnlockThatFailedIsSaidAsAFailure)
{
    storeKey(key);
    secrets->locked = true;
    secrets->failUnlock = true;
    AppState &appState = open();
    appState.unlockKeyStore();
    ASSERT_TRUE(waitUntil([&] { return !appState.keyStoreUnlockError().isEmpty(); }));
    EXPECT_EQ(
        appState.keyStoreUnlockError(), QStringLiteral("Der Schlüsselbund ließ sich nicht entsperren."));
    EXPECT_EQ(appState.keyStoreState(), APIKeyStore::State::locked);
}

TEST_F(AppStateTest, aBurstOfStoreSignalsIsReadOnceAndOnceMoreForWhatCameDuringTheRead)
{
    AppState &appState = open();
    ASSERT_EQ(appState.keyStoreState(), APIKeyStore::State::missing);
    const int lookups = secrets->lookupCount();
    secrets->hold();
    // An item stored elsewhere: its signals come in a burst, some of them while the read runs.
    secretWatcher.announceChange();
    secretWatcher.announceChange();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        secretWatcher.announceChange();
    }
    secrets->release();
    ASSERT_TRUE(waitUntil([&] { return secrets->lookupCount() >= lookups + 2; }));
    joinWorkers();
    ASSERT_TRUE(waitForPostedCalls());
    joinWorkers();
    EXPECT_EQ(secrets->lookupCount(), lookups + 2);
}
