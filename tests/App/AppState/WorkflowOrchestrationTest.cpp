/*
 * Drives AppState through whole runs, with fakes in place of the workflow launcher, the windows,
 * the clipboard and the paste keys, and with time moved by hand through advance(). A test sets up
 * key and model, opens the app and starts a workflow; the fake run then does nothing until the
 * test stops, finishes or fails it. What follows is read from the page, the menu bar status, the
 * history and the fakes. Pastes, clean-ups and the end of an error status are due only after a
 * wait, so the steps of advance() decide which of them have happened.
 */
#include "AppStateFixture.h"

#include "Services/PasteService.h"

#include <QSignalSpy>

namespace {

using T = WorkflowType;
using S = MenuBarStatus;

// Collects the lines of the program's log while alive.
class LogCapture {
public:
    LogCapture()
    {
        // The list is static and outlives each capture, so the lines of an earlier one have to go.
        s_lines.clear();
        // Qt takes a plain function pointer here. The lambda therefore cannot capture the object
        // and writes to the static list instead.
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                // Wrapping the category in a QByteArray compares the text, not the pointers.
                // Messages of other categories are dropped while the capture lives; they are not
                // passed on to the previous handler.
                if (QByteArray(context.category) == "app.dictane.mac")
                    s_lines.append(message);
            });
    }
    // Without this the lambda would stay installed and go on collecting during later tests.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    const QStringList &lines() const { return s_lines; }

private:
    // Shared by all captures, so only one may be alive at a time: a second would empty the list of
    // the first.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

// Adds to the base fixture a record of the status changes, so that a test can check their order
// and not just the last one.
class OrchestrationTest : public AppStateTest {
protected:
    // Stores the key before opening the app. The callback is set after opening, so statuses holds
    // only what changed from then on.
    AppState &openWithKey()
    {
        storeKey(QStringLiteral("sk-proj-abcdef"));
        AppState &appState = open();
        appState.onMenuBarStatusChange = [this](const MenuBarStatus &status) { statuses.push_back(status); };
        return appState;
    }

    std::vector<MenuBarStatus> statuses;
};

TEST_F(OrchestrationTest, availabilityInEveryMode)
{
    struct Case {
        const char *name;
        bool key;
        bool model;
        bool secure;
        bool localLLM;
        std::vector<bool> available; // transcription, local transcription, the five rewriting ones
    };
    // Without secure mode the key decides about transcription and rewriting, and the model about
    // local transcription; an enabled local LLM does not replace the key, as "model only" shows.
    // In secure mode the key no longer counts: both transcriptions need the model, and rewriting
    // needs the model and the local LLM. The last row has key and local LLM but no model, and
    // nothing is available.
    const Case cases[] = {
        { "nothing", false, false, false, false, { 0, 0, 0 } },
        { "key only", true, false, false, true, { 1, 0, 1 } },
        { "model only", false, true, false, true, { 0, 1, 0 } },
        { "secure, model, no local LLM", true, true, true, false, { 1, 1, 0 } },
        { "secure, model, local LLM", false, true, true, true, { 1, 1, 1 } },
        { "secure, local LLM, no model", true, false, true, true, { 0, 0, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so a key stored for the row before has to be removed
        // explicitly.
        if (c.key)
            storeKey(QStringLiteral("sk-proj-abcdef"));
        else
            KeychainService::remove(KeychainKey::openAIAPIKey);
        if (c.model)
            installModel(small);
        AppState &appState = open();
        // Both flags are set in every row, so nothing carries over from the settings of the row
        // before.
        changeAppSettings([&](AppSettings &s) {
            s.secureLocalModeEnabled = c.secure;
            s.localLLMEnabled = c.localLLM;
        });
        EXPECT_EQ(appState.isWorkflowAvailable(T::transcription), c.available[0]);
        EXPECT_EQ(appState.isWorkflowAvailable(T::localTranscription), c.available[1]);
        for (T type : { T::textImprover, T::dampfAblassen, T::emojiText, T::summarize, T::translate })
            EXPECT_EQ(appState.isWorkflowAvailable(type), c.available[2]) << rawValue(type).toStdString();
        // The models lie beside the settings file. Without this the model of the fifth row would
        // still be there in the last one, which expects none.
        QDir(QFileInfo(settingsPath()).path() + QStringLiteral("/models")).removeRecursively();
    }
}

TEST_F(OrchestrationTest, aRefusedStartChangesNothingButThePageOfAPopoverStart)
{
    installModel(small);
    AppState &appState = openWithKey();
    // With a model but no local LLM, secure mode allows transcription and refuses rewriting, so
    // summarize is refused below and transcription is not.
    changeAppSettings([](AppSettings &s) { s.secureLocalModeEnabled = true; });
    LogCapture log;
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::hotkeyBackground);
    // A refused hotkey start must not move the page; only the manual start below leads to the
    // settings.
    EXPECT_EQ(appState.page(), PopoverPage::main);
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::manual);
    EXPECT_EQ(appState.page(), PopoverPage::settings);
    EXPECT_TRUE(launcher->made.empty());
    EXPECT_TRUE(statuses.empty());
    // Each refused start logs two lines, its parameters and the refusal, and there were two such
    // starts.
    ASSERT_EQ(log.lines().size(), 4);
    EXPECT_EQ(log.lines()[0],
        QStringLiteral("startWorkflow type=summarize source=hotkeyBackground available=false "
                       "localMode=true localLLM=false"));
    EXPECT_EQ(log.lines()[1], QStringLiteral("startWorkflow BLOCKED \u2014 workflow not available"));

    // A refused start leaves a running one alone.
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::manual);
    // The transcription is still in the slot and was not stopped: availability is checked before
    // the running workflow is touched.
    EXPECT_EQ(active(), workflow(0));
    EXPECT_EQ(workflow(0)->stops, 0);
}

TEST_F(OrchestrationTest, buildsEachWorkflowWithTheSettingsOfItsStart)
{
    installModel(small);
    AppState &appState = openWithKey();
    TextImprovementSettings improve;
    improve.customTerms = { QStringLiteral("Dictane") };
    appState.setTextImprovementSettings(improve);
    appState.setTranscriptionSettings({ QStringLiteral("en") });
    changeAppSettings([](AppSettings &s) { s.localLLMEnabled = true; });

    // Each start replaces the run before it, but the launcher keeps all four for the comparison
    // below.
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::manual);
    appState.startWorkflow(T::localTranscription, WorkflowLaunchSource::manual);
    // Changed between the second and the third start, so the first two runs must keep the old
    // backends and the last two must have the new ones.
    changeAppSettings([](AppSettings &s) {
        s.secureLocalModeEnabled = true;
        s.localLLMModel = QStringLiteral("llama3:8b");
    });
    appState.startWorkflow(T::translate, WorkflowLaunchSource::manual);
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);

    struct Expected {
        T type;
        TranscriptionBackend backend;
        LLMBackend llm;
    };
    // Summarize goes to OpenAI although the local LLM is enabled, because secure mode is still off
    // at its start. Local transcription is local even then. Once secure mode is on, an ordinary
    // transcription becomes local too, and the LLM is Ollama with the model name set just before.
    const Expected expected[] = {
        { T::summarize, TranscriptionBackend::remote, LLMBackend::openAI() },
        { T::localTranscription, TranscriptionBackend::local, LLMBackend::openAI() },
        { T::translate, TranscriptionBackend::local, LLMBackend::ollama(QStringLiteral("llama3:8b")) },
        { T::transcription, TranscriptionBackend::local, LLMBackend::ollama(QStringLiteral("llama3:8b")) },
    };
    ASSERT_EQ(launcher->made.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The replaced runs have not delivered a result yet, so they are still alive and can be
        // inspected.
        const WorkflowSetup &setup = workflow(i)->setup;
        SCOPED_TRACE(rawValue(expected[i].type).toStdString());
        EXPECT_EQ(workflow(i)->type(), expected[i].type);
        EXPECT_EQ(setup.transcriptionBackend, expected[i].backend);
        EXPECT_EQ(setup.llmBackend, expected[i].llm);
        EXPECT_EQ(setup.customTerms, QStringList { QStringLiteral("Dictane") });
        EXPECT_EQ(setup.language, QStringLiteral("en"));
        EXPECT_EQ(setup.localModelName, small);
    }
}

TEST_F(OrchestrationTest, aHotkeyRunPastesIntoTheProgramInFrontAndIsCleanedUp)
{
    AppState &appState = openWithKey();
    QSignalSpy dismissed(&appState, &AppState::dismissPopover);
    // Any page but main would do; it makes the return to main at the start visible. The settings
    // page set further down does the same for the finish.
    appState.setPage(PopoverPage::history);
    appState.startWorkflow(T::textImprover, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_EQ(appState.page(), PopoverPage::main);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::textImprover));

    // The user switches away while speaking; the paste goes back to the program of the hotkey.
    windows.front = windows.open(8, 800, QStringLiteral("terminal"));
    FakeWorkflow *run = active();
    run->stop();
    EXPECT_EQ(appState.menuBarStatus(), S::processing(T::textImprover));
    appState.setPage(PopoverPage::settings);
    run->finish(QStringLiteral("Schöne Grüße"));
    EXPECT_EQ(appState.menuBarStatus(), S::success(T::textImprover));
    EXPECT_EQ(appState.page(), PopoverPage::main);
    ASSERT_EQ(appState.historyService()->count(), 1);
    EXPECT_EQ(appState.historyService()->entries().first().workflowType, T::textImprover);
    EXPECT_EQ(clipboard.writes, QStringList { QStringLiteral("Schöne Grüße") });
    // A hotkey run has no popover to close, so nothing asks for that.
    EXPECT_EQ(dismissed.count(), 0);
    // The text is on the clipboard at once, but the paste is due 0.1 s later, after the window of
    // the hotkey was activated again.
    advance(0.1);
    EXPECT_EQ(windows.activations, std::vector<quint64> { editor.windowId });
    EXPECT_EQ(keys.pastes, 1);

    // 0.1 + 0.9 is 1.0 s after the finish, and the run is still in the slot. Another 0.05 s brings
    // the clean-up, which resets the run and sets the status to idle.
    advance(0.9);
    EXPECT_EQ(appState.activeWorkflow(), run);
    advance(0.05);
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(run->resets, 1);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());
    const std::vector<S> expected { S::recording(T::textImprover), S::processing(T::textImprover),
        S::success(T::textImprover), S::idle() };
    EXPECT_EQ(statuses, expected);
}

TEST_F(OrchestrationTest, aPopoverRunPastesIntoTheProgramOfThePopoverAndClosesIt)
{
    AppState &appState = openWithKey();
    QSignalSpy dismissed(&appState, &AppState::dismissPopover);
    // Called while the editor is still in front; this is where the paste target of a popover run
    // is noted.
    appState.prepareForPopoverPresentation();
    // Nothing in this test answers dismissPopover, so the popover counts as shown to the end.
    appState.setPopoverShown(true);
    // With no program in front at the start, the paste can only go to the one noted before.
    windows.front.reset();
    appState.startWorkflow(QStringLiteral("emojiText"));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
    active()->stop();
    active()->finish(QStringLiteral("Hi"));
    // The popover is asked to close as soon as the result is there, before the paste that is due
    // 0.1 s later.
    EXPECT_EQ(dismissed.count(), 1);
    advance(0.1);
    EXPECT_EQ(keys.pastes, 1);
    EXPECT_EQ(windows.activations, std::vector<quint64> { editor.windowId });

    // The popover stays open: the clean-up leaves its page alone.
    advance(1.0);
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
}

TEST_F(OrchestrationTest, aReplacedRunDeliversItsResultToTheHistoryOnly)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    FakeWorkflow *first = active();
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::hotkeyBackground);
    FakeWorkflow *second = active();
    EXPECT_NE(first, second);
    // Replacing a recording run stops it, which sends its recording on to processing instead of
    // throwing it away.
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::summarize));

    // Begins after both starts, so the list holds nothing but what the late result logs.
    LogCapture log;
    first->finish(QStringLiteral("Äpfel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::summarize));
    EXPECT_EQ(appState.activeWorkflow(), second);
    EXPECT_EQ(appState.historyService()->count(), 1);
    EXPECT_TRUE(clipboard.writes.isEmpty());
    // Well past the paste delay and the clean-up, so a paste that was merely late would show here.
    advance(2.0);
    EXPECT_EQ(keys.pastes, 0);
    // The length counts characters, not bytes: "Äpfel" has five characters but six bytes in UTF-8.
    // The log names the length and not the text.
    EXPECT_EQ(log.lines(), QStringList { QStringLiteral("OUTPUT type=transcription len=5 current=false") });

    // Its late phases change nothing either.
    first->fail(QStringLiteral("zu spät"));
    first->reset();
    EXPECT_EQ(appState.activeWorkflow(), second);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::summarize));
}

TEST_F(OrchestrationTest, aReplacedRunStaysAliveUntilItsResultIsIn)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    // Carries out pending deleteLater() calls now. The two replaced runs must survive this, since
    // neither has a result yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(workflow(0) && workflow(1));
    workflow(0)->finish(QStringLiteral("eins"));
    workflow(1)->fail(QStringLiteral("Netzwerkfehler"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // workflow() gives null once the object is deleted, so these checks see the deletion itself.
    // Success and failure both release a replaced run.
    EXPECT_FALSE(workflow(0));
    EXPECT_FALSE(workflow(1));
    EXPECT_TRUE(workflow(2));
    // Only the finished run left an entry; the failed one adds nothing.
    EXPECT_EQ(appState.historyService()->count(), 1);
}

TEST_F(OrchestrationTest, aFailedHotkeyRunIsDroppedAndItsErrorShowsForAMoment)
{
    AppState &appState = openWithKey();
    LogCapture log;
    appState.startWorkflow(T::dampfAblassen, WorkflowLaunchSource::hotkeyBackground);
    FakeWorkflow *run = active();
    run->stop();
    // OpenAI quotes part of a wrong key in its message: the log gets the kind only.
    run->fail(QStringLiteral("OpenAI-Fehler: Incorrect API key provided: sk-proj-ab****cdef"),
        QStringLiteral("transcription.apiError"));
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(appState.menuBarStatus(), S::error(T::dampfAblassen));
    // A failed hotkey run is dropped without a reset, unlike a finished one, which its clean-up
    // resets.
    EXPECT_EQ(run->resets, 0);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("WORKFLOW ERROR type=dampfAblassen kind=transcription.apiError")));
    EXPECT_FALSE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("sk-proj")));
    // The error shows for 1.6 s: at 1.59 s it is still there, and 0.01 s later the status is idle.
    advance(1.59);
    EXPECT_EQ(appState.menuBarStatus(), S::error(T::dampfAblassen));
    advance(0.01);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());
}

TEST_F(OrchestrationTest, aFailedPopoverRunKeepsItsErrorUntilItIsReset)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(T::translate, WorkflowLaunchSource::manual);
    FakeWorkflow *run = active();
    run->stop();
    run->fail(QStringLiteral("Netzwerkfehler"));
    // Far beyond the 1.6 s after which the error of a hotkey run ends; a popover run keeps its
    // error and its page.
    advance(5);
    EXPECT_EQ(appState.activeWorkflow(), run);
    EXPECT_EQ(appState.menuBarStatus(), S::error(T::translate));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);

    appState.resetCurrentWorkflow();
    EXPECT_EQ(run->resets, 1);
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());
    EXPECT_EQ(appState.page(), PopoverPage::main);
}

TEST_F(OrchestrationTest, aRecorderThatCannotStartFailsTheRunAtOnce)
{
    AppState &appState = openWithKey();
    const QString message = QStringLiteral("Aufnahme konnte nicht gestartet werden: kein Mikrofon");
    // The fake launcher hands this to the runs it makes, so each of them fails during its start.
    launcher->recorderError = message;
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    // There is no recording status at all: the run goes from processing straight to the error.
    const std::vector<S> expected { S::processing(T::transcription), S::error(T::transcription) };
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(appState.page(), PopoverPage::main);

    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    ASSERT_NE(active(), nullptr);
    // The manual run stays in the slot with its message, whereas the hotkey run above was dropped
    // at once.
    EXPECT_EQ(active()->phase(), WorkflowPhase::error(message));
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
    advance(1.6);
    EXPECT_EQ(appState.menuBarStatus(), S::error(T::transcription));
}

TEST_F(OrchestrationTest, aCleanUpOfAnEarlierRunLeavesANewRunAlone)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->finish(QStringLiteral("eins"));
    // Halfway to the clean-up of the first run, which is due about a second after its finish.
    advance(0.5);
    appState.startWorkflow(T::emojiText, WorkflowLaunchSource::hotkeyBackground);
    FakeWorkflow *second = active();
    // The time of the old clean-up passes here. It must see that the slot holds another run and
    // leave that one without a reset.
    advance(3);
    EXPECT_EQ(appState.activeWorkflow(), second);
    EXPECT_EQ(second->resets, 0);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::emojiText));
}

TEST_F(OrchestrationTest, anErrorStatusOfADroppedRunEndsWhenANewRunStarts)
{
    // Cancelling the pending reset only cuts its wait short: it looks at once and finds a
    // recording run, so the new status stays.
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->fail(QStringLiteral("Keine Aufnahme erkannt."));
    advance(0.5);
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    // Lets work that is due run without moving the clock, which gives the cancelled reset its
    // chance to act.
    advance(0);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::transcription));
    // Now 2.5 s after the failure, past the 1.6 s at which the old error would have ended by
    // itself.
    advance(2);
    EXPECT_EQ(appState.menuBarStatus(), S::recording(T::transcription));
}

TEST_F(OrchestrationTest, stoppingAnIdleRunEmptiesTheSlot)
{
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    active()->stop();
    // The first stop ends the recording and starts the processing; the second, given while
    // processing, ends the run without a result.
    active()->stop();
    EXPECT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());

    appState.setPage(PopoverPage::history);
    // With an empty slot there is nothing to reset, but the page still returns to main.
    appState.resetCurrentWorkflow();
    EXPECT_EQ(appState.page(), PopoverPage::main);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());
}

TEST_F(OrchestrationTest, escapeAndTheWayBackCancelWhatTheRunIsDoing)
{
    enum class Doing { recording, transcribing, rewriting };
    struct Case {
        const char *name;
        Doing doing;
        WorkflowLaunchSource source;
    };
    const Case cases[] = {
        { "recording from a hotkey", Doing::recording, WorkflowLaunchSource::hotkeyBackground },
        { "recording from the popover", Doing::recording, WorkflowLaunchSource::manual },
        { "transcribing", Doing::transcribing, WorkflowLaunchSource::manual },
        { "rewriting from a hotkey", Doing::rewriting, WorkflowLaunchSource::hotkeyBackground },
        { "rewriting from the popover", Doing::rewriting, WorkflowLaunchSource::manual },
    };
    AppState &appState = openWithKey();
    // Without a run this must do nothing, not even report idle again.
    appState.cancelActiveWorkflow();
    EXPECT_TRUE(statuses.empty()) << "nothing to cancel";

    // Both ways to cancel go through the same five cases on one AppState, ten runs in all, so each
    // run also has to leave a clean state for the next.
    for (const bool escape : { true, false }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                << c.name << (escape ? ", Escape" : ", the run's page left with \"Zurück\""));
            appState.startWorkflow(T::textImprover, c.source);
            FakeWorkflow *run = active();
            const QString transcript = QStringLiteral("Gesagt beim %1.").arg(QLatin1String(c.name));
            if (c.doing != Doing::recording)
                run->stop();
            // A transcript set on the fake is what tells a rewrite from a transcription; both are
            // otherwise stopped runs that process.
            if (c.doing == Doing::rewriting)
                run->transcriptInRewrite = transcript;
            // Drops the statuses of the start, so that the list below holds only what the cancel
            // reported.
            statuses.clear();
            // The history grows over the loop, by one entry for each cancelled rewrite, so the
            // check compares with the count before the cancel.
            const int inHistory = appState.historyService()->count();
            QSignalSpy told(&appState, &AppState::cancelledRewriteKeptTranscript);

            if (escape)
                appState.cancelActiveWorkflow();
            else
                appState.resetCurrentWorkflow();
            // A recording is discarded, never processed; processing is stopped.
            EXPECT_EQ(run->resets, c.doing == Doing::recording ? 1 : 0);
            // For a run that was processing, one stop came from the test and the second from the
            // cancel.
            EXPECT_EQ(run->stops, c.doing == Doing::recording ? 0 : 2);
            EXPECT_EQ(appState.activeWorkflow(), nullptr);
            EXPECT_EQ(statuses, std::vector { S::idle() }) << "no error mark";
            EXPECT_EQ(appState.page(), PopoverPage::main);
            // The transcript of a rewrite under way is kept as a plain transcription, and said once.
            const bool kept = c.doing == Doing::rewriting;
            ASSERT_EQ(appState.historyService()->count(), inHistory + (kept ? 1 : 0));
            EXPECT_EQ(told.size(), kept ? 1 : 0);
            if (kept) {
                EXPECT_EQ(appState.historyService()->entries().first().text, transcript);
                // The run was a text improvement, but what is kept is the unimproved transcript,
                // so the entry is filed as a transcription.
                EXPECT_EQ(appState.historyService()->entries().first().workflowType, T::transcription);
            }
            // Gives a leftover paste, clean-up or error reset time to show itself; none may follow
            // a cancel.
            advance(2);
            EXPECT_EQ(statuses, std::vector { S::idle() });
            EXPECT_EQ(keys.pastes, 0);
        }
    }
}

TEST_F(OrchestrationTest, aPasteWithoutPermissionShowsAnErrorUntilTheCleanUp)
{
    keys.available = false;
    AppState &appState = openWithKey();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->finish(QStringLiteral("Hallo"));
    EXPECT_EQ(appState.menuBarStatus(), S::error(T::transcription));
    EXPECT_FALSE(appState.accessibilityPermissionGranted());
    // The text still reaches the clipboard, so the user can paste it by hand.
    EXPECT_EQ(clipboard.writes, QStringList { QStringLiteral("Hallo") });
    // The error ends with the clean-up about 1 s after the finish, not after the 1.6 s of a failed
    // run, because this run did finish.
    advance(1.05);
    EXPECT_EQ(appState.menuBarStatus(), S::idle());
    EXPECT_EQ(keys.pastes, 0);

    // From the history page there is no run: the error names no workflow.
    appState.pasteFromPopover(QStringLiteral("alt"));
    EXPECT_EQ(appState.menuBarStatus(), S::error(std::nullopt));
}

TEST_F(OrchestrationTest, anExplicitPermissionRequestReadsTheAnswerAgainLater)
{
    keys.available = false;
    AppState &appState = openWithKey();
    QSignalSpy messages(
        &appState.accessibilityPermission(), &AccessibilityPermissionService::permissionMessage);
    appState.requestAccessibilityPermission();
    appState.requestAccessibilityPermission();
    // Each explicit request gives a message, even when the one before has just done so.
    EXPECT_EQ(messages.count(), 2);
    EXPECT_FALSE(appState.accessibilityPermissionGranted());
    // The flag does not follow the system by itself; it changes when the answer is read again. One
    // such reading falls within the next second, another within the two seconds after that, so
    // both a grant and a withdrawal are noticed.
    keys.available = true;
    advance(1.0);
    EXPECT_TRUE(appState.accessibilityPermissionGranted());
    keys.available = false;
    advance(2.0);
    EXPECT_FALSE(appState.accessibilityPermissionGranted());
}

TEST_F(OrchestrationTest, anUpdateWaitsWhileADictationRecordsOrRunsOrAnImportLoads)
{
    AppState &appState = openWithKey();
    EXPECT_FALSE(appState.isRunningWork());

    appState.startWorkflow(T::transcription, WorkflowLaunchSource::manual);
    ASSERT_TRUE(active() && active()->isRecording());
    EXPECT_TRUE(appState.isRunningWork());
    active()->stop();
    ASSERT_TRUE(active()->phase().isRunning());
    EXPECT_TRUE(appState.isRunningWork());
    active()->finish(QStringLiteral("fertig"));
    // Counts as finished work at once, although no time has passed for the clean-up that empties
    // the slot.
    EXPECT_FALSE(appState.isRunningWork());

    appState.fileImportController()->setPhase(FileImportPhase::loading(QStringLiteral("Lädt ...")));
    EXPECT_TRUE(appState.isRunningWork());
    appState.fileImportController()->setPhase(FileImportPhase::idle());
    EXPECT_FALSE(appState.isRunningWork());

    // A run replaced while it processes still works for the user: its text is on its way.
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::hotkeyBackground);
    FakeWorkflow *replaced = active();
    replaced->stop();
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    // Empties the slot, so that the replaced run is the only work left and the check below can
    // only be true because of it.
    active()->reset();
    ASSERT_EQ(appState.activeWorkflow(), nullptr);
    EXPECT_TRUE(appState.isRunningWork());
    replaced->finish(QStringLiteral("kurz"));
    EXPECT_FALSE(appState.isRunningWork());
}

TEST_F(OrchestrationTest, retryingARunWhoseUploadFailedSendsItsRecordingAgain)
{
    AppState &appState = openWithKey();
    const QString first = dataFolder() + QStringLiteral("/first.m4a");
    const QString second = dataFolder() + QStringLiteral("/second.m4a");
    // The files are really created, if empty, because the checks below ask whether they still
    // exist on disk.
    for (const QString &path : { first, second })
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));

    // A popover run that kept its recording: "Nochmal versuchen" transcribes it again.
    appState.startWorkflow(T::translate, WorkflowLaunchSource::manual);
    active()->stop();
    active()->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), first);
    appState.retryActiveWorkflow();
    // A retry makes a second workflow through the launcher instead of reusing the failed one.
    ASSERT_EQ(launcher->made.size(), 2u);
    ASSERT_TRUE(active()->processed);
    // The new run was given the kept file to process and did not start a recording.
    EXPECT_EQ(active()->processed->path, first);
    EXPECT_FALSE(active()->recording);
    EXPECT_EQ(active()->type(), T::translate);
    EXPECT_EQ(appState.page(), PopoverPage::workflow);
    EXPECT_EQ(appState.menuBarStatus(), S::processing(T::translate));

    // Only the newest kept recording stays: a later one replaces it.
    active()->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), first);
    appState.startWorkflow(T::transcription, WorkflowLaunchSource::hotkeyBackground);
    active()->stop();
    active()->failKeepingRecording(QStringLiteral("OpenAI-Fehler: Status 503"), second);
    // The file itself is deleted, not just forgotten. This happens although the run that kept the
    // newer recording came from a hotkey and shows no page.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));

    // A run that failed without keeping anything records anew on retry.
    appState.startWorkflow(T::summarize, WorkflowLaunchSource::manual);
    active()->stop();
    active()->fail(QStringLiteral("OpenAI-Fehler: Incorrect API key provided"));
    appState.retryActiveWorkflow();
    // An older recording of another run must not be sent in its place: the retry records and has
    // nothing to process.
    EXPECT_TRUE(active()->recording);
    EXPECT_FALSE(active()->processed);

    // "Beenden" takes what is kept.
    appState.quitApplication();
    EXPECT_FALSE(QFile::exists(second));
}
