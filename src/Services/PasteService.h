#pragma once

#include "Services/PasteTarget.h"

#include <QObject>

#include <functional>
#include <optional>

class AccessibilityPermissionService;
class Clipboard;
class KeyInjector;
class ModifierState;
class Scheduler;
class WindowSystem;

/// Hands result texts to the user: onto the clipboard, marked as sensitive, and pasted at the
/// cursor of the program that was in front, by a synthetic Control+V once that program is active
/// again and no modifier key is held. Main thread only.
class PasteService : public QObject {
    Q_OBJECT

public:
    /// The attempts of one paste after the first; the waits between them add up to 0.855 s.
    static constexpr int pasteAttempts = 40;

    PasteService(Clipboard &clipboard, KeyInjector &keys, const ModifierState &modifiers,
        WindowSystem &windows, AccessibilityPermissionService &permission, Scheduler &scheduler,
        QObject *parent = nullptr);

    /// The program in front, unless that is this program or no window is active.
    std::optional<PasteTarget> captureCurrentFrontmostApp() const;

    /// Replaces the clipboard with `text`, marked as sensitive. An empty text is not written:
    /// it would only wipe what the user had copied.
    void writeSensitiveTextToPasteboard(const QString &text);
    /// The same, for the copy buttons of the views.
    void copyToPasteboard(const QString &text);

    /// Writes `text` to the clipboard and pastes it into `target` (or, without a usable target,
    /// into whichever other program is in front). Closes the popover first when it is shown.
    /// Emits permissionChecked() with the answer of the permission check before the first
    /// attempt; without the permission the text only stays on the clipboard. Where the keys
    /// reach the remembered targets only (a Wayland session), a paste without a target stays on
    /// the clipboard too, and leftOnClipboard() says so; so does one whose target never came to
    /// the front (the focus went to a Wayland program meanwhile). Retries run on the scheduler and
    /// are never cancelled. An empty text does nothing at all.
    /// `finished`, when given, learns once how the paste ended: true when Control+V was sent,
    /// false when the text only stayed on the clipboard (no permission, no target the keys
    /// reach, no other program in front, a modifier still held, the key could not be sent, or
    /// an empty text).
    using Finished = std::function<void(bool pasted)>;
    /// Whether pasteAtCursor would send Control+V for `target` now: the permission is there
    /// (asked without showing any message) and the keys reach a target. It may still be given up
    /// later: a modifier held to the last attempt, a target that never comes to the front.
    bool pasteWillBeSent(const std::optional<PasteTarget> &target);
    void pasteAtCursor(const QString &text, const std::optional<PasteTarget> &target, bool isPopoverShown,
        Finished finished = {});

signals:
    /// The popover must close now, before the paste goes on.
    void dismissPopover();
    /// The permission check of a paste answered; false means nothing will be pasted.
    void permissionChecked(bool trusted);
    /// A paste had no target its keys could reach: `message` says why and that the text is on
    /// the clipboard. The run itself has not failed.
    void leftOnClipboard(const QString &title, const QString &message);

private:
    void attemptPasteTrusted(
        const std::optional<PasteTarget> &target, int attemptsRemaining, const Finished &finished);
    void scheduleNextPasteAttempt(
        const std::optional<PasteTarget> &target, int attemptsRemaining, const Finished &finished);
    void performPaste(const Finished &finished);

    Clipboard &m_clipboard;
    KeyInjector &m_keys;
    const ModifierState &m_modifiers;
    WindowSystem &m_windows;
    AccessibilityPermissionService &m_permission;
    Scheduler &m_scheduler;
};
