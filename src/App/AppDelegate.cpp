#include "App/AppDelegate.h"

#include "App/PopoverWindow.h"
#include "App/QmlViews.h"
#include "App/TrayIcon.h"
#include "App/WorkflowOrchestrator.h"
#include "Core/Logging.h"
#include "Features/MenuBar/MenuBarTexts.h"
#include "Features/Workflows/WorkflowErrorKind.h"
#include "Platform/Notifier.h"
#include "Platform/Scheduler.h"
#include "Services/AccessibilityPermissionService.h"
#include "Services/HotkeyService.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/PasteService.h"
#include "Services/UpdateService.h"
#include "Views/LiveViewRules.h"

using namespace std::chrono_literals;

namespace {

constexpr auto updateCheckDelay = 5000ms;
// Failures replace each other; the launch notices, the permission and the offer to install a
// damaged model again stand on their own.
const QString failureTopic = QStringLiteral("failure");
const QString permissionTopic = QStringLiteral("permission");
const QString retryAction = QStringLiteral("Nochmal versuchen");
const QString transcriptInHistory = QStringLiteral("Die Transkription steht im Verlauf.");
const QString cancelledMessage = QStringLiteral("Abgebrochen.");
const QString recordingWaitsForKey
    = QStringLiteral("Die Aufnahme bleibt erhalten. Sobald ein API Key gespeichert ist, kannst du sie in "
                     "Dictane nochmal senden.");
const QString cutShortRecordingKept
    = QStringLiteral("Das Aufgenommene bleibt erhalten: Du kannst es in Dictane senden oder verwerfen.");
const QString sendAction = QStringLiteral("Senden");
const QString localModelTopic = QStringLiteral("localModel");
const QString reinstallAction = QStringLiteral("Neu installieren");
// The card's title for a run that failed, as the tray's tooltip says it.
const QString failedTitle = QStringLiteral("Fehler");

} // namespace

AppDelegate::AppDelegate(
    AppState::Environment environment, std::function<bool()> compositing, Notifier *notifier, QObject *parent)
    : QObject(parent)
    , m_scheduler(*environment.scheduler)
    , m_notifier(notifier)
    , m_menuBarStatusController(environment.waylandSession)
{
    prepareQmlEngine(m_engine);
    m_appState = std::make_unique<AppState>(std::move(environment));
    m_recordingOverlayController
        = std::make_unique<RecordingOverlayController>(m_engine, m_scheduler, std::move(compositing));
}

AppDelegate::~AppDelegate()
{
    // The views go before the model they show.
    m_popover.reset();
    m_recordingOverlayController.reset();
    if (m_appState)
        m_appState->onMenuBarStatusChange = nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_statusItem = std::make_unique<TrayIcon>();
    m_menuBarStatusController.attach(m_statusItem->button());
    connect(m_statusItem.get(), &TrayIcon::clicked, this, &AppDelegate::togglePopover);
    connect(m_statusItem.get(), &TrayIcon::openRequested, this, &AppDelegate::openPopover);
    // "Beenden" goes the popover's way: no run and no recording outlives the program.
    connect(m_statusItem.get(), &TrayIcon::quitRequested, m_appState.get(), &AppState::quitApplication,
        Qt::QueuedConnection);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCWarning(dictaneLog) << "no system tray: the popover opens with the hotkeys only";
    m_statusItem->show();

    m_launched = true;

    QPointer<AppDelegate> self(this);
    m_appState->hotkeyService().onHotkeyEvent = [self](const HotkeyEvent &event) {
        if (self)
            self->handleHotkeyEvent(event);
    };
    m_appState->onMenuBarStatusChange = [self](const MenuBarStatus &status) {
        if (self)
            self->handleMenuBarStatusChange(status);
    };
    m_appState->hotkeyService().start();
    tellAboutLaunchLimits();
    connect(m_appState.get(), &AppState::dismissPopover, this, &AppDelegate::handleDismissPopover);
    connect(m_appState.get(), &AppState::activeWorkflowFailed, this, &AppDelegate::handleWorkflowFailed);
    // The card that a screen reader heard come says where the result went.
    connect(m_appState.get(), &AppState::activeResultDelivered, this, [this](bool pasted) {
        if (Workflow *workflow = m_appState->activeWorkflow())
            m_recordingOverlayController->showOutcome(
                m_appState.get(), LiveViewRules::doneTitle(pasted), {}, rawValue(workflow->type()), true);
    });
    // The popover has left the cancelled run: whichever way it was started, a notification says
    // where its transcription went.
    connect(m_appState.get(), &AppState::cancelledRewriteKeptTranscript, this, [this](Workflow *workflow) {
        notify(failureTopic, m_appState->displayName(workflow->type()),
            cancelledMessage + QLatin1Char('\n') + transcriptInHistory);
    });
    if (m_notifier) {
        connect(m_notifier, &Notifier::actionInvoked, this, [this](const QString &topic) {
            if (topic == localModelTopic) {
                // "Neu installieren": the popover shows the download's progress.
                m_appState->installSelectedLocalModel();
                openPopover();
                return;
            }
            // The recording may have gone meanwhile (sent from the popover, dropped), or wait for
            // a key after a later failure.
            if (topic != failureTopic || !m_appState->hasKeptRecording()
                || m_appState->keptRecordingWaitsForKey())
                return;
            // "Nochmal versuchen": the kept recording goes out again, as a hotkey run.
            m_startingFromHotkey = true;
            m_appState->retryKeptRecordingInBackground();
            m_startingFromHotkey = false;
            m_hotkeyRun = m_appState->activeWorkflow();
        });
    }
    // The one message that must reach the user without the popover: why pasting cannot work, or
    // why this text stayed on the clipboard (a Wayland program had the focus).
    const auto tellNotPasted
        = [this](const QString &title, const QString &message) { notify(permissionTopic, title, message); };
    connect(&m_appState->accessibilityPermission(), &AccessibilityPermissionService::permissionMessage, this,
        tellNotPasted);
    connect(&m_appState->pasteService(), &PasteService::leftOnClipboard, this, tellNotPasted);

    // The first start's popover waits for the key store's answer about the key: a stored key
    // means no onboarding, and a locked or silent store may hold one.
    const auto keyStoreAnswered = [this] {
        const APIKeyStore::State state = m_appState->keyStoreState();
        return state == APIKeyStore::State::stored || state == APIKeyStore::State::missing;
    };
    if (!keyStoreAnswered()) {
        auto *waiting = new QObject(this);
        connect(
            m_appState.get(), &AppState::keyStoreStateChanged, waiting, [this, waiting, keyStoreAnswered] {
                if (!keyStoreAnswered())
                    return;
                disconnect(m_appState.get(), nullptr, waiting, nullptr);
                waiting->deleteLater();
                m_scheduler.schedule(0ms, this, [this] { runFirstRunCheck(); });
            });
    } else {
        m_scheduler.schedule(0ms, this, [this] { runFirstRunCheck(); });
    }
    m_scheduler.schedule(updateCheckDelay, this, [this] { runUpdateCheck(); });
}

void AppDelegate::tellAboutLaunchLimits()
{
    // Control+Alt+T opens the terminal and Control+Alt+L locks the screen on many desktops; the
    // user must hear which workflows have no hotkey, not only the log.
    QStringList taken;
    for (WorkflowType type : m_appState->hotkeyService().takenTypes())
        taken.append(rawValue(type));
    if (!taken.isEmpty())
        notify(QStringLiteral("hotkeys"), QStringLiteral("Dictane: Tastenkürzel belegt"),
            MenuBarTexts::unregisteredHotkeysLine(taken));
    if (m_appState->isWaylandSession())
        notify(QStringLiteral("wayland"), MenuBarTexts::waylandTitle(), MenuBarTexts::waylandDetail());
}

void AppDelegate::notify(
    const QString &topic, const QString &title, const QString &body, const QString &action)
{
    if (m_notifier)
        m_notifier->notify({ .topic = topic, .title = title, .body = body, .action = action });
    else if (m_statusItem)
        m_statusItem->showMessage(title, body);
}

void AppDelegate::notifyRefusedStart(WorkflowType type, const WorkflowOrchestrator::StartRefusal &refusal)
{
    // A damaged model can be installed again right from the notification.
    if (needsLocalModelReinstall(refusal.cause))
        notify(localModelTopic, m_appState->displayName(type), refusal.reason, reinstallAction);
    else
        notify(failureTopic, m_appState->displayName(type), refusal.reason);
}

void AppDelegate::startFromHotkey(WorkflowType type, WorkflowLaunchSource source)
{
    const WorkflowOrchestrator::StartRefusal refusal = m_appState->startRefusal(type);
    const bool blocked = !refusal.reason.isEmpty();
    m_startingFromHotkey = true;
    m_appState->startWorkflow(type, source);
    m_startingFromHotkey = false;
    // A refused start from the popover shows the settings; one in the background says why here.
    if (blocked && source == WorkflowLaunchSource::hotkeyBackground)
        notifyRefusedStart(type, refusal);
    m_hotkeyRun = blocked ? nullptr : m_appState->activeWorkflow();
}

void AppDelegate::handleWorkflowFailed(
    Workflow *workflow, const QString &message, bool recordingKept, bool transcriptSaved)
{
    // The input went away under the recording: the card that showed it says so at once, whoever
    // started the run.
    const bool cutShort = workflow->phase().errorKind() == QLatin1String("inputLost");
    if (cutShort && !m_appState->isPopoverShown())
        m_recordingOverlayController->showNotice(m_appState.get(), message, rawValue(workflow->type()));
    else
        m_recordingOverlayController->showOutcome(
            m_appState.get(), failedTitle, message, rawValue(workflow->type()), false);
    if (!m_startingFromHotkey && (!m_hotkeyRun || workflow != m_hotkeyRun))
        return;
    // An open popover shows the error itself, with "Nochmal versuchen".
    if (m_appState->isPopoverShown())
        return;
    // A model found damaged only when the run loaded it.
    if (needsLocalModelReinstall(workflow->phase().failure())) {
        notify(localModelTopic, m_appState->displayName(workflow->type()), message, reinstallAction);
        return;
    }
    QString body = message;
    if (transcriptSaved)
        body += QLatin1Char('\n') + transcriptInHistory;
    // Sent again with the refused key, the recording would only fail again.
    const bool waitsForKey = recordingKept && m_appState->keptRecordingWaitsForKey();
    if (waitsForKey)
        body += QLatin1Char('\n') + recordingWaitsForKey;
    // Only part of what was said: the user decides whether it goes out.
    if (cutShort && recordingKept)
        body += QLatin1Char('\n') + cutShortRecordingKept;
    const QString action = cutShort ? sendAction : retryAction;
    notify(failureTopic, m_appState->displayName(workflow->type()), body,
        recordingKept && !waitsForKey ? action : QString());
}

void AppDelegate::runFirstRunCheck()
{
    // Opened meanwhile (while the key store kept its answer): the next opening shows the
    // onboarding, rather than this one changing its page under the user's eyes.
    if (canTranscribe() || m_appState->appSettings().hasSeenOnboarding || m_appState->isPopoverShown())
        return;
    m_appState->prepareForPopoverPresentation();
    showPopover();
}

void AppDelegate::runUpdateCheck()
{
    if (m_appState->appSettings().autoUpdateEnabled)
        m_appState->updateService()->autoUpdateOnLaunch();
}

bool AppDelegate::canTranscribe() const
{
    return m_appState->hasAPIKey() || !LocalTranscriptionService::installedModels().isEmpty();
}

PopoverWindow *AppDelegate::ensurePopover()
{
    if (!m_popover && m_launched) {
        m_popover = std::make_unique<PopoverWindow>(m_engine, m_appState.get());
        connect(m_popover.get(), &PopoverWindow::closed, this, &AppDelegate::popoverDidClose);
    }
    return m_popover.get();
}

void AppDelegate::showPopover()
{
    PopoverWindow *window = ensurePopover();
    if (!window)
        return;
    // Without a tray host (or with one that keeps the icon's place to itself) the popover opens
    // in the tray's corner or at the pointer: the hotkeys and the first start still reach it.
    window->showNextTo(m_statusItem.get());
    m_appState->setPopoverShown(true);
}

void AppDelegate::togglePopover()
{
    if (!m_launched)
        return;
    if (m_popover && (m_popover->isShown() || m_popover->takeFocusLossClose())) {
        m_popover->performClose();
        m_appState->setPopoverShown(false);
        return;
    }
    m_appState->prepareForPopoverPresentation();
    showPopover();
}

void AppDelegate::openPopover()
{
    if (m_popover && m_popover->isShown())
        return;
    m_appState->prepareForPopoverPresentation();
    showPopover();
}

void AppDelegate::handleDismissPopover()
{
    m_appState->setPopoverShown(false);
    if (m_popover)
        m_popover->performClose();
}

void AppDelegate::popoverDidClose()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_appState->setPopoverShown(false);
            Workflow *workflow = m_appState->activeWorkflow();
            if (workflow && (workflow->phase().isDone() || workflow->phase().isError()))
                m_appState->resetCurrentWorkflow();
            else if (m_appState->page() != PopoverPage::main)
                m_appState->setPage(PopoverPage::main);
        },
        Qt::QueuedConnection);
}

void AppDelegate::handleHotkeyEvent(const HotkeyEvent &event)
{
    switch (event.kind) {
    case HotkeyEvent::Kind::down:
        handleHotkeyDown(*event.type);
        break;
    case HotkeyEvent::Kind::up:
        handleHotkeyUp(*event.type);
        break;
    case HotkeyEvent::Kind::cancel:
        m_keyStoreWait.reset();
        // Cancels: a recording is discarded, never sent; processing under way stops.
        m_appState->cancelActiveWorkflow();
        break;
    }
}

void AppDelegate::handleHotkeyDown(WorkflowType type)
{
    // Without a key held, the key store may have been unlocked, or the key stored, by another
    // program a moment ago: it is asked once more, off the main thread, before the press is
    // refused.
    if (m_appState->startWaitsForKeyStore(type)) {
        const bool asking = m_keyStoreWait.has_value();
        m_keyStoreWait = KeyStoreWait { .type = type };
        if (!asking)
            m_appState->recheckKeyStore(this, [this] { finishKeyStoreWait(); });
        return;
    }
    m_keyStoreWait.reset();
    pressHotkey(type);
}

void AppDelegate::finishKeyStoreWait()
{
    const std::optional<KeyStoreWait> wait = std::exchange(m_keyStoreWait, std::nullopt);
    if (!wait)
        return;
    // Started now, or refused with what the key store said.
    pressHotkey(wait->type);
    // Let go while the store was asked: as short a press as it was.
    if (wait->released)
        handleHotkeyUp(wait->type);
}

void AppDelegate::pressHotkey(WorkflowType type)
{
    if (!canTranscribe()) {
        // Nothing can transcribe: no run starts, but the user hears why, and the pages show the
        // model store as the press found it.
        m_appState->refreshLocalModels();
        notifyRefusedStart(type, m_appState->startRefusal(type));
        return;
    }
    if (m_appState->appSettings().hotkeyMode == HotkeyMode::hold) {
        startFromHotkey(type, WorkflowLaunchSource::hotkeyBackground);
        return;
    }
    Workflow *workflow = m_appState->activeWorkflow();
    if (workflow && workflow->type() == type && workflow->isRecording()) {
        workflow->stop();
        return;
    }
    m_appState->prepareForPopoverPresentation();
    startFromHotkey(type, WorkflowLaunchSource::manual);
    showPopover();
}

void AppDelegate::handleHotkeyUp(WorkflowType type)
{
    if (m_keyStoreWait && m_keyStoreWait->type == type) {
        m_keyStoreWait->released = true;
        return;
    }
    if (m_appState->appSettings().hotkeyMode == HotkeyMode::toggle)
        return;
    Workflow *workflow = m_appState->activeWorkflow();
    if (workflow && workflow->type() == type && workflow->phase().isRunning())
        workflow->stop();
}

void AppDelegate::handleMenuBarStatusChange(const MenuBarStatus &status)
{
    m_menuBarStatusController.update(status);
    if (status.isActive()) {
        m_appState->hotkeyService().setEscapeHotKeyActive(true);
        if (m_appState->isPopoverShown())
            m_recordingOverlayController->hide();
        else
            m_recordingOverlayController->show(m_appState.get());
    } else {
        m_appState->hotkeyService().setEscapeHotKeyActive(false);
        if (status.kind() == MenuBarStatus::Kind::idle)
            m_recordingOverlayController->hide();
        else
            m_recordingOverlayController->finish();
    }
}
