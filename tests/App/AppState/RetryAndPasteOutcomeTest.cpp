/*
 * Plays failed, retried and finished runs through the application state with fake workflows, keys
 * and windows, and checks what is shown, pasted, kept and deleted. A test starts a run, stops it
 * and then ends it by hand through the fake, with success, failure or a failure that keeps the
 * recording. Time moves on only by advance(), so paste attempts, clean-up and status resets can be
 * checked one after the other. The kept recording is the state that most tests share: it is
 * offered, handed to a new run, and then either comes back or is deleted together with its file.
 * The tables reuse one application state for all their cases, so each round has to leave no run or
 * recording that disturbs the next.
 */
#include "AppStateFixture.h"

#include <QSignalSpy>

// The retry of a failed run and what the done view learns about the paste of a result.

class RetryAndPasteOutcomeTest : public AppStateTest {
protected:
    // Stores the key before the state is opened, so the runs start with a key in place.
    AppState &openWithKey()
    {
        storeKey(QStringLiteral("sk-proj-abcdef"));
        return open();
    }
};

// A retry is a new workflow object that records again, not the failed one revived. The state has
// to follow the new object's phases and ignore what is left over from the old one.
TEST_F(RetryAndPasteOutcomeTest, retryStartsAFreshRunOfTheSameTypeThatTheStateFollows)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::emojiText, WorkflowLaunchSource::manual);
    FakeWorkflow *failed = active();
    failed->stop();
    failed->fail(QStringLiteral("Keine Verbindung."));
    ASSERT_EQ(appState.menuBarStatus(), MenuBarStatus::error(WorkflowType::emojiText));

    appState.retryActiveWorkflow();
    // The first entry is the failed run, the second the retry.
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
    // One entry for two runs: the failed one left nothing in the history.
    EXPECT_EQ(appState.historyService()->count(), 1);
}

TEST_F(RetryAndPasteOutcomeTest, retryWithAMicrophoneThatFailsShowsTheRecordersMessage)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
    active()->fail(QStringLiteral("Keine Aufnahme erkannt."));
    // Set after the first run has started, so that it is the retry that meets the broken recorder.
    // The new run then stands in the error phase at once, and the page stays on it so that the
    // message can be read.
    launcher->recorderError = QStringLiteral("Aufnahme konnte nicht gestartet werden: kein Gerät");
    appState.retryActiveWorkflow();
    ASSERT_NE(active(), nullptr);
    EXPECT_EQ(active()->phase(), WorkflowPhase::error(*launcher->recorderError));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
}

// Without a run there is no type to repeat, so no workflow is made and the page does not change.
TEST_F(RetryAndPasteOutcomeTest, retryWithoutAnActiveRunDoesNothing)
{
    AppState &appState = openWithKey();
    appState.retryActiveWorkflow();
    EXPECT_TRUE(launcher->made.empty());
    EXPECT_EQ(appState.page(), PopoverPage::main);
}

// Puts one obstacle at a time in the way of the paste. In each of these cases the result itself is
// finished; what differs is whether the view may claim that it reached the cursor.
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
        // These three lines turn the obstacle into the behaviour of the fakes. They set both
        // directions for each case, so nothing carries over: after "no permission", for example,
        // the next case has available back at true.
        keys.available = c.obstacle != Obstacle::noPermission;
        keys.sends = c.obstacle != Obstacle::keysNotSent;
        modifiers.held = c.obstacle == Obstacle::modifierHeld ? Qt::ControlModifier : Qt::NoModifier;
        // Opened anew in every round because one case closes this window and a later one needs it
        // again.
        editor = windows.open(7, 700, QStringLiteral("editor"));
        windows.front = editor;
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        // Closed after the start, when the run has already begun with this window in front, and
        // with no other one to fall back on.
        if (c.obstacle == Obstacle::noOtherWindow)
            windows.close(editor.windowId);
        // Created after the start, since a new run clears the previous paste result and that
        // change must not be counted here.
        QSignalSpy changes(&appState, &AppState::activeResultPastedChanged);
        active()->stop();
        active()->finish(QStringLiteral("Ergebnis"));
        // Long enough for the last paste attempt to be made or given up, yet short of the
        // clean-up. The further 0.1 below crosses that point: the run is there at 1.0 and gone at
        // 1.1.
        advance(1.0);
        ASSERT_NE(active(), nullptr) << "still shown until the clean-up";
        EXPECT_EQ(appState.activeResultPasted(), c.pasted);
        // The value starts as false, so a paste that fails changes nothing and sends no signal.
        EXPECT_EQ(changes.size(), c.pasted ? 1 : 0);
        advance(0.1);
        EXPECT_EQ(active(), nullptr);
    }
}

// Checks two moments: what is known while the popover closes, and what came of it afterwards. They
// differ for the held modifier, where the paste is still expected at closing but never happens.
TEST_F(RetryAndPasteOutcomeTest, thePopoverClosingForThePasteKnowsWhetherControlVFollows)
{
    struct Case {
        const char *name;
        bool permission;
        bool target;
        QString untargetedReason;
        Qt::KeyboardModifiers held;
        // Whether the paste is still expected at the moment the popover closes.
        bool followsAtClose;
        // Whether the text had been pasted in the end. It can be true only where followsAtClose is
        // true as well.
        bool pasted;
    };
    const Case cases[] = {
        { "the program of the popover is the target", true, true, {}, Qt::NoModifier, true, true },
        { "no permission", false, true, {}, Qt::NoModifier, false, false },
        { "no target the keys reach", true, false, QStringLiteral("Nur X11-Programme."), Qt::NoModifier,
            false, false },
        // Sent for, then given up.
        { "a modifier held to the last attempt", true, true, {}, Qt::ControlModifier, true, false },
    };
    AppState &appState = openWithKey();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keys.available = c.permission;
        keys.untargetedReason = c.untargetedReason;
        modifiers.held = c.held;
        // The window in front is set before the popover is prepared, because the popover's own
        // appearance would otherwise decide what counts as the target.
        windows.front = editor;
        if (!c.target)
            windows.front.reset();
        appState.prepareForPopoverPresentation();
        appState.setPopoverShown(true);
        // Optional so that "closed without a paste to follow" can be told from "never asked to
        // close", which a plain false would hide.
        std::optional<bool> followsAtClose;
        // Reads the value inside the signal, as a listener would. Asking after finish() has
        // returned would miss the state at the moment of closing.
        const auto closing = QObject::connect(&appState, &AppState::dismissPopover, [&] {
            followsAtClose = appState.activeResultBeingPasted();
            appState.setPopoverShown(false);
        });
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
        active()->stop();
        active()->finish(QStringLiteral("Ergebnis"));
        // The lambda refers to a variable of this round. Left connected, it would write to a dead
        // variable when the popover closes in the next one.
        QObject::disconnect(closing);
        ASSERT_TRUE(followsAtClose.has_value()) << "the popover closes for the paste";
        EXPECT_EQ(*followsAtClose, c.followsAtClose);
        advance(1.0);
        ASSERT_NE(active(), nullptr);
        EXPECT_FALSE(appState.activeResultBeingPasted()) << "done or given up";
        EXPECT_EQ(appState.activeResultPasted(), c.pasted);
        // This run was started by hand and is still active after the wait, so it is cleared before
        // the next case starts its own.
        appState.resetCurrentWorkflow();
    }
}

TEST_F(RetryAndPasteOutcomeTest, aNewRunForgetsThePasteOfThePreviousOne)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->finish(QStringLiteral("eins"));
    // With nothing in the way, the first attempt is enough, and the run is still active when the
    // next one replaces it.
    advance(0.1);
    ASSERT_TRUE(appState.activeResultPasted());
    appState.startWorkflow(WorkflowType::summarize, WorkflowLaunchSource::hotkeyBackground);
    // Checked right after the start: otherwise the new run would open with the success of the old
    // one on display.
    EXPECT_FALSE(appState.activeResultPasted());
}

// A refused key makes a kept recording wait. It blocks both ways of retrying, survives a reload of
// the key, and ends when a key is saved.
TEST_F(RetryAndPasteOutcomeTest, aRecordingWhoseKeyWasRefusedWaitsUntilAKeyIsSaved)
{
    struct Case {
        const char *name;
        QString savedKey;
    };
    const Case cases[] = {
        { "a new key", QStringLiteral("sk-proj-new-0123456789") },
        // The key may have been refused for its account, which the user has put right since.
        { "the same key saved again", QStringLiteral("sk-proj-abcdef") },
    };
    AppState &appState = openWithKey();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that the counts of 1 and 2 below hold for every case, not just the first.
        launcher->made.clear();
        const QString recording = dataFolder() + QStringLiteral("/refused.m4a");
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // fake never reads it; what counts is that it exists.
        ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
        const QString refused = QStringLiteral("OpenAI-Fehler: Incorrect API key provided");
        QSignalSpy changes(&appState, &AppState::keptRecordingChanged);
        appState.startWorkflow(WorkflowType::summarize, WorkflowLaunchSource::hotkeyBackground);
        active()->stop();
        // The last argument marks the failure as one of the key. Left out, as in the tests further
        // down, the recording can be sent again at once.
        active()->failKeepingRecording(refused, recording, true);
        ASSERT_TRUE(appState.hasKeptRecording());
        EXPECT_EQ(appState.keptRecordingWorkflowType(), QStringLiteral("summarize"));
        EXPECT_EQ(appState.keptRecordingReason(), refused);
        EXPECT_TRUE(appState.keptRecordingWaitsForKey());
        EXPECT_EQ(changes.size(), 1);

        // Sent with the refused key it would only fail again: no way starts it, and the key read
        // again unchanged cures nothing.
        appState.retryKeptRecording();
        appState.retryKeptRecordingInBackground();
        // The one run is the failed original, so neither call made a new one.
        EXPECT_EQ(launcher->made.size(), 1u);
        appState.reloadAPIKey();
        // The key is read on a worker. Joining it and then processing the events makes sure that
        // its answer has reached the state before the check; otherwise the check could pass merely
        // by being early.
        joinWorkers();
        QCoreApplication::processEvents();
        EXPECT_TRUE(appState.keptRecordingWaitsForKey());

        ASSERT_EQ(saveKey(c.savedKey), AppState::APIKeyStoreResult::stored);
        EXPECT_FALSE(appState.keptRecordingWaitsForKey());
        EXPECT_TRUE(appState.hasKeptRecording());
        // The first signal came with the keeping of the recording, the second with the end of the
        // waiting. The attempts and the reload in between sent none.
        EXPECT_EQ(changes.size(), 2);

        // "Nochmal versuchen" on the main page: a run from the popover sends that recording.
        appState.retryKeptRecording();
        ASSERT_EQ(launcher->made.size(), 2u);
        // A run that sends a file is given that file instead of recording, which the fake notes in
        // processed.
        ASSERT_TRUE(active()->processed);
        EXPECT_EQ(active()->processed->path, recording);
        EXPECT_EQ(active()->type(), WorkflowType::summarize);
        EXPECT_EQ(appState.page(), PopoverPage::workflow);
        EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::processing(WorkflowType::summarize));
        EXPECT_FALSE(appState.hasKeptRecording()) << "the recording is the new run's";
        active()->finish(QStringLiteral("Kurz gesagt."));
        appState.resetCurrentWorkflow();
    }
}

// The workflow page's retry and the kept recording's retry are different actions. While the key is
// missing its approval, the page's retry records something new and leaves the kept file where it
// is.
TEST_F(RetryAndPasteOutcomeTest, theWorkflowPagesRetryRecordsAnewWhileTheKeptRecordingWaitsForAKey)
{
    AppState &appState = openWithKey();
    const QString recording = dataFolder() + QStringLiteral("/refused.m4a");
    ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
    active()->stop();
    active()->failKeepingRecording(QStringLiteral("OpenAI-Fehler: Status 401"), recording, true);
    appState.retryActiveWorkflow();
    ASSERT_EQ(launcher->made.size(), 2u);
    EXPECT_TRUE(active()->recording);
    EXPECT_FALSE(active()->processed);
    EXPECT_TRUE(appState.keptRecordingWaitsForKey());
    EXPECT_TRUE(QFile::exists(recording));
}

// Dropping clears everything at once: the offer, the reason, the file and the possibility of a
// retry.
TEST_F(RetryAndPasteOutcomeTest, droppingTheKeptRecordingDeletesIt)
{
    AppState &appState = openWithKey();
    const QString recording = dataFolder() + QStringLiteral("/kept.m4a");
    ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
    appState.startWorkflow(WorkflowType::translate, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), recording);
    ASSERT_TRUE(appState.hasKeptRecording());
    // An error of the network has nothing to do with the key, so nothing has to be saved before
    // another try.
    EXPECT_FALSE(appState.keptRecordingWaitsForKey());

    QSignalSpy changes(&appState, &AppState::keptRecordingChanged);
    appState.discardKeptRecording();
    EXPECT_FALSE(appState.hasKeptRecording());
    EXPECT_FALSE(QFile::exists(recording));
    // The spy was created after the failure, so this single signal belongs to the dropping.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(appState.keptRecordingReason().isEmpty());
    appState.retryKeptRecording();
    // The count still stands at the original run, although a retry was asked for.
    EXPECT_EQ(launcher->made.size(), 1u) << "nothing left to send";
}

// Goes through the ways in which a retry can end. The recording comes back when the try ends
// before its work is done, and goes once it was transcribed, failed for good or was replaced by a
// newer one.
TEST_F(RetryAndPasteOutcomeTest, aKeptRecordingStaysKeptUntilItIsSentOrDropped)
{
    // cancelled goes through cancelActiveWorkflow(), givenUp through resetCurrentWorkflow(). Both
    // are tried before and during the rewrite, because the answer changes there.
    enum class End {
        cancelled,
        givenUp,
        fromTheNotificationCancelled,
        sent,
        failedForGood,
        failsAgain,
        cancelledAfterANewerFailure,
        cancelledInTheRewrite,
        givenUpInTheRewrite
    };
    struct Case {
        const char *name;
        End end;
        // Speaks of the first recording alone. After a newer failure it is false although the
        // state does keep a recording, namely the other one.
        bool stillKept;
    };
    const Case cases[] = {
        { "the try cancelled with Escape", End::cancelled, true },
        { "the try given up from the popover", End::givenUp, true },
        { "the notification's try cancelled", End::fromTheNotificationCancelled, true },
        { "sent", End::sent, false },
        { "failed for good", End::failedForGood, false },
        { "fails again", End::failsAgain, true },
        // Only the newest failure's recording is kept.
        { "cancelled after a newer failure was kept", End::cancelledAfterANewerFailure, false },
        // Transcribed, it has done its work: another try would upload it, and be paid for, again.
        { "cancelled with Escape during the rewrite", End::cancelledInTheRewrite, false },
        { "given up from the popover during the rewrite", End::givenUpInTheRewrite, false },
    };
    AppState &appState = openWithKey();
    const QString reason = QStringLiteral("Netzwerkfehler: Zeitüberschreitung");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appState.discardKeptRecording();
        const QString recording = dataFolder() + QStringLiteral("/kept.m4a");
        const QString newer = dataFolder() + QStringLiteral("/newer.m4a");
        // Both files are created anew in each round, as a case may have deleted either of them.
        for (const QString &path : { recording, newer })
            ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
        appState.startWorkflow(WorkflowType::summarize, WorkflowLaunchSource::hotkeyBackground);
        active()->stop();
        active()->failKeepingRecording(reason, recording);
        ASSERT_TRUE(appState.hasKeptRecording());

        FakeWorkflow *newerRun = nullptr;
        // The newer dictation has to be started before the retry. The retry then becomes the
        // active run that can be cancelled, while this one waits in the background to fail.
        if (c.end == End::cancelledAfterANewerFailure) {
            appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
            newerRun = active();
            newerRun->stop();
        }
        if (c.end == End::fromTheNotificationCancelled)
            appState.retryKeptRecordingInBackground();
        else
            appState.retryKeptRecording();
        FakeWorkflow *sending = active();
        ASSERT_NE(sending, nullptr);
        ASSERT_TRUE(sending->processed);
        EXPECT_EQ(sending->processed->path, recording);
        // The offer is withdrawn as soon as the file is handed over; a second press would
        // otherwise upload the same recording twice.
        EXPECT_FALSE(appState.hasKeptRecording()) << "no second try while it is sent";

        QSignalSpy told(&appState, &AppState::cancelledRewriteKeptTranscript);
        // The state is shared by the cases and earlier ones have added entries, so the check below
        // compares with this count instead of a fixed number.
        const int historyBefore = appState.historyService()->count();
        switch (c.end) {
        case End::cancelled:
        case End::fromTheNotificationCancelled:
            appState.cancelActiveWorkflow();
            break;
        case End::givenUp:
            appState.resetCurrentWorkflow();
            break;
        case End::sent:
            sending->finish(QStringLiteral("Kurz gesagt."));
            break;
        case End::failedForGood:
            sending->fail(QStringLiteral("Keine Aufnahme erkannt."));
            break;
        case End::failsAgain:
            sending->failKeepingRecording(reason, recording);
            break;
        case End::cancelledAfterANewerFailure:
            // The newer recording takes the free place first. When the older try is cancelled
            // afterwards, its file finds the place taken and is deleted instead of coming back.
            newerRun->failKeepingRecording(QStringLiteral("OpenAI-Fehler: Status 503"), newer);
            appState.cancelActiveWorkflow();
            break;
        case End::cancelledInTheRewrite:
        case End::givenUpInTheRewrite:
            // Gives the run a finished transcription whose rewrite is still going on. The case's
            // name serves as text, so the history entry can be matched to this very case.
            sending->transcriptInRewrite = QString::fromLatin1(c.name);
            if (c.end == End::cancelledInTheRewrite)
                appState.cancelActiveWorkflow();
            else
                appState.resetCurrentWorkflow();
            break;
        }
        const bool inTheRewrite = c.end == End::cancelledInTheRewrite || c.end == End::givenUpInTheRewrite;
        EXPECT_EQ(told.size(), inTheRewrite ? 1 : 0) << "told once that the transcription is in the history";
        if (inTheRewrite) {
            ASSERT_EQ(appState.historyService()->count(), historyBefore + 1);
            // The newest entry comes first, so this is the transcription that was saved on
            // cancelling.
            EXPECT_EQ(appState.historyService()->entries().first().text, QString::fromLatin1(c.name));
        }
        EXPECT_EQ(QFile::exists(recording), c.stillKept);
        // Traced for the newer failure: stillKept is false, so the first file must be gone, yet
        // the state keeps a recording because newer.m4a took its place. For "sent" both sides are
        // false.
        EXPECT_EQ(appState.hasKeptRecording(), c.stillKept || c.end == End::cancelledAfterANewerFailure);
        EXPECT_FALSE(appState.keptRecordingBeingSent());
        if (c.stillKept) {
            // With its card, and sent again from there.
            EXPECT_EQ(appState.keptRecordingWorkflowType(), QStringLiteral("summarize"));
            EXPECT_EQ(appState.keptRecordingReason(), reason);
            EXPECT_FALSE(appState.keptRecordingWaitsForKey());
            // Clears whatever run is left, so that the run found after the retry is certain to be
            // the new one.
            appState.resetCurrentWorkflow();
            appState.retryKeptRecording();
            ASSERT_NE(active(), nullptr);
            ASSERT_TRUE(active()->processed);
            EXPECT_EQ(active()->processed->path, recording);
            active()->finish(QStringLiteral("Doch noch."));
            EXPECT_FALSE(QFile::exists(recording)) << "sent, it goes";
            EXPECT_FALSE(appState.hasKeptRecording());
        }
        appState.resetCurrentWorkflow();
        QFile::remove(newer);
    }
}

// Quitting must also reach a recording that is in the hands of a run in the background. At that
// moment it is neither offered on the card nor part of the active run.
TEST_F(RetryAndPasteOutcomeTest, beendenDuringATryTakesTheKeptRecordingWithIt)
{
    AppState &appState = openWithKey();
    const QString recording = dataFolder() + QStringLiteral("/kept.m4a");
    ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
    appState.startWorkflow(WorkflowType::translate, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), recording);
    appState.retryKeptRecording();
    // A dictation after it leaves the try to go on in the background.
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    appState.quitApplication();
    EXPECT_FALSE(QFile::exists(recording));
}

// While a try is under way, the state has to tell "can be sent" from "is being sent". The card
// needs the second to stay visible when another dictation becomes the active run.
TEST_F(RetryAndPasteOutcomeTest, theCardOfARecordingBeingSentStaysWhileANewerDictationRuns)
{
    enum class End { sent, failsAgain };
    struct Case {
        const char *name;
        End end;
    };
    const Case cases[] = {
        { "sent", End::sent },
        { "fails again", End::failsAgain },
    };
    AppState &appState = openWithKey();
    const QString reason = QStringLiteral("Netzwerkfehler: Zeitüberschreitung");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appState.discardKeptRecording();
        const QString recording = dataFolder() + QStringLiteral("/kept.m4a");
        ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
        appState.startWorkflow(WorkflowType::translate, WorkflowLaunchSource::hotkeyBackground);
        active()->stop();
        active()->failKeepingRecording(reason, recording);
        ASSERT_TRUE(appState.hasKeptRecording());
        EXPECT_FALSE(appState.keptRecordingBeingSent());

        QSignalSpy changes(&appState, &AppState::keptRecordingChanged);
        appState.retryKeptRecordingInBackground();
        // Remembered because active() will mean the newer dictation from the next start on, and
        // the try still has to be ended by hand.
        FakeWorkflow *sending = active();
        EXPECT_TRUE(appState.keptRecordingBeingSent());
        // A new dictation while the upload is under way: the try goes on behind it, and its card
        // stays, saying that it is being sent.
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        ASSERT_NE(active(), sending);
        // The two flags exclude each other here: the recording is not on offer, but it is being
        // sent, and its type and reason can still be read for the card.
        EXPECT_FALSE(appState.hasKeptRecording()) << "no second try while it is sent";
        EXPECT_TRUE(appState.keptRecordingBeingSent());
        EXPECT_EQ(appState.keptRecordingWorkflowType(), QStringLiteral("translate"));
        EXPECT_EQ(appState.keptRecordingReason(), reason);
        EXPECT_EQ(appState.page(), PopoverPage::main);

        // Drops the signals from the start of the try, so that those counted below come from its
        // end.
        changes.clear();
        if (c.end == End::sent)
            sending->finish(QStringLiteral("Übersetzt."));
        else
            sending->failKeepingRecording(reason, recording);
        EXPECT_FALSE(appState.keptRecordingBeingSent());
        EXPECT_FALSE(changes.isEmpty()) << "the card learns that the try is over";
        // Sent, the recording is gone with its file and its type reads empty. Failed again, all
        // three are back, and the card can offer another try.
        EXPECT_EQ(appState.hasKeptRecording(), c.end == End::failsAgain);
        EXPECT_EQ(QFile::exists(recording), c.end == End::failsAgain);
        EXPECT_EQ(appState.keptRecordingWorkflowType(),
            c.end == End::failsAgain ? QStringLiteral("translate") : QString());
        // The active run is the newer dictation, which was never stopped. It is reset so that the
        // next case does not start with it still recording.
        active()->reset();
    }
}
