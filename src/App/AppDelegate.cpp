#include "App/AppDelegate.h"

#include "App/PopoverWindow.h"
#include "App/QmlViews.h"
#include "App/TrayIcon.h"
#include "Core/Logging.h"
#include "Platform/Scheduler.h"
#include "Services/AccessibilityPermissionService.h"
#include "Services/HotkeyService.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/UpdateService.h"


using namespace std::chrono_literals;

namespace {

constexpr auto updateCheckDelay = 5000ms;

} // namespace

AppDelegate::AppDelegate(
    AppState::Environment environment, std::function<bool()> compositing, QObject *parent)
    : QObject(parent)
    , m_scheduler(*environment.scheduler)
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

    m_popover = std::make_unique<PopoverWindow>(m_engine, m_appState.get());
    connect(m_popover.get(), &PopoverWindow::closed, this, &AppDelegate::popoverDidClose);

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
    tellAboutTakenHotkeys();
    connect(m_appState.get(), &AppState::dismissPopover, this, &AppDelegate::handleDismissPopover);
    // The one message that must reach the user without the popover: why pasting cannot work.
    connect(&m_appState->accessibilityPermission(), &AccessibilityPermissionService::permissionMessage, this,
        [this](const QString &title, const QString &message) {
            if (m_statusItem)
                m_statusItem->showMessage(title, message);
        });

    m_scheduler.schedule(0ms, this, [this] { runFirstRunCheck(); });
    m_scheduler.schedule(updateCheckDelay, this, [this] { runUpdateCheck(); });
}

void AppDelegate::tellAboutTakenHotkeys()
{
    // Control+Alt+T opens the terminal and Control+Alt+L locks the screen on many desktops; the
    // user must hear which workflows have no hotkey, not only the log.
    QStringList lines;
    for (WorkflowType type : m_appState->hotkeyService().takenTypes())
        lines.append(HotkeyService::combinationText(type) + QStringLiteral(" ist schon von einem anderen Programm belegt."));
    if (!lines.isEmpty())
        m_statusItem->showMessage(QStringLiteral("Dictane: Tastenkürzel belegt"), lines.join(QLatin1Char('\n')));
}

void AppDelegate::runFirstRunCheck()
{
    if (canTranscribe() || m_appState->appSettings().hasSeenOnboarding)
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

void AppDelegate::showPopover()
{
    if (!m_popover)
        return;
    // Without a tray host (or with one that keeps the icon's place to itself) the popover opens
    // in the tray's corner or at the pointer: the hotkeys and the first start still reach it.
    m_popover->showNextTo(m_statusItem.get());
    m_appState->setPopoverShown(true);
}

void AppDelegate::togglePopover()
{
    if (!m_popover)
        return;
    if (m_popover->isShown() || m_popover->takeFocusLossClose()) {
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
        // Ends a recording as a release would; cancels processing under way.
        if (Workflow *workflow = m_appState->activeWorkflow())
            workflow->stop();
        break;
    }
}

void AppDelegate::handleHotkeyDown(WorkflowType type)
{
    if (!canTranscribe())
        return;
    if (m_appState->appSettings().hotkeyMode == HotkeyMode::hold) {
        m_appState->startWorkflow(type, WorkflowLaunchSource::hotkeyBackground);
        return;
    }
    Workflow *workflow = m_appState->activeWorkflow();
    if (workflow && workflow->type() == type && workflow->isRecording()) {
        workflow->stop();
        return;
    }
    m_appState->prepareForPopoverPresentation();
    m_appState->startWorkflow(type, WorkflowLaunchSource::manual);
    showPopover();
}

void AppDelegate::handleHotkeyUp(WorkflowType type)
{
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
        m_recordingOverlayController->hide();
    }
}
