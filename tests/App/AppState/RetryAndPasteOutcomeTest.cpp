#include "AppStateFixture.h"

#include <QSignalSpy>

// The retry of a failed run and what the done view learns about the paste of a result.

class RetryAndPasteOutcomeTest : public AppStateTest {
protected:
    AppState &openWithKey()
    {
        storeKey(QStringLiteral("sk-proj-abcdef"));
        return open();
    }
};

TEST_F(RetryAndPasteOutcomeTest, retryStartsAFreshRunOfTheSameTypeThatTheStateFollows)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::emojiText, WorkflowLaunchSource::manual);
    FakeWorkflow *failed = active();
    failed->stop();
    failed->fail(QStringLiteral("Keine Verbindung."));
    ASSERT_EQ(appState.menuBarStatus(), MenuBarStatus::error(WorkflowType::emojiText));

    appState.retryActiveWorkflow();
    ASSERT_EQ(launcher->made.size(), 2u);
    FakeWorkflow *retried = active();
    ASSERT_NE(retried, failed);
    EXPECT_EQ(retried->type(), WorkflowType::emojiText);
    EXPECT_TRUE(retried->recording);
    EXPECT_EQ(retried->phase(), WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::recording(WorkflowType::emojiText));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);

    // The error's status reset, scheduled before the retry, leaves the new run alone.
    advance(2);
    EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::recording(WorkflowType::emojiText));
    retried->stop();
    EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::processing(WorkflowType::emojiText));
    retried->finish(QStringLiteral("Hallo 👋"));
    EXPECT_EQ(appState.historyService()->count(), 1);
}

TEST_F(RetryAndPasteOutcomeTest, retryWithAMicrophoneThatFailsShowsTheRecordersMessage)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
    active()->fail(QStringLiteral("Keine Aufnahme erkannt."));
    launcher->recorderError = QStringLiteral("Aufnahme konnte nicht gestartet werden: kein Gerät");
    appState.retryActiveWorkflow();
    ASSERT_NE(active(), nullptr);
    EXPECT_EQ(active()->phase(), WorkflowPhase::error(*launcher->recorderError));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
}

TEST_F(RetryAndPasteOutcomeTest, retryWithoutAnActiveRunDoesNothing)
{
    AppState &appState = openWithKey();
    appState.retryActiveWorkflow();
    EXPECT_TRUE(launcher->made.empty());
    EXPECT_EQ(appState.page(), PopoverPage::main);
}

TEST_F(RetryAndPasteOutcomeTest, theDoneViewLearnsWhetherTheResultReachedTheCursor)
{
    enum class Obstacle { none, noPermission, modifierHeld, noOtherWindow, keysNotSent };
    struct Case {
        const char *name;
        Obstacle obstacle;
        bool pasted;
    };
    const Case cases[] = {
        { "pasted", Obstacle::none, true },
        { "no permission", Obstacle::noPermission, false },
        { "modifier held to the last attempt", Obstacle::modifierHeld, false },
        { "the target closed and no other window in front", Obstacle::noOtherWindow, false },
        { "Control+V not sent", Obstacle::keysNotSent, false },
    };
    AppState &appState = openWithKey();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keys.available = c.obstacle != Obstacle::noPermission;
        keys.sends = c.obstacle != Obstacle::keysNotSent;
        modifiers.held = c.obstacle == Obstacle::modifierHeld ? Qt::ControlModifier : Qt::NoModifier;
        editor = windows.open(7, 700, QStringLiteral("editor"));
        windows.front = editor;
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        if (c.obstacle == Obstacle::noOtherWindow)
            windows.close(editor.windowId);
        QSignalSpy changes(&appState, &AppState::activeResultPastedChanged);
        active()->stop();
        active()->finish(QStringLiteral("Ergebnis"));
        advance(1.0);
        ASSERT_NE(active(), nullptr) << "still shown until the clean-up";
        EXPECT_EQ(appState.activeResultPasted(), c.pasted);
        EXPECT_EQ(changes.size(), c.pasted ? 1 : 0);
        advance(0.1);
        EXPECT_EQ(active(), nullptr);
    }
}

TEST_F(RetryAndPasteOutcomeTest, aNewRunForgetsThePasteOfThePreviousOne)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->finish(QStringLiteral("eins"));
    advance(0.1);
    ASSERT_TRUE(appState.activeResultPasted());
    appState.startWorkflow(WorkflowType::summarize, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_FALSE(appState.activeResultPasted());
}
