/*
 * Runs a whole AppDelegate, from launch to quit, against fakes for the desktop, the key store, the
 * notifications and the workflows. A test puts the stored state in place, launches the delegate
 * through the fixture, emits hotkey presses and releases as the grabber would, and ends the
 * resulting runs by hand on the fake workflow. What came of it is read from the application state,
 * the tray icon, the popover, the overlay card and the list of shown notifications. Two kinds of
 * waiting are mixed: timed behaviour moves when a test advances the manual scheduler, while
 * answers from the key store, the model check and the event loop are awaited with waitUntil. Tests
 * that launch more than once destroy the old delegate before they change what it stands on.
 */
#include "App/AppDelegate.h"
#include "../AppState/AppStateFixture.h"
#include "App/PopoverWindow.h"
#include "App/TrayIcon.h"
#include "Fakes/FakeHttpTransport.h"
#include "Fakes/FakeNotifier.h"
#include "Features/MenuBar/MenuBarTexts.h"
#include "Services/HotkeyService.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The delegate's windows need no real display here.
const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

// Gives the id under which a workflow's hotkey is grabbed, so that the tests can emit the
// grabber's signals directly. The numbers have to agree with the ids HotkeyService registers, or a
// press would start another workflow or none. The switch has no default, which lets the compiler
// warn when a new workflow type gets no id here; the return after it serves a value that no case
// names.
quint32 hotkeyId(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return 1;
    case WorkflowType::textImprover:
        return 2;
    case WorkflowType::dampfAblassen:
        return 3;
    case WorkflowType::emojiText:
        return 4;
    case WorkflowType::summarize:
        return 5;
    case WorkflowType::translate:
        return 6;
    case WorkflowType::localTranscription:
        return 7;
    }
    return 0;
}

/// The application state's fixture (data folder, key store, desktop fakes, manual clock) with
/// the delegate built on top of it.
class AppDelegateTest : public AppStateTest {
protected:
    // The delegate goes first, while the base fixture's fakes and the members below are all still
    // alive, so whatever it does on its way out finds them in place.
    ~AppDelegateTest() override { delegate.reset(); }

    // Writes to the key store without telling the application. Called before launch, it is the key
    // found at the start; called later, a running delegate does not know of it until it asks the
    // store again.
    void storeApiKey() { storeKey(QStringLiteral("sk-test-0123456789")); }

    /// Builds the delegate on the fakes and finishes launching, then waits for the key store's
    /// answer; the manual clock has not moved yet.
    void launch()
    {
        // The wait is for any state but reading, so this also returns for a missing key or a
        // locked store. A failed ASSERT here leaves launch() alone, not the test that called it,
        // which then goes on with the key store still unread.
        launchWithoutWaiting();
        ASSERT_TRUE(waitUntil([&] { return state().keyStoreState() != APIKeyStore::State::reading; }));
    }
    // Returns with the key store possibly still reading, for tests in which the store stays silent
    // and a wait would fail. Tests that launch again reset the delegate beforehand: the assignment
    // builds the new delegate before it destroys the old one, and two of them would share the
    // fakes for a moment.
    void launchWithoutWaiting()
    {
        // The local variable hides the fixture's function of the same name, so the call needs
        // this->.
        AppState::Environment environment = this->environment();
        environment.update = updates;
        delegate = std::make_unique<AppDelegate>(
            std::move(environment), [] { return true; }, &notifier);
        delegate->applicationDidFinishLaunching();
    }

    // Valid only after a launch: it dereferences the delegate, which is null until then and
    // between the passes of tests that reset it.
    AppState &state() { return delegate->appState(); }
    /// Whether the popover is open; asking builds nothing.
    bool popoverShown() { return delegate->builtPopover() && delegate->builtPopover()->isShown(); }
    // Enters where a real key event would, so the hotkey service and the current hotkey mode
    // decide what happens. When the key is already known, the run is made before this returns, and
    // tests check it on the next line.
    void press(WorkflowType type) { emit grabber.pressed(hotkeyId(type)); }
    void release(WorkflowType type) { emit grabber.released(hotkeyId(type)); }
    void pressEscape() { emit grabber.pressed(HotkeyService::escapeId); }
    // Null when no run is active, for example after Escape or a failed background run. The cast is
    // unchecked and relies on the fixture's launcher making FakeWorkflow objects.
    FakeWorkflow *active() { return static_cast<FakeWorkflow *>(state().activeWorkflow()); }
    // Edits a copy and hands the whole back, so the change goes through the state's setter and the
    // fields the caller leaves alone keep their values.
    template <typename Change> void changeSettings(Change change)
    {
        AppSettings settings = state().appSettings();
        change(settings);
        state().setAppSettings(settings);
    }
    void setMode(HotkeyMode mode)
    {
        AppSettings settings = state().appSettings();
        settings.hotkeyMode = mode;
        state().setAppSettings(settings);
    }

    // Declared before the delegate, which is given a pointer to it: members are destroyed in
    // reverse order, so the notifier outlives the delegate.
    FakeNotifier notifier;
    std::unique_ptr<AppDelegate> delegate;
    /// The updater's server and transport; this build's own (none configured) when empty.
    std::optional<UpdateService::Environment> updates;
};

} // namespace

TEST_F(AppDelegateTest, LaunchBringsUpTrayHotkeysAndAnIdleIconButNoPopover)
{
    storeApiKey();
    launch();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->button()->toolTip(), QStringLiteral("Dictane ist bereit"));
    EXPECT_FALSE(delegate->statusItem()->button()->icon().isNull());
    EXPECT_EQ(grabber.grabs.size(), 7u) << "the seven workflow hotkeys, no Escape yet";

    // Neither the launch nor its later tasks (the first-start and update checks) build the popover.
    scheduler.advance(6s);
    // The stored key keeps the onboarding closed, and six seconds also take in the update check,
    // which is due after five. The toggle below is thus the first thing that needs the window.
    EXPECT_EQ(delegate->builtPopover(), nullptr);
    delegate->togglePopover();
    ASSERT_NE(delegate->builtPopover(), nullptr);
    EXPECT_TRUE(popoverShown());
    EXPECT_EQ(delegate->builtPopover()->window()->width(), PopoverWindow::contentWidth);
}

TEST_F(AppDelegateTest, FirstStartOpensTheOnboardingOnTheNextTurn)
{
    // An empty key store and an empty data folder make this a first start. The check is queued
    // with no delay, so it is due at once but runs when the scheduler is advanced, even by 0 ms,
    // and not within the launch.
    launch();
    EXPECT_FALSE(popoverShown()) << "not while launching";
    scheduler.advance(0ms);
    EXPECT_TRUE(popoverShown());
    EXPECT_TRUE(state().isPopoverShown());
    EXPECT_EQ(state().page(), PopoverPage::onboarding);
    // Set as soon as the onboarding opens, not when the user has gone through it, so the next
    // launch does not open it again.
    EXPECT_TRUE(state().appSettings().hasSeenOnboarding);
}

// One of the three is enough to keep the onboarding away. Each pass therefore sets up exactly one
// of them on an emptied folder and a fresh key store, so that no leftover of the pass before can
// be the reason.
TEST_F(AppDelegateTest, FirstStartCheckStaysQuietWhenAnythingIsSetUp)
{
    enum class SetUp { apiKey, model, onboardingSeen };
    for (SetUp setUp : { SetUp::apiKey, SetUp::model, SetUp::onboardingSeen }) {
        // The running delegate has to go before the store and the folder it works on are replaced.
        delegate.reset();
        secrets = std::make_shared<FakeSecretStore>();
        // setStore is static and takes effect for the whole process. The member secrets has to
        // name the same object, or the test would fill, hold or lock a store that nobody reads.
        KeychainService::setStore(secrets);
        QDir(dataFolder()).removeRecursively();
        // removeRecursively deletes the folder itself as well, so it is created again before
        // anything is written into it.
        QDir().mkpath(dataFolder());
        switch (setUp) {
        case SetUp::apiKey:
            storeApiKey();
            break;
        case SetUp::model:
            installModel(small);
            break;
        case SetUp::onboardingSeen:
            writeSettings(R"({"app": {"hasSeenOnboarding": true}})");
            break;
        }
        launch();
        // Far enough for both tasks queued by the launch, the first-start check and the update
        // check at five seconds.
        scheduler.advance(6s);
        EXPECT_FALSE(popoverShown());
        EXPECT_EQ(state().page(), PopoverPage::main);
    }
}

// A store that gives no answer is not taken for an empty one: the decision about the onboarding is
// put off until the answer comes and is then made as at any first start. In "silent, without a
// key" the held store becomes unavailable when the bound has passed, the popover stays shut
// through the next six seconds, and after the release the missing key opens the onboarding. With a
// key stored, the same path opens nothing.
TEST_F(AppDelegateTest, FirstStartWaitsForTheKeyStoreToSayWhetherItHoldsAKey)
{
    struct Case {
        const char *name;
        bool keyStored;
        /// The store does not answer at first (else it is locked).
        bool silent;
    };
    const Case cases[] = {
        { "locked, with a key", true, false },
        { "locked, without a key", false, false },
        { "silent, with a key", true, true },
        { "silent, without a key", false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        secrets = std::make_shared<FakeSecretStore>();
        KeychainService::setStore(secrets);
        QDir(dataFolder()).removeRecursively();
        QDir().mkpath(dataFolder());
        if (c.keyStored)
            storeApiKey();
        if (c.silent) {
            // Held before the launch, so that the very first read gets no answer.
            secrets->hold();
            // launch() would wait in vain here: the state leaves reading when the answer bound
            // passes on the manual clock, which the test has to advance itself.
            launchWithoutWaiting();
            scheduler.advance(StoredAPIKey::answerBound);
            ASSERT_EQ(state().keyStoreState(), APIKeyStore::State::unavailable);
        } else {
            secrets->locked = true;
            launch();
            ASSERT_EQ(state().keyStoreState(), APIKeyStore::State::locked);
        }
        scheduler.advance(6s);
        EXPECT_FALSE(popoverShown()) << "no answer about the key yet";
        // Opened meanwhile, the popover says what keeps the key, and the onboarding still waits.
        delegate->togglePopover();
        EXPECT_EQ(state().page(), PopoverPage::main);
        delegate->togglePopover();
        // Opening the popover by hand must not count as having seen the onboarding, or the late
        // answer "no key" would find the flag set and the first start would be passed over.
        EXPECT_FALSE(state().appSettings().hasSeenOnboarding);

        if (c.silent) {
            secrets->release();
        } else {
            // A released store answers the read that is still pending. An unlock elsewhere changes
            // the store alone, so the watcher has to announce it before the application asks
            // again.
            secrets->unlockElsewhere();
            secretWatcher.announceChange();
        }
        // Waiting until both states are left serves either branch and does not name the outcome,
        // which depends on whether a key was stored.
        ASSERT_TRUE(waitUntil([&] {
            return state().keyStoreState() != APIKeyStore::State::locked
                && state().keyStoreState() != APIKeyStore::State::unavailable;
        }));
        scheduler.advance(0ms);
        // The three results belong together: without a key the popover opens on the onboarding and
        // the flag is set, with a key the popover stays closed, the page stays main and the flag
        // stays unset.
        EXPECT_EQ(popoverShown(), !c.keyStored);
        EXPECT_EQ(state().page(), c.keyStored ? PopoverPage::main : PopoverPage::onboarding);
        EXPECT_EQ(state().appSettings().hasSeenOnboarding, !c.keyStored);
    }
}

// Pins the delay from both sides. After 4999 ms the updater is still idle, and one more
// millisecond makes 5000 and starts the check, provided the setting is on.
TEST_F(AppDelegateTest, TheUpdateCheckRunsFiveSecondsAfterLaunchWhenAutomaticUpdatesAreOn)
{
    for (bool automatic : { true, false }) {
        SCOPED_TRACE(automatic ? "automatic updates on" : "automatic updates off");
        delegate.reset();
        auto transport = std::make_shared<FakeHttpTransport>();
        // The offered version equals currentVersion below, so the check ends as up to date after a
        // single request.
        transport->respondWith(200, R"({"version": "1.0.0", "url": "https://updates.example.test/d.zip"})");
        updates = UpdateService::Environment {
            .transport = transport,
            .server = { QUrl(QStringLiteral("https://updates.example.test/dictane/")), QByteArray(32, 1) },
            .currentVersion = QStringLiteral("1.0.0"),
            .temporaryFolder = dataFolder(),
            .stateFolder = dataFolder(),
        };
        // The onboarding counts as seen in both variants, which keeps the first-start check out of
        // this test.
        writeSettings(automatic ? R"({"app": {"hasSeenOnboarding": true, "autoUpdateEnabled": true}})"
                                : R"({"app": {"hasSeenOnboarding": true, "autoUpdateEnabled": false}})");
        launch();
        // Belongs to this pass's delegate, so the reference ends with the reset at the top of the
        // next pass.
        const UpdateService &updater = *state().updateService();

        scheduler.advance(4999ms);
        EXPECT_EQ(updater.phase(), UpdateService::Phase::idle) << "too early";
        scheduler.advance(1ms);
        if (automatic) {
            // The check starts within the advance, but its answer comes later, so the checking
            // phase can still be seen here before the wait.
            EXPECT_EQ(updater.phase(), UpdateService::Phase::checking);
            ASSERT_TRUE(waitUntil([&] { return updater.phase() == UpdateService::Phase::upToDate; }));
            ASSERT_EQ(transport->calls().size(), 1u);
            EXPECT_TRUE(
                transport->calls().front().request.url.path().endsWith(QStringLiteral("/version.json")));
        } else {
            // The check starts at once when it starts at all: the phase would say so already.
            EXPECT_EQ(updater.phase(), UpdateService::Phase::idle);
            EXPECT_TRUE(transport->calls().empty());
        }
    }
}

TEST_F(AppDelegateTest, TheTrayMenusOpenEntryOpensThePopoverAndLeavesAnOpenOneOpen)
{
    storeApiKey();
    launch();
    QMenu *menu = delegate->statusItem()->button()->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction *open = nullptr;
    // The entry is found by its label. If the label changes, the assertion below ends the test
    // before a null action is triggered.
    for (QAction *action : menu->actions()) {
        if (action->text() == QString::fromUtf8("Dictane öffnen"))
            open = action;
    }
    ASSERT_NE(open, nullptr);

    open->trigger();
    EXPECT_TRUE(popoverShown());
    EXPECT_TRUE(state().isPopoverShown());
    EXPECT_EQ(state().page(), PopoverPage::main);

    // Unlike a click on the icon, the entry never closes the popover.
    open->trigger();
    EXPECT_TRUE(popoverShown());
    EXPECT_TRUE(state().isPopoverShown());
}

TEST_F(AppDelegateTest, HoldModeRecordsWhileTheKeyIsHeld)
{
    storeApiKey();
    launch();
    // Runs the first-start check, which would otherwise still be queued, so that the popover
    // checks below speak of the press alone.
    scheduler.advance(0ms);

    // No mode is set beforehand, because hold is what fresh settings start with.
    press(WorkflowType::textImprover);
    ASSERT_EQ(launcher->made.size(), 1u);
    EXPECT_EQ(active()->type(), WorkflowType::textImprover);
    EXPECT_FALSE(popoverShown()) << "a background start shows no popover";
    EXPECT_EQ(state().page(), PopoverPage::main);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::textImprover));

    release(WorkflowType::textImprover);
    // Letting go ends the recording, not the run: the same object stays active and goes on to
    // process.
    EXPECT_EQ(active()->stops, 1);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::textImprover));
}

TEST_F(AppDelegateTest, HoldModeReleaseStopsOnlyTheRunningWorkflowOfThatKey)
{
    storeApiKey();
    launch();

    // Another key's release (after the combination changed) leaves the recording alone.
    press(WorkflowType::summarize);
    FakeWorkflow *summary = active();
    // Sent straight to the hotkey service as a bare release, without a press of translate before
    // it. The running recording belongs to summarize and must go on.
    delegate->appState().hotkeyService().onHotkeyEvent(HotkeyEvent::up(WorkflowType::translate));
    EXPECT_EQ(summary->stops, 0);

    // A recorder that failed to start: the release finds nothing running.
    release(WorkflowType::summarize);
    // From here on a run's recorder fails as it starts, until the error is reset.
    launcher->recorderError = QStringLiteral("Kein Mikrofon gefunden.");
    press(WorkflowType::transcription);
    ASSERT_EQ(launcher->made.size(), 2u);
    // Taken from the launcher's list, because a background run that fails is no longer the active
    // one. The QPointer turns null if the object is deleted, and the assertion below checks that
    // before the counter is read.
    QPointer<FakeWorkflow> failed = launcher->made.back();
    release(WorkflowType::transcription);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stops, 0);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::error(WorkflowType::transcription));
}

TEST_F(AppDelegateTest, ToggleModeStartsInThePopoverAndStopsOnTheSecondPress)
{
    // The local transcription needs the model and no key, so none is stored.
    installModel(small);
    launch();
    setMode(HotkeyMode::toggle);

    press(WorkflowType::localTranscription);
    ASSERT_EQ(launcher->made.size(), 1u);
    FakeWorkflow *first = active();
    EXPECT_TRUE(popoverShown());
    EXPECT_TRUE(state().isPopoverShown());
    EXPECT_EQ(state().page(), PopoverPage::workflow);
    release(WorkflowType::localTranscription);
    EXPECT_EQ(first->stops, 0) << "releases mean nothing in toggle mode";

    press(WorkflowType::localTranscription);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(launcher->made.size(), 1u);
    // Stopped but still running: processing counts as running too, so the second press has not
    // ended the workflow.
    EXPECT_TRUE(first->phase().isRunning());
    release(WorkflowType::localTranscription);

    // Pressed again while it processes: a new manual start of the same workflow.
    press(WorkflowType::localTranscription);
    // A press stops a run that is recording and starts a new one when the last is past that. The
    // three presses thus leave 1, 1 and 2 workflows made. The first run's pointer is not used any
    // more after this.
    ASSERT_EQ(launcher->made.size(), 2u);
    EXPECT_EQ(active(), launcher->made[1].data());
    EXPECT_TRUE(popoverShown());
}

// Both modes refuse alike: no workflow is made, the status stays idle and one notification gives
// the reason. The popover stays shut even in toggle mode, where a press that does start a run
// opens it.
TEST_F(AppDelegateTest, HotkeysWithoutKeyOrModelStartNothingAndSayWhy)
{
    // The clock is not advanced in this test, so the first-start check stays queued. It would open
    // the onboarding and upset the popover checks below.
    launch();
    for (HotkeyMode mode : { HotkeyMode::hold, HotkeyMode::toggle }) {
        setMode(mode);
        // Emptied for each mode, so that the wait and the count below see this pass's notification
        // and not the last one's.
        notifier.shown.clear();
        press(WorkflowType::transcription);
        release(WorkflowType::transcription);
        // Refused once the key store has been asked again.
        ASSERT_TRUE(waitUntil([&] { return !notifier.shown.empty(); }));
        EXPECT_TRUE(launcher->made.empty());
        EXPECT_FALSE(popoverShown());
        EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane"));
        EXPECT_EQ(notifier.shown[0].body,
            QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen."));
    }
}

TEST_F(AppDelegateTest, HotkeyRunsThatFailOrCannotStartAreToldInANotification)
{
    storeApiKey();
    // With the speech model in place, what the blocked start further down lacks is the language
    // model, and the message can name that.
    installModel(small);
    launch();
    // A failure of a hotkey run: the workflow's name and the German reason, no action.
    press(WorkflowType::textImprover);
    release(WorkflowType::textImprover);
    // The second argument is the failure's name. Neither the title nor the body contains it.
    active()->fail(
        QStringLiteral("OpenAI-Fehler: Incorrect API key provided"), QStringLiteral("llm.apiError"));
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane+"));
    EXPECT_EQ(notifier.shown[0].body, QStringLiteral("OpenAI-Fehler: Incorrect API key provided"));
    EXPECT_TRUE(notifier.shown[0].action.isEmpty());

    // A success stays quiet.
    press(WorkflowType::transcription);
    release(WorkflowType::transcription);
    active()->finish(QStringLiteral("Hallo"));
    EXPECT_EQ(notifier.shown.size(), 1u);

    // A microphone that cannot start fails within the start; the later notification replaces
    // the earlier one (one topic).
    launcher->recorderError = QStringLiteral("Aufnahme konnte nicht gestartet werden: kein Mikrofon");
    // The tray shows a success for two seconds. Letting them pass makes the next run start from
    // idle.
    scheduler.advance(2s);
    press(WorkflowType::summarize);
    release(WorkflowType::summarize);
    ASSERT_EQ(notifier.shown.size(), 2u);
    // The fake keeps both notifications in its list, so the equal topic is what shows that the
    // later one takes the earlier one's place.
    EXPECT_EQ(notifier.shown[1].topic, notifier.shown[0].topic);
    EXPECT_EQ(notifier.shown[1].title, QStringLiteral("Dictane TL;DR"));
    EXPECT_EQ(notifier.shown[1].body, *launcher->recorderError);
    // Left set, it would make the later runs fail at the recorder instead of for the reasons
    // tested there.
    launcher->recorderError.reset();

    // A blocked start says what the row says.
    changeSettings([](AppSettings &s) { s.secureLocalModeEnabled = true; });
    press(WorkflowType::emojiText);
    release(WorkflowType::emojiText);
    ASSERT_EQ(notifier.shown.size(), 3u);
    EXPECT_EQ(notifier.shown[2].title, QStringLiteral("Dictane :)"));
    EXPECT_EQ(notifier.shown[2].body, QStringLiteral("Lokales Sprachmodell nötig (Ollama)."));

    // With the popover open the error shows there, not in a notification.
    changeSettings([](AppSettings &s) { s.secureLocalModeEnabled = false; });
    // In toggle mode one press gives both an open popover and a run in it, which is what this part
    // needs.
    setMode(HotkeyMode::toggle);
    press(WorkflowType::translate);
    ASSERT_TRUE(popoverShown());
    active()->fail(QStringLiteral("Netzwerkfehler: Ungueltige Antwort"));
    EXPECT_EQ(notifier.shown.size(), 3u);
}

TEST_F(AppDelegateTest, TheNotificationOffersToSendAKeptRecordingAgain)
{
    storeApiKey();
    launch();
    press(WorkflowType::transcription);
    release(WorkflowType::transcription);
    const QString recording = dataFolder() + QStringLiteral("/dictane-kept.m4a");
    // The unnamed QFile creates an empty file and closes it again at the end of the statement. The
    // contents do not matter, but the checks further down ask whether the file exists.
    ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
    active()->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), recording);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].action, QStringLiteral("Nochmal versuchen"));
    EXPECT_EQ(state().activeWorkflow(), nullptr) << "a failed background run is dropped";

    notifier.chooseAction();
    ASSERT_EQ(launcher->made.size(), 2u);
    FakeWorkflow *retried = active();
    ASSERT_EQ(retried, launcher->made[1].data());
    // processed is set when a run was handed a finished recording. Together with the recording
    // flag below it tells a resend from a new dictation.
    ASSERT_TRUE(retried->processed);
    EXPECT_EQ(retried->processed->path, recording);
    EXPECT_FALSE(retried->recording) << "nothing is recorded anew";
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::transcription));
    EXPECT_FALSE(popoverShown());

    // It fails again: the notification comes back, with its action.
    retried->failKeepingRecording(QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), recording);
    // A second failure loses nothing: the same file is kept once more and can be sent again.
    ASSERT_EQ(notifier.shown.size(), 2u);
    EXPECT_EQ(notifier.shown[1].action, QStringLiteral("Nochmal versuchen"));
    EXPECT_TRUE(QFile::exists(recording));

    // "Beenden" takes the kept recording with it.
    state().quitApplication();
    // Checked right after the call, so the file has to be gone before quitApplication returns and
    // not at some later turn of the event loop.
    EXPECT_FALSE(QFile::exists(recording));
}

// What the notification says and offers depends on what outlived the run. After a failed rewrite
// the transcription is in the history and nothing needs sending. After a time-out the recording
// can go out again, so there is a button. After a refused key the recording is kept, but a hint
// takes the button's place.
TEST_F(AppDelegateTest, TheNotificationSaysWhatWasKeptOfAFailedDictation)
{
    enum class Failure { rewrite, timeOut, refusedKey };
    struct Case {
        const char *name;
        Failure failure;
        QString message;
        QString body;
        QString action;
    };
    const Case cases[] = {
        { "the rewrite failed", Failure::rewrite, QStringLiteral("Fehler vom Sprachmodell: overloaded"),
            QStringLiteral("Fehler vom Sprachmodell: overloaded\nDie Transkription steht im Verlauf."), {} },
        { "the upload timed out", Failure::timeOut, QStringLiteral("Netzwerkfehler: Zeitüberschreitung"),
            QStringLiteral("Netzwerkfehler: Zeitüberschreitung"), QStringLiteral("Nochmal versuchen") },
        // Sent again with the refused key it would only fail again.
        { "the key was refused", Failure::refusedKey, QStringLiteral("OpenAI-Fehler: Status 401"),
            QStringLiteral("OpenAI-Fehler: Status 401\nDie Aufnahme bleibt erhalten. Sobald ein API Key "
                           "gespeichert ist, kannst du sie in Dictane nochmal senden."),
            {} },
    };
    storeApiKey();
    launch();
    const QString recording = dataFolder() + QStringLiteral("/dictane-kept.m4a");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notifier.shown.clear();
        // Lets the error of the pass before leave the tray, so that each run starts from idle.
        scheduler.advance(2s);
        press(WorkflowType::textImprover);
        release(WorkflowType::textImprover);
        // Made again in each pass, so the file is there whatever became of it in the one before.
        ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
        // A failed rewrite leaves a text, the other failures leave a file. The last argument of
        // failKeepingRecording marks the key as refused, which is what decides between the button
        // and the hint.
        if (c.failure == Failure::rewrite)
            active()->failRewrite(c.message, QStringLiteral("Das ist ein Test"));
        else
            active()->failKeepingRecording(c.message, recording, c.failure == Failure::refusedKey);
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane+"));
        EXPECT_EQ(notifier.shown[0].body, c.body);
        EXPECT_EQ(notifier.shown[0].action, c.action);
    }
    // Only the rewrite case got as far as a text, so three failures leave one entry.
    ASSERT_EQ(state().historyService()->count(), 1);
    // Filed under transcription although the run was a textImprover: what was kept is the plain
    // transcription, not a rewritten text.
    EXPECT_EQ(state().historyService()->entries().front().workflowType, WorkflowType::transcription);

    // An older notification's button sends nothing while the recording waits for a key.
    notifier.chooseAction();
    // Three passes made three workflows. A resend would have made a fourth.
    EXPECT_EQ(launcher->made.size(), 3u);
}

TEST_F(AppDelegateTest, ADamagedModelIsToldAndInstalledAgainFromTheNotification)
{
    // The hotkey that needs the model: every one in secure local mode, the local one online.
    struct Case {
        const char *name;
        // Whether secure local mode is on during the case. The mode must be the same after the
        // reinstallation.
        bool local;
        WorkflowType pressed;
        const char *title;
    };
    const Case cases[] = {
        { "secure local mode", true, WorkflowType::transcription, "Dictane" },
        { "online", false, WorkflowType::localTranscription, "Dictane Lokal" },
    };
    storeApiKey();
    installDamagedModel(small);
    launch();
    // The damage is found by a check that goes on after the launch. A press before its result
    // could still take the model for a good one.
    ASSERT_TRUE(waitUntil([&] { return LocalTranscriptionService::isModelDamaged(small); }));
    const QString folder = dataFolder() + QStringLiteral("/models/ggml/") + small;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notifier.shown.clear();
        changeSettings([&](AppSettings &s) { s.secureLocalModeEnabled = c.local; });
        // The first pass ends with a mended model, so the second has to damage it again. The
        // folder is removed beforehand, which leaves no good file behind, and the check is awaited
        // as after the launch.
        if (!LocalTranscriptionService::isModelDamaged(small)) {
            QDir(folder).removeRecursively();
            installDamagedModel(small);
            ASSERT_TRUE(waitUntil([&] { return LocalTranscriptionService::isModelDamaged(small); }));
        }

        press(c.pressed);
        release(c.pressed);
        EXPECT_TRUE(launcher->made.empty());
        // Refused on the spot, without a wait: the damage is already known when the key is
        // pressed.
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(notifier.shown[0].body,
            QStringLiteral("Lokales Sprachmodell ist beschädigt. Bitte neu installieren."));
        EXPECT_EQ(notifier.shown[0].action, QStringLiteral("Neu installieren"));

        // The popover shows the download's progress; the mended model leaves the mode as it was.
        notifier.chooseAction();
        // Zero is a download that has begun and has not got anywhere yet. No download at all is an
        // empty value, and the wait below looks for that.
        EXPECT_EQ(state().localModelDownloadProgress(), 0.0);
        EXPECT_TRUE(popoverShown());
        // The good files are put in place before the engine reports the folder as finished, the
        // order in which a real download ends.
        installModel(small);
        engine->finish(folder);
        ASSERT_TRUE(waitUntil([&] { return !state().localModelDownloadProgress(); }));
        EXPECT_EQ(state().appSettings().secureLocalModeEnabled, c.local);
        // Closes the popover that the notification's button opened. Left open, it would show the
        // next pass's error itself and no notification would come.
        delegate->togglePopover();
    }
}

TEST_F(AppDelegateTest, ARunThatFindsItsModelDamagedOffersToInstallItAgain)
{
    // The model is sound at launch, so the presses below start runs. The damage comes up inside a
    // run instead of refusing it beforehand. Secure local mode makes the plain transcription use
    // this model, without any key.
    installModel(small);
    writeSettings(R"({"app":{"secureLocalModeEnabled":true}})");
    launch();
    // Offered for the damaged model's error, whatever words a failure has.
    const QString damagedWords = LocalTranscriptionError::modelDamaged(small).description();
    struct Case {
        const char *name;
        // Ends the active run in the case's own way. Two cases use the very words of the damaged
        // model's message in another kind of failure, so an implementation that compared texts or
        // log names would offer the button wrongly.
        std::function<void(FakeWorkflow &)> fail;
        bool offered;
    };
    const Case cases[] = {
        { "the model is missing",
            [](FakeWorkflow &run) {
                run.failWith(
                    std::make_exception_ptr(LocalTranscriptionError::modelMissing(QStringLiteral("/x"))));
            },
            false },
        { "a server's answer quotes the words",
            [&](FakeWorkflow &run) { run.failWith(std::make_exception_ptr(UserFacingError(damagedWords))); },
            false },
        { "only the log's name of the failure says it",
            [&](FakeWorkflow &run) { run.fail(damagedWords, QStringLiteral("local.modelDamaged")); }, false },
        { "the model's file is damaged",
            [](FakeWorkflow &run) {
                run.failWith(std::make_exception_ptr(LocalTranscriptionError::modelDamaged(small)));
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notifier.shown.clear();
        press(WorkflowType::transcription);
        release(WorkflowType::transcription);
        // Each case dereferences the active run, so a press that started nothing has to stop the
        // test here.
        ASSERT_NE(active(), nullptr);
        c.fail(*active());
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].action, c.offered ? QStringLiteral("Neu installieren") : QString());
    }
    // The damaged model is the last case in the table, so its notification is the one left in the
    // list. Another order of the cases would break the checks from here on.
    EXPECT_EQ(notifier.shown[0].body, damagedWords);
    notifier.chooseAction();
    EXPECT_EQ(state().localModelDownloadProgress(), 0.0);
}

TEST_F(AppDelegateTest, AKeyStoreThatDoesNotAnswerHoldsUpNothing)
{
    storeApiKey();
    // Held before the launch, so the state stays reading. The clock does not reach the answer
    // bound in this test, and the store therefore never counts as unavailable.
    secrets->hold();
    launchWithoutWaiting();
    // The tray and the hotkeys are there while the key store is still silent, and the popover
    // opens.
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(grabber.grabs.size(), 7u);
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::reading);
    EXPECT_FALSE(state().isWorkflowAvailable(WorkflowType::transcription));
    // A press waits for the answer; let go before it comes, it is as short as it was.
    press(WorkflowType::transcription);
    release(WorkflowType::transcription);
    EXPECT_TRUE(launcher->made.empty());
    EXPECT_TRUE(notifier.shown.empty());
    scheduler.advance(0ms);
    EXPECT_FALSE(popoverShown()) << "the first start's check waits for the answer";
    // Opened and closed by hand, to show that the popover itself does not depend on the store's
    // answer.
    delegate->togglePopover();
    EXPECT_TRUE(popoverShown());
    delegate->togglePopover();
    EXPECT_FALSE(popoverShown());

    secrets->release();
    ASSERT_TRUE(waitUntil([&] { return !launcher->made.empty(); }));
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::stored);
    // The press and the release were both remembered. When the key arrives the run starts and is
    // stopped again at once: one workflow with one stop, as a short press would have given.
    EXPECT_EQ(launcher->made[0]->stops, 1);
    EXPECT_TRUE(notifier.shown.empty());
    scheduler.advance(0ms);
    EXPECT_FALSE(popoverShown()) << "a stored key: no onboarding";
}

TEST_F(AppDelegateTest, APressWaitsForASilentKeyStoreOnlyAsLongAsTheBound)
{
    storeApiKey();
    // Locked and not silent at first: the launch gets its answer and can finish waiting. The press
    // then asks a second time, and that request is the one that hangs.
    secrets->locked = true;
    launch();
    // Asked again, the store falls silent.
    secrets->hold();
    press(WorkflowType::textImprover);
    // The two steps pin the limit: one millisecond before the bound the press still waits, at the
    // bound it is refused.
    scheduler.advance(StoredAPIKey::answerBound - 1ms);
    EXPECT_TRUE(notifier.shown.empty());
    scheduler.advance(1ms);
    EXPECT_TRUE(launcher->made.empty());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_TRUE(notifier.shown[0].body.startsWith(QStringLiteral("Kein Schlüsselbund antwortet.")))
        << notifier.shown[0].body.toStdString();
    // Lets the request held in the fake come to its end before the test does.
    secrets->release();
}

TEST_F(AppDelegateTest, ALockedKeyStoreIsAskedAgainBeforeAPressIsRefused)
{
    storeApiKey();
    secrets->locked = true;
    launch();
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::locked);
    EXPECT_FALSE(state().hasAPIKey());
    press(WorkflowType::transcription);
    release(WorkflowType::transcription);
    // The refusal comes after a second question to the store, so it has to be awaited, although
    // the state was known to be locked before the press.
    ASSERT_TRUE(waitUntil([&] { return !notifier.shown.empty(); }));
    EXPECT_TRUE(notifier.shown[0].body.startsWith(QStringLiteral("Der Schlüsselbund ist gesperrt.")));
    EXPECT_TRUE(launcher->made.empty());

    // Unlocked by another program a moment ago, before the key store's signal came: the press
    // records all the same, in either hotkey mode.
    for (HotkeyMode mode : { HotkeyMode::hold, HotkeyMode::toggle }) {
        SCOPED_TRACE(mode == HotkeyMode::hold ? "hold" : "toggle");
        // The fake says nothing when it is locked, so the state has to be told to read again. The
        // second pass needs this because the first one ended with the store unlocked.
        secrets->locked = true;
        state().reloadAPIKey();
        ASSERT_TRUE(waitUntil([&] { return state().keyStoreState() == APIKeyStore::State::locked; }));
        setMode(mode);
        // Deliberately without announceChange: the application still believes the store is locked,
        // and the press itself has to find out.
        secrets->unlockElsewhere();
        // The list of made workflows grows over both passes, so the wait compares with the count
        // just before the press.
        const size_t made = launcher->made.size();
        press(WorkflowType::summarize);
        ASSERT_TRUE(waitUntil([&] { return launcher->made.size() == made + 1; }));
        EXPECT_TRUE(active()->recording);
        EXPECT_EQ(active()->type(), WorkflowType::summarize);
        // Ends the run from inside, so the release below finds nothing to stop and the next pass
        // starts without a run.
        active()->reset();
        release(WorkflowType::summarize);
    }
    // Still the one refusal from the first press: neither pass of the loop complained.
    EXPECT_EQ(notifier.shown.size(), 1u);

    // "Entsperren" asks the desktop's prompt.
    secrets->locked = true;
    state().reloadAPIKey();
    ASSERT_TRUE(waitUntil([&] { return state().keyStoreState() == APIKeyStore::State::locked; }));
    state().unlockKeyStore();
    ASSERT_TRUE(waitUntil([&] { return state().hasAPIKey(); }));
    // Counts the prompts the application asked for. The two unlocks made elsewhere are not among
    // them.
    EXPECT_EQ(secrets->unlocks, 1);
    EXPECT_EQ(state().keyStoreState(), APIKeyStore::State::stored);
}

TEST_F(AppDelegateTest, AKeyStoredElsewhereIsReadBeforeAPressIsRefused)
{
    launch();
    ASSERT_EQ(state().keyStoreState(), APIKeyStore::State::missing);
    // Stored by another program a moment ago, and the key store told nothing (yet).
    storeApiKey();
    // The state answers from what it last read, which is older than the store's contents.
    EXPECT_FALSE(state().hasAPIKey());
    // Not released, so that the run is still recording once the store has answered.
    press(WorkflowType::transcription);
    ASSERT_TRUE(waitUntil([&] { return !launcher->made.empty(); }));
    EXPECT_TRUE(active()->recording);
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(AppDelegateTest, EscapeDiscardsTheRecordingAndCancelsTheProcessing)
{
    storeApiKey();
    launch();
    // Escape is not grabbed while nothing runs. It is sent all the same, to show that a stray one
    // starts and breaks nothing.
    pressEscape();
    EXPECT_TRUE(launcher->made.empty());

    // Escape while the keys are still held: the recording goes, and the release finds nothing.
    press(WorkflowType::emojiText);
    ASSERT_TRUE(grabber.grabs.count(HotkeyService::escapeId)) << "Escape is grabbed while recording";
    // active() is null after Escape, so the run is held here to read its counters.
    FakeWorkflow *discarded = active();
    pressEscape();
    EXPECT_EQ(discarded->resets, 1);
    EXPECT_EQ(discarded->stops, 0) << "nothing is processed";
    EXPECT_EQ(active(), nullptr);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    EXPECT_FALSE(grabber.grabs.count(HotkeyService::escapeId)) << "given back when idle";
    release(WorkflowType::emojiText);
    EXPECT_EQ(discarded->stops, 0);
    EXPECT_EQ(launcher->made.size(), 1u);

    // The release still ends a recording; Escape then cancels its processing.
    press(WorkflowType::emojiText);
    release(WorkflowType::emojiText);
    FakeWorkflow *processing = active();
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::emojiText));
    pressEscape();
    // The release was the first stop, and Escape during the processing makes the second. A
    // recording is reset by Escape, whereas a processing run is cancelled by stopping it again.
    EXPECT_EQ(processing->stops, 2);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    EXPECT_FALSE(grabber.grabs.count(HotkeyService::escapeId));
    EXPECT_TRUE(notifier.shown.empty()) << "a cancel is no failure";
}

TEST_F(AppDelegateTest, EscapeDuringARewriteSaysOnceWhereTheTranscriptionWent)
{
    storeApiKey();
    launch();
    for (HotkeyMode mode : { HotkeyMode::hold, HotkeyMode::toggle }) {
        SCOPED_TRACE(mode == HotkeyMode::hold ? "hold" : "toggle");
        notifier.shown.clear();
        setMode(mode);
        press(WorkflowType::textImprover);
        release(WorkflowType::textImprover);
        // In hold mode the release above has already ended the recording. In toggle mode it means
        // nothing, and a second press has to bring the run to the same point, the processing
        // checked below.
        if (mode == HotkeyMode::toggle) {
            // The popover run shows the rewrite; Escape takes it back to the main page.
            ASSERT_TRUE(popoverShown());
            press(WorkflowType::textImprover);
            release(WorkflowType::textImprover);
        }
        ASSERT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::textImprover));
        // Puts the fake into the rewrite with this text already transcribed, which is what the
        // cancel has to save. The mode's number is part of the text, so the second pass cannot be
        // satisfied by the first one's history entry.
        active()->transcriptInRewrite = QStringLiteral("Gesagt im Modus %1.").arg(int(mode));
        pressEscape();
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane+"));
        EXPECT_EQ(
            notifier.shown[0].body, QStringLiteral("Abgebrochen.\nDie Transkription steht im Verlauf."));
        EXPECT_TRUE(notifier.shown[0].action.isEmpty());
        EXPECT_EQ(state().page(), PopoverPage::main);
        // The newest entry comes first, so this is the text of the run just cancelled.
        EXPECT_EQ(state().historyService()->entries().first().text,
            QStringLiteral("Gesagt im Modus %1.").arg(int(mode)));
        // Nothing runs any more, so the second Escape has no transcription to report.
        pressEscape();
        EXPECT_EQ(notifier.shown.size(), 1u) << "said once";
        delegate->handleDismissPopover();
    }
}

TEST_F(AppDelegateTest, StatusDrivesIconAndOverlayUnlessThePopoverIsOpen)
{
    storeApiKey();
    launch();
    QSystemTrayIcon *tray = delegate->statusItem()->button();

    press(WorkflowType::translate);
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Dictane Übersetzen: Aufnahme läuft"));
    // The recording animates the icon at this interval. Once the run is done the value is empty,
    // and no timer keeps redrawing an icon that stands still.
    EXPECT_EQ(delegate->menuBarStatusController().animationInterval(), std::optional(120ms));
    QQuickWindow *overlay = delegate->recordingOverlayController().window();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(popoverShown());

    // Processing keeps the same card.
    release(WorkflowType::translate);
    EXPECT_EQ(delegate->recordingOverlayController().window(), overlay);
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Dictane Übersetzen: Verarbeitung läuft"));

    // Done: the card fades out and goes.
    active()->setPhase(WorkflowPhase::done(QStringLiteral("Hello")));
    // The text reaches the application through this callback and not through the phase, so both
    // are given.
    active()->onOutput(QStringLiteral("Hello"));
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Dictane Übersetzen: Fertig"));
    EXPECT_FALSE(delegate->menuBarStatusController().animationInterval());
    // Covers the card's fade-out. The tray shows the success for longer than that, which is why
    // idle comes after the further two seconds.
    scheduler.advance(220ms);
    EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);
    scheduler.advance(2s);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());

    // With the popover open the card stays away.
    delegate->togglePopover();
    ASSERT_TRUE(popoverShown());
    // In hold mode, so the press itself opens no popover. The one opened by hand is what keeps the
    // card away.
    press(WorkflowType::translate);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::translate));
    EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);
}

// With a screen reader listening, the card stays after the run to say how it ended, for a time
// that depends on the outcome. Without one it goes as soon as the run is over. Each case ends a
// run in its own way, reads the card as a screen reader would, and then checks its life to the
// millisecond.
TEST_F(AppDelegateTest, WithAScreenReaderTheCardOfAHotkeyRunSaysHowItEnded)
{
    using Overlay = RecordingOverlayController;
    // Written in the form that said() builds below: the accessible name, a bar, the description.
    const QString processing
        = QStringLiteral("Wird verarbeitet …, Dictane | Der Text wird gleich eingefügt · Esc = Abbrechen");
    const auto finish = [](FakeWorkflow &run) { run.finish(QStringLiteral("Hallo Welt")); };
    struct Case {
        const char *name;
        bool screenReader;
        // Whether keys can be sent to other programs. Without that the finished text stays on the
        // clipboard, and the card has to say so.
        bool canPaste;
        std::function<void(FakeWorkflow &)> end;
        /// What the card says then, name and description; not looked at when none.
        std::optional<QString> said;
        /// How long the card stays once the run has ended.
        std::chrono::milliseconds stays;
    };
    const Case cases[] = {
        { "pasted", true, true, finish, QStringLiteral("Eingefügt, Dictane | "),
            std::chrono::milliseconds(Overlay::outcomeMs) },
        { "left on the clipboard", true, false, finish, QStringLiteral("In der Zwischenablage, Dictane | "),
            std::chrono::milliseconds(Overlay::outcomeMs) },
        { "failed", true, true,
            [](FakeWorkflow &run) { run.fail(QStringLiteral("Keine Verbindung zum Server.")); },
            QStringLiteral("Fehler, Dictane | Keine Verbindung zum Server."),
            std::chrono::milliseconds(Overlay::noticeMs) },
        // No text to paste, so no answer where it went: the card stays as it was, only so long.
        { "done without a text", true, true,
            [](FakeWorkflow &run) { run.setPhase(WorkflowPhase::done(QStringLiteral("Hallo"))); }, processing,
            std::chrono::milliseconds(Overlay::outcomeWaitMs) },
        { "without a screen reader", false, true, finish, std::nullopt, 0ms },
    };
    storeApiKey();
    launch();
    bool screenReader = false;
    // The answer is read from a local variable by reference, so each case can switch the screen
    // reader on or off without the platform's help.
    delegate->recordingOverlayController().setScreenReaderListening([&] { return screenReader; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screenReader = c.screenReader;
        keys.available = c.canPaste;
        press(WorkflowType::transcription);
        release(WorkflowType::transcription);
        // Fetched anew in each case, because the card of the case before has been removed.
        auto *view = qobject_cast<QQuickView *>(delegate->recordingOverlayController().window());
        ASSERT_NE(view, nullptr);
        // What a screen reader says of the card, as a notification: its name, then its description.
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(view->rootObject());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::Notification);
        const auto said = [&] {
            return card->text(QAccessible::Name) + QStringLiteral(" | ")
                + card->text(QAccessible::Description);
        };
        // Compared as std::string, so that a failing test prints readable text.
        EXPECT_EQ(said().toStdString(), processing.toStdString());

        c.end(*active());
        if (c.said) {
            EXPECT_EQ(said().toStdString(), c.said->toStdString());
        }
        // The end of the run (the tray back to idle) takes no card away unread.
        if (c.stays > 0ms) {
            // One millisecond before its time is up the card must still be there with the same
            // words. The advance further down adds that last millisecond and the time the removal
            // takes, after which the window is gone. With no staying time, the removal begins at
            // once.
            scheduler.advance(c.stays - 1ms);
            EXPECT_EQ(delegate->recordingOverlayController().window(), view);
            if (c.said) {
                EXPECT_EQ(said().toStdString(), c.said->toStdString());
            }
        }
        scheduler.advance(1ms + std::chrono::milliseconds(Overlay::removeAfterMs));
        EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);
        // Runs out whatever is still timed, such as the tray's two seconds of success, so that the
        // next case starts from idle.
        scheduler.advance(10s);
    }
}

TEST_F(AppDelegateTest, ClosingThePopoverResetsAFinishedRunAndKeepsARunningOne)
{
    storeApiKey();
    launch();
    setMode(HotkeyMode::toggle);

    // Still recording: the run goes on and the popover returns to its main page.
    press(WorkflowType::transcription);
    FakeWorkflow *running = active();
    ASSERT_TRUE(popoverShown());
    delegate->togglePopover();
    EXPECT_FALSE(popoverShown());
    EXPECT_FALSE(state().isPopoverShown());
    // The popover is closed at once, but the change back to the main page follows later.
    ASSERT_TRUE(waitUntil([&] { return state().page() == PopoverPage::main; }));
    EXPECT_EQ(active(), running);
    EXPECT_EQ(running->resets, 0);

    // Finished: closing the popover resets it. The state lets go of a reset run, so the test
    // counts the resets as they happen rather than reading them from the object afterwards.
    delegate->togglePopover();
    // The reopened popover returns to the page of the run that is still active.
    EXPECT_EQ(state().page(), PopoverPage::workflow);
    // Set by hand, since the test ends the recording through the phase alone, and the fake's flag
    // would go on claiming one.
    running->recording = false;
    running->setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
    ASSERT_EQ(active(), running) << "a run from the popover keeps its error";
    int resets = 0;
    // A reset shows as a change to the idle phase. Counting it in the handler needs no look at the
    // run after it may have been let go.
    QObject::connect(running, &Workflow::phaseChanged, [&resets, running] {
        if (running->phase().isIdle())
            ++resets;
    });
    delegate->handleDismissPopover();
    EXPECT_FALSE(state().isPopoverShown());
    EXPECT_FALSE(popoverShown());
    // The reset comes after the closing and has to be awaited.
    EXPECT_TRUE(waitUntil([&] { return resets == 1; }));
    EXPECT_EQ(active(), nullptr);
}

TEST_F(AppDelegateTest, AKeyTheKeyStoreDidNotTakeOpensThePopoverOnZugangUntilItIsStoredOrThrownAway)
{
    const QString typed = QStringLiteral("sk-proj-typed-0123456789abcdef");
    const QString dismissed
        = QStringLiteral("OpenAI API Key konnte nicht gespeichert werden. Die Passwortabfrage "
                         "des Schlüsselbunds wurde abgebrochen.");
    // A model is there: without the key, the popover opens on its main page.
    installModel(small);
    launch();
    // The item of that name on the popover's page as it shows now.
    const auto shown = [&](const char *name) -> QQuickItem * {
        // A lambda cannot name itself, so the recursion goes through a std::function captured by
        // reference.
        std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
            // An invisible or fully transparent item rules out everything below it. A page that
            // has faded out but still exists is therefore not found, which a plain findChild would
            // do.
            if (!item->isVisible() || item->opacity() == 0)
                return nullptr;
            if (item->objectName() == QLatin1String(name))
                return item;
            for (QQuickItem *child : item->childItems()) {
                if (QQuickItem *found = find(child))
                    return found;
            }
            return nullptr;
        };
        // Also null before the popover has been built for the first time.
        return delegate->builtPopover() ? find(delegate->builtPopover()->window()->contentItem()) : nullptr;
    };
    // Gives null when the item does not turn up in time, so callers have to assert on it. The
    // assignment inside the condition is intended: it keeps the item found by the last try.
    const auto waitForShown = [&](const char *name) {
        QQuickItem *item = nullptr;
        waitUntil([&] { return (item = shown(name)); });
        return item;
    };
    // A click on the tray icon with the popover closed, and again with it open.
    const auto open = [&] {
        delegate->togglePopover();
        return popoverShown();
    };
    // Closed, and the page it showed faded out and gone: the next opening builds its page afresh.
    const auto close = [&] {
        // Being closed is not enough. The old settings page lives on while it fades, and a search
        // made too early would find its field. The wait lasts until the slot holds no page.
        delegate->togglePopover();
        return waitUntil([&] {
            QObject *slot = delegate->builtPopover()->window()->contentItem()->findChild<QObject *>(
                QStringLiteral("settingsPageSlot"));
            return !popoverShown() && state().page() == PopoverPage::main && slot
                && !slot->property("item").value<QObject *>();
        });
    };

    struct Case {
        const char *what;
        std::function<void(QQuickItem *field)> end;
    };
    const Case cases[] = {
        { "thrown away: the field emptied",
            [&](QQuickItem *field) {
                // Key events go to the item with the focus. Select all and Backspace empty the
                // field as a user would, so the field's own handling of edits takes part.
                field->forceActiveFocus();
                QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(field->window(), Qt::Key_Backspace);
                EXPECT_TRUE(field->property("text").toString().isEmpty());
                EXPECT_FALSE(state().unsavedAPIKey());
                EXPECT_FALSE(shown("saveErrorText")) << "why a thrown-away key was not stored";
            } },
        { "stored at last",
            [&](QQuickItem *) {
                // The test opens the store itself, so saving needs no password prompt this time.
                secrets->locked = false;
                QQuickItem *save = shown("saveKeyButton");
                ASSERT_NE(save, nullptr);
                // Emits the button's signal directly, without a mouse position that would depend
                // on the layout.
                QMetaObject::invokeMethod(save, "clicked");
                // Both conditions are needed: the key is known and the saving is over, before the
                // store is read back.
                ASSERT_TRUE(waitUntil([&] { return state().hasAPIKey() && !state().isStoringAPIKey(); }));
                EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), typed);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Saved on "Zugang"; the key store asked for its password, which took the focus and closed
        // the popover, and the user dismissed it.
        secrets->locked = true;
        secrets->dismissUnlock = true;
        // Empty until the callback has run, which tells an answer that is still to come from any
        // result.
        std::optional<AppState::APIKeyStoreResult> result;
        state().storeAPIKey(typed, delegate.get(), [&](AppState::APIKeyStoreResult r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_EQ(*result, AppState::APIKeyStoreResult::dismissed);

        // The popover opens on "Zugang", with the key in its field and why it was not stored.
        ASSERT_TRUE(open());
        EXPECT_EQ(state().page(), PopoverPage::settings);
        QQuickItem *tabs = waitForShown("settingsTabPicker");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->property("currentValue").toString(), QStringLiteral("access"));
        QQuickItem *field = waitForShown("keyField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->property("text").toString(), typed);
        QQuickItem *why = waitForShown("saveErrorText");
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(why->property("text").toString(), dismissed);
        // Again after closing it: the key still waits.
        ASSERT_TRUE(close());
        ASSERT_TRUE(open());
        EXPECT_EQ(state().page(), PopoverPage::settings);
        // Looked up again, because the first field belonged to the page that close() waited to see
        // gone.
        ASSERT_NE(field = waitForShown("keyField"), nullptr);

        c.end(field);
        ASSERT_TRUE(close());
        ASSERT_TRUE(open());
        // With nothing waiting any more, the model installed at the start makes this an ordinary
        // opening on the main page.
        EXPECT_EQ(state().page(), PopoverPage::main) << "as before the key waited";
        ASSERT_TRUE(close());
    }
}

TEST_F(AppDelegateTest, PasteDismissesTheOpenPopover)
{
    storeApiKey();
    launch();
    delegate->togglePopover();
    ASSERT_TRUE(popoverShown());
    // Emitted by the test itself: no run and no paste take place, so this checks the delegate's
    // answer to the signal alone.
    emit state().dismissPopover();
    EXPECT_FALSE(popoverShown());
    EXPECT_FALSE(state().isPopoverShown());
}

TEST_F(AppDelegateTest, BeendenInTheTrayGivesUpTheRunBeforeTheProgramEnds)
{
    storeApiKey();
    bool resetBeforeQuit = false;
    launch();
    press(WorkflowType::transcription);
    // A QPointer, because the run may be deleted before the quit handler looks at it. The handler
    // then finds null and records false instead of reading a dead object.
    QPointer<FakeWorkflow> running = active();
    ASSERT_TRUE(running);
    // The order can be seen only at the moment of quitting. A check afterwards would show that
    // both things happened, not which came first.
    onQuit = [&] { resetBeforeQuit = running && running->resets == 1 && !state().activeWorkflow(); };
    emit delegate->statusItem()->quitRequested();
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_TRUE(resetBeforeQuit);
}

TEST_F(AppDelegateTest, HotkeysHeldByOtherProgramsAreNamedOnceAtLaunch)
{
    struct Case {
        const char *name;
        std::set<Qt::Key> taken;
        bool noDesktop;
        QStringList listed;
        QString message;
    };
    const Case cases[] = {
        { "terminal and screen lock", { Qt::Key_T, Qt::Key_L }, false,
            { "transcription", "localTranscription" },
            QStringLiteral("Strg+Alt+T und Strg+Alt+L sind von anderen Programmen belegt.") },
        { "all free", {}, false, {}, {} },
        // Without an X11 desktop nothing is held by anyone: no such message.
        { "no desktop", {}, true, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old delegate goes before the grabber is set up anew, so nothing it does on its way
        // out ends up in this pass's lists.
        delegate.reset();
        grabber.grabs.clear();
        grabber.taken = c.taken;
        grabber.unavailable = c.noDesktop;
        // Keeps the missing key out of the test, which counts every notification shown.
        storeApiKey();
        notifier.shown.clear();
        delegate = std::make_unique<AppDelegate>(
            environment(), [] { return true; }, &notifier);
        // The spy has to be in place between building the delegate and launching it, as the list
        // changes during the launch. That is why launch() is not used here.
        QSignalSpy listChanged(&delegate->appState(), &AppState::unregisteredHotkeysChanged);
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(delegate->appState().property("unregisteredHotkeys").toStringList(), c.listed);
        // A list that stays empty is not announced. One that fills up is announced once, however
        // many hotkeys it names.
        EXPECT_EQ(listChanged.count(), c.listed.isEmpty() ? 0 : 1);
        QStringList messages;
        for (const auto &shown : notifier.shown)
            messages.append(shown.body);
        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList { c.message });
        // The main page names them the same way.
        EXPECT_EQ(MenuBarTexts::unregisteredHotkeysLine(c.listed), c.message);
        // The others work.
        if (!c.noDesktop) {
            // One taken hotkey does not cost the others: with T and L taken, five of the seven
            // grabs remain.
            EXPECT_EQ(grabber.grabs.size(), 7 - c.taken.size());
        }
    }
}

TEST_F(AppDelegateTest, RetryFromTheErrorBlockStartsARunThatItsHotkeyStops)
{
    storeApiKey();
    launch();
    setMode(HotkeyMode::toggle);
    // The first press starts the run and the second ends its recording, so the failure below meets
    // a run that is processing, with its page open in the popover.
    press(WorkflowType::translate);
    release(WorkflowType::translate);
    press(WorkflowType::translate);
    release(WorkflowType::translate);
    active()->fail(QStringLiteral("Keine Verbindung."));
    ASSERT_EQ(state().page(), PopoverPage::workflow);

    // Carries out the deletions that are queued for the next turn of the event loop. findChild
    // does not care whether an item is still in use, so it could otherwise return one that is
    // about to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(delegate->builtPopover(), nullptr);
    QQuickItem *retry = delegate->builtPopover()->window()->contentItem()->findChild<QQuickItem *>(
        QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr) << "the popover shows the error block";
    QMetaObject::invokeMethod(retry, "clicked");
    ASSERT_EQ(launcher->made.size(), 2u);
    FakeWorkflow *retried = active();
    ASSERT_EQ(retried, launcher->made[1].data());
    EXPECT_TRUE(retried->recording);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::translate));
    // The seven workflow hotkeys and Escape, which is held for as long as there is a run to
    // cancel.
    EXPECT_EQ(grabber.grabs.size(), 8u) << "Escape is grabbed for the new run";

    // The run was started by a button, but the hotkey stops it like one of its own: one stop, and
    // no third workflow.
    press(WorkflowType::translate);
    EXPECT_EQ(retried->stops, 1) << "the hotkey ends the retried recording";
    EXPECT_EQ(launcher->made.size(), 2u);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::translate));
}

TEST_F(AppDelegateTest, AWaylandSessionIsToldAtLaunchAndPastesIntoX11ProgramsOnly)
{
    storeApiKey();
    // Built by hand, because the session flag has to be set in the environment before the delegate
    // receives it.
    AppState::Environment wayland = environment();
    wayland.waylandSession = true;
    // As the session's key injector: its keys reach the X11 programs only.
    keys.untargetedReason
        = QStringLiteral("In einer Wayland-Sitzung nicht. Der Text liegt in der Zwischenablage.");
    delegate = std::make_unique<AppDelegate>(
        std::move(wayland), [] { return true; }, &notifier);
    delegate->applicationDidFinishLaunching();
    const auto *told = notifier.latest(QStringLiteral("wayland"));
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->title, MenuBarTexts::waylandTitle());
    EXPECT_TRUE(told->body.contains(QStringLiteral("X11-Sitzung")));
    const QString limited
        = QString::fromUtf8("Dictane ist eingeschränkt — Wayland-Sitzung: nur mit X11-Programmen");
    EXPECT_EQ(delegate->statusItem()->button()->toolTip(), limited);
    // The wait that launch() would have done. Without it the press could come before the key is
    // known.
    ASSERT_TRUE(waitUntil([&] { return state().keyStoreState() != APIKeyStore::State::reading; }));

    // The hotkey reached Dictane from an X11 program: the text goes there.
    press(WorkflowType::transcription);
    release(WorkflowType::transcription);
    active()->finish(QStringLiteral("eins"));
    // One paste so far. The runs below must leave this count as it is.
    EXPECT_EQ(keys.pastes, 1);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::success(WorkflowType::transcription));
    EXPECT_EQ(notifier.latest(QStringLiteral("permission")), nullptr);
    scheduler.advance(2s);
    // Once the success has left the tray, its tooltip returns to the limitation and not to the
    // ready text.
    EXPECT_EQ(delegate->statusItem()->button()->toolTip(), limited);

    // With a Wayland program in front no X11 window is active: each text stays on the clipboard,
    // says so, and the run shows as done, not failed.
    windows.front.reset();
    // Two runs, because the notice has to come for every text left on the clipboard, not just the
    // first time.
    for (const QString &text : { QStringLiteral("zwei"), QStringLiteral("drei") }) {
        SCOPED_TRACE(qPrintable(text));
        // The launch has already shown a notification, so the count is taken relative to this
        // moment.
        const size_t shownBefore = notifier.shown.size();
        press(WorkflowType::transcription);
        release(WorkflowType::transcription);
        active()->finish(text);
        EXPECT_EQ(keys.pastes, 1);
        EXPECT_EQ(clipboard.writes.last(), text);
        EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::success(WorkflowType::transcription));
        ASSERT_EQ(notifier.shown.size(), shownBefore + 1);
        EXPECT_EQ(notifier.shown.back().topic, QStringLiteral("permission"));
        EXPECT_EQ(notifier.shown.back().title, QStringLiteral("Einfügen nicht möglich"));
        EXPECT_EQ(notifier.shown.back().body, keys.untargetedReason);
        scheduler.advance(2s);
        EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    }
}

TEST_F(AppDelegateTest, AnInputLostUnderAHeldKeyIsToldAtOnceAndWhatCameBeforeWaitsOnItsCard)
{
    storeApiKey();
    launch();
    scheduler.advance(0ms);
    press(WorkflowType::transcription);
    FakeWorkflow *run = active();
    ASSERT_NE(run, nullptr);

    // The sound server goes away while the key is still held: the run keeps what came before and
    // ends, as the workflow does.
    const QString reason
        = QStringLiteral("Die Aufnahme endete bei 0:01, weil der Audioeingang weggefallen ist.");
    const QString recording = dataFolder() + QStringLiteral("/dictane-cut-short.m4a");
    ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
    run->recording = false;
    // The recording is handed over before the failure is reported, so that the notification
    // written for the failure can already offer to send it.
    run->onRecordingKept({ .path = recording, .duration = 1.5, .reason = reason });
    run->fail(reason, QStringLiteral("inputLost"));

    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane"));
    EXPECT_EQ(notifier.shown[0].body,
        reason
            + QStringLiteral(
                "\nDas Aufgenommene bleibt erhalten: Du kannst es in Dictane senden oder verwerfen."));
    // The kept part has not been sent yet, so the button offers to send it, where a failed upload
    // would offer to try again.
    EXPECT_EQ(notifier.shown[0].action, QStringLiteral("Senden"));
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::error(WorkflowType::transcription));
    EXPECT_TRUE(state().hasKeptRecording());
    EXPECT_EQ(state().keptRecordingReason(), reason);
    // The card that showed the recording says why it ended, in place of "Aufnahme läuft".
    QQuickWindow *overlay = delegate->recordingOverlayController().window();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // The card is a QML scene in its own view. Its texts are read through the properties of the
    // root item and its named children.
    auto *card = qobject_cast<QQuickView *>(overlay)->rootObject();
    EXPECT_EQ(card->property("notice").toString(), reason);
    EXPECT_EQ(card->findChild<QObject *>(QStringLiteral("statusText"))->property("text").toString(),
        QStringLiteral("Aufnahme unterbrochen"));
    EXPECT_EQ(card->findChild<QObject *>(QStringLiteral("workflowName"))->property("text").toString(),
        QStringLiteral("Dictane"));
    EXPECT_EQ(card->findChild<QObject *>(QStringLiteral("hotkeyLabel"))->property("text").toString(),
        QStringLiteral("Strg+Alt+T"));

    // Letting go sends nothing; the notice outlasts the tray's error, then goes.
    release(WorkflowType::transcription);
    // The run had already ended when the key was let go, so the release finds no recording to
    // stop.
    EXPECT_EQ(run->stops, 0);
    EXPECT_EQ(launcher->made.size(), 1u);
    scheduler.advance(2s);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    EXPECT_EQ(delegate->recordingOverlayController().window(), overlay);
    // Six seconds after the failure in all: the tray is idle after two, and by now the card has
    // gone as well.
    scheduler.advance(4s);
    EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);

    // "Senden": what came before goes out after all, as a hotkey run.
    notifier.chooseAction();
    ASSERT_EQ(launcher->made.size(), 2u);
    // Handed the kept file instead of recording anew, the same way a failed upload is sent again.
    ASSERT_TRUE(active()->processed);
    EXPECT_EQ(active()->processed->path, recording);
    // Gives up the run that is still processing before the test ends.
    state().quitApplication();
}
