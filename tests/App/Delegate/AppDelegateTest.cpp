#include "App/AppDelegate.h"
#include "../AppState/AppStateFixture.h"
#include "App/PopoverWindow.h"
#include "App/TrayIcon.h"
#include "Services/HotkeyService.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The delegate's windows need no real display here.
const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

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
    ~AppDelegateTest() override { delegate.reset(); }

    void storeApiKey() { storeKey(QStringLiteral("sk-test-0123456789")); }

    /// Builds the delegate on the fakes and finishes launching; the first turn of the event loop
    /// has not run yet.
    void launch()
    {
        delegate = std::make_unique<AppDelegate>(environment(), [] { return true; });
        delegate->applicationDidFinishLaunching();
    }

    AppState &state() { return delegate->appState(); }
    bool popoverShown() { return delegate->popover()->isShown(); }
    void press(WorkflowType type) { emit grabber.pressed(hotkeyId(type)); }
    void release(WorkflowType type) { emit grabber.released(hotkeyId(type)); }
    void pressEscape() { emit grabber.pressed(HotkeyService::escapeId); }
    FakeWorkflow *active() { return static_cast<FakeWorkflow *>(state().activeWorkflow()); }
    void setMode(HotkeyMode mode)
    {
        AppSettings settings = state().appSettings();
        settings.hotkeyMode = mode;
        state().setAppSettings(settings);
    }

    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(AppDelegateTest, LaunchBringsUpTrayHotkeysAndAnIdleIcon)
{
    storeApiKey();
    launch();
    ASSERT_NE(delegate->statusItem(), nullptr);
    ASSERT_NE(delegate->popover(), nullptr);
    EXPECT_EQ(delegate->statusItem()->button()->toolTip(), QStringLiteral("Dictane ist bereit"));
    EXPECT_FALSE(delegate->statusItem()->button()->icon().isNull());
    EXPECT_EQ(grabber.grabs.size(), 7u) << "the seven workflow hotkeys, no Escape yet";
    EXPECT_EQ(delegate->popover()->window()->width(), PopoverWindow::contentWidth);
}

TEST_F(AppDelegateTest, FirstStartOpensTheOnboardingOnTheNextTurn)
{
    launch();
    EXPECT_FALSE(popoverShown()) << "not while launching";
    scheduler.advance(0ms);
    EXPECT_TRUE(popoverShown());
    EXPECT_TRUE(state().isPopoverShown());
    EXPECT_EQ(state().page(), PopoverPage::onboarding);
    EXPECT_TRUE(state().appSettings().hasSeenOnboarding);
}

TEST_F(AppDelegateTest, FirstStartCheckStaysQuietWhenAnythingIsSetUp)
{
    enum class SetUp { apiKey, model, onboardingSeen };
    for (SetUp setUp : { SetUp::apiKey, SetUp::model, SetUp::onboardingSeen }) {
        delegate.reset();
        secrets = std::make_shared<FakeSecretStore>();
        KeychainService::setStore(secrets);
        QDir(dataFolder()).removeRecursively();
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
        scheduler.advance(6s);
        EXPECT_FALSE(popoverShown());
        EXPECT_EQ(state().page(), PopoverPage::main);
    }
}

TEST_F(AppDelegateTest, HoldModeRecordsWhileTheKeyIsHeld)
{
    storeApiKey();
    launch();
    scheduler.advance(0ms);

    press(WorkflowType::textImprover);
    ASSERT_EQ(launcher->made.size(), 1u);
    EXPECT_EQ(active()->type(), WorkflowType::textImprover);
    EXPECT_FALSE(popoverShown()) << "a background start shows no popover";
    EXPECT_EQ(state().page(), PopoverPage::main);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::textImprover));

    release(WorkflowType::textImprover);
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
    delegate->appState().hotkeyService().onHotkeyEvent(HotkeyEvent::up(WorkflowType::translate));
    EXPECT_EQ(summary->stops, 0);

    // A recorder that failed to start: the release finds nothing running.
    release(WorkflowType::summarize);
    launcher->recorderError = QStringLiteral("Kein Mikrofon gefunden.");
    press(WorkflowType::transcription);
    ASSERT_EQ(launcher->made.size(), 2u);
    QPointer<FakeWorkflow> failed = launcher->made.back();
    release(WorkflowType::transcription);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stops, 0);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::error(WorkflowType::transcription));
}

TEST_F(AppDelegateTest, ToggleModeStartsInThePopoverAndStopsOnTheSecondPress)
{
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
    EXPECT_TRUE(first->phase().isRunning());
    release(WorkflowType::localTranscription);

    // Pressed again while it processes: a new manual start of the same workflow.
    press(WorkflowType::localTranscription);
    ASSERT_EQ(launcher->made.size(), 2u);
    EXPECT_EQ(active(), launcher->made[1].data());
    EXPECT_TRUE(popoverShown());
}

TEST_F(AppDelegateTest, HotkeysDoNothingWithoutKeyOrModel)
{
    launch();
    for (HotkeyMode mode : { HotkeyMode::hold, HotkeyMode::toggle }) {
        setMode(mode);
        press(WorkflowType::transcription);
        release(WorkflowType::transcription);
        EXPECT_TRUE(launcher->made.empty());
        EXPECT_FALSE(popoverShown());
        EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    }
}

TEST_F(AppDelegateTest, EscapeEndsTheRecordingThenCancelsTheProcessing)
{
    storeApiKey();
    launch();
    pressEscape();
    EXPECT_TRUE(launcher->made.empty());

    press(WorkflowType::emojiText);
    ASSERT_TRUE(grabber.grabs.count(HotkeyService::escapeId)) << "Escape is grabbed while recording";
    FakeWorkflow *workflow = active();
    pressEscape();
    EXPECT_EQ(workflow->stops, 1);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::emojiText));
    EXPECT_EQ(active(), workflow) << "Escape does not reset";

    pressEscape();
    EXPECT_EQ(workflow->stops, 2);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());
    EXPECT_FALSE(grabber.grabs.count(HotkeyService::escapeId)) << "given back when idle";
}

TEST_F(AppDelegateTest, StatusDrivesIconAndOverlayUnlessThePopoverIsOpen)
{
    storeApiKey();
    launch();
    QSystemTrayIcon *tray = delegate->statusItem()->button();

    press(WorkflowType::translate);
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Dictane Übersetzen: Aufnahme läuft"));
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
    active()->onOutput(QStringLiteral("Hello"));
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Dictane Übersetzen: Fertig"));
    EXPECT_FALSE(delegate->menuBarStatusController().animationInterval());
    scheduler.advance(220ms);
    EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);
    scheduler.advance(2s);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::idle());

    // With the popover open the card stays away.
    delegate->togglePopover();
    ASSERT_TRUE(popoverShown());
    press(WorkflowType::translate);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::translate));
    EXPECT_EQ(delegate->recordingOverlayController().window(), nullptr);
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
    ASSERT_TRUE(waitUntil([&] { return state().page() == PopoverPage::main; }));
    EXPECT_EQ(active(), running);
    EXPECT_EQ(running->resets, 0);

    // Finished: closing the popover resets it. The state lets go of a reset run, so the test
    // counts the resets as they happen rather than reading them from the object afterwards.
    delegate->togglePopover();
    EXPECT_EQ(state().page(), PopoverPage::workflow);
    running->recording = false;
    running->setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
    ASSERT_EQ(active(), running) << "a run from the popover keeps its error";
    int resets = 0;
    QObject::connect(running, &Workflow::phaseChanged, [&resets, running] {
        if (running->phase().isIdle())
            ++resets;
    });
    delegate->handleDismissPopover();
    EXPECT_FALSE(state().isPopoverShown());
    EXPECT_FALSE(popoverShown());
    EXPECT_TRUE(waitUntil([&] { return resets == 1; }));
    EXPECT_EQ(active(), nullptr);
}

TEST_F(AppDelegateTest, PasteDismissesTheOpenPopover)
{
    storeApiKey();
    launch();
    delegate->togglePopover();
    ASSERT_TRUE(popoverShown());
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
    QPointer<FakeWorkflow> running = active();
    ASSERT_TRUE(running);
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
        { "terminal and screen lock", { Qt::Key_T, Qt::Key_L }, false, { "transcription", "localTranscription" },
            QString::fromUtf8("Control+Alt+T ist schon von einem anderen Programm belegt.\n"
                              "Control+Alt+L ist schon von einem anderen Programm belegt.") },
        { "all free", {}, false, {}, {} },
        // Without an X11 desktop nothing is held by anyone: no such message.
        { "no desktop", {}, true, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        grabber.grabs.clear();
        grabber.taken = c.taken;
        grabber.unavailable = c.noDesktop;
        storeApiKey();
        delegate = std::make_unique<AppDelegate>(environment(), [] { return true; });
        QSignalSpy listChanged(&delegate->appState(), &AppState::unregisteredHotkeysChanged);
        QStringList messages;
        // The tray icon exists once launching runs; its notifications are caught as they go out.
        QObject::connect(&delegate->appState().hotkeyService(), &HotkeyService::registrationsChanged, [&] {
            QObject::connect(delegate->statusItem(), &TrayIcon::messageShown,
                [&](const QString &, const QString &message) { messages.append(message); });
        });
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(delegate->appState().property("unregisteredHotkeys").toStringList(), c.listed);
        EXPECT_EQ(listChanged.count(), c.listed.isEmpty() ? 0 : 1);
        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList { c.message });
        // The others work.
        if (!c.noDesktop)
            EXPECT_EQ(grabber.grabs.size(), 7 - c.taken.size());
    }
}

TEST_F(AppDelegateTest, RetryFromTheErrorBlockStartsARunThatItsHotkeyStops)
{
    storeApiKey();
    launch();
    setMode(HotkeyMode::toggle);
    press(WorkflowType::translate);
    release(WorkflowType::translate);
    press(WorkflowType::translate);
    release(WorkflowType::translate);
    active()->fail(QStringLiteral("Keine Verbindung."));
    ASSERT_EQ(state().page(), PopoverPage::workflow);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QQuickItem *retry = delegate->popover()->window()->contentItem()->findChild<QQuickItem *>(
        QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr) << "the popover shows the error block";
    QMetaObject::invokeMethod(retry, "clicked");
    ASSERT_EQ(launcher->made.size(), 2u);
    FakeWorkflow *retried = active();
    ASSERT_EQ(retried, launcher->made[1].data());
    EXPECT_TRUE(retried->recording);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::recording(WorkflowType::translate));
    EXPECT_EQ(grabber.grabs.size(), 8u) << "Escape is grabbed for the new run";

    press(WorkflowType::translate);
    EXPECT_EQ(retried->stops, 1) << "the hotkey ends the retried recording";
    EXPECT_EQ(launcher->made.size(), 2u);
    EXPECT_EQ(state().menuBarStatus(), MenuBarStatus::processing(WorkflowType::translate));
}
