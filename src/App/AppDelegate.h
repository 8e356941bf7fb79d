#pragma once

#include "App/AppState.h"
#include "App/MenuBarStatusController.h"
#include "App/RecordingOverlayController.h"
#include "Services/HotkeyEvent.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

class Notifier;
class PopoverWindow;
class TrayIcon;

/// Ties the application together: builds the tray item, the popover and the overlay around the
/// one AppState, passes the global hotkeys and the tray status on, and runs the two tasks of the
/// launch (the popover of the first start, the update check). It has no logic of its own beyond
/// these connections. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    /// Creates the status controller, the overlay controller and the AppState (which reads the
    /// settings and the history). `compositing` tells whether windows can be translucent;
    /// `notifier` shows the desktop notifications (none: the tray's message balloon).
    AppDelegate(AppState::Environment environment, std::function<bool()> compositing,
        Notifier *notifier = nullptr, QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The launch: tray item, popover, hotkeys and status handling, then the first-start check on
    /// the next turn of the event loop and the update check 5 s later.
    void applicationDidFinishLaunching();

    /// The tray click: closes an open popover, otherwise prepares and opens it.
    void togglePopover();
    /// Closes the popover because a paste needs the focus elsewhere.
    void handleDismissPopover();
    /// Opens the popover unless it is open ("Dictane öffnen", a second start of the program).
    void openPopover();

    AppState &appState() { return *m_appState; }
    MenuBarStatusController &menuBarStatusController() { return m_menuBarStatusController; }
    RecordingOverlayController &recordingOverlayController() { return *m_recordingOverlayController; }
    /// Exists once launching has finished.
    TrayIcon *statusItem() const { return m_statusItem.get(); }
    /// The popover, built here when it is first needed: its pages, and the libraries they load,
    /// cost memory the idle program does without. None before launching has finished.
    PopoverWindow *ensurePopover();
    /// The popover if it has been built; none until it is first needed.
    PopoverWindow *builtPopover() const { return m_popover.get(); }

private:
    void showPopover();
    void popoverDidClose();
    void handleHotkeyEvent(const HotkeyEvent &event);
    void handleHotkeyDown(WorkflowType type);
    /// The press itself, once the key store has had its say.
    void pressHotkey(WorkflowType type);
    void handleHotkeyUp(WorkflowType type);
    /// The key store answered the press's question (or did not in time): the press goes on.
    void finishKeyStoreWait();
    void handleMenuBarStatusChange(const MenuBarStatus &status);
    /// Notifications at launch: the workflow hotkeys that other programs hold, and what a Wayland
    /// session keeps from working.
    void tellAboutLaunchLimits();
    /// Starts a run by hotkey; one that cannot start says why in a notification.
    void startFromHotkey(WorkflowType type, WorkflowLaunchSource source);
    /// A run started by hotkey failed: a notification says so unless the popover shows it, and
    /// what was kept of the dictation.
    void handleWorkflowFailed(
        Workflow *workflow, const QString &message, bool recordingKept, bool transcriptSaved);
    /// Tells why a start from a hotkey was refused.
    void notifyRefusedStart(WorkflowType type, const WorkflowOrchestrator::StartRefusal &refusal);
    void notify(const QString &topic, const QString &title, const QString &body, const QString &action = {});
    void runFirstRunCheck();
    void runUpdateCheck();
    /// Whether anything can turn speech into text: a stored API key or an installed model.
    bool canTranscribe() const;

    Scheduler &m_scheduler;
    Notifier *m_notifier = nullptr;
    /// The run the last hotkey started; its failure is told in a notification.
    QPointer<Workflow> m_hotkeyRun;
    /// A hotkey start is under way: a recorder that cannot start fails within it.
    bool m_startingFromHotkey = false;
    /// A press that waits for the key store to be asked again, and whether its key was let go
    /// in the meantime.
    struct KeyStoreWait {
        WorkflowType type;
        bool released = false;
    };
    std::optional<KeyStoreWait> m_keyStoreWait;
    QQmlEngine m_engine;
    MenuBarStatusController m_menuBarStatusController;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<RecordingOverlayController> m_recordingOverlayController;
    std::unique_ptr<TrayIcon> m_statusItem;
    std::unique_ptr<PopoverWindow> m_popover;
    bool m_launched = false;
};
