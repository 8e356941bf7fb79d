#include "Services/PasteService.h"

#include "Core/Logging.h"
#include "Platform/Clipboard.h"
#include "Platform/KeyInjector.h"
#include "Platform/ModifierState.h"
#include "Platform/Scheduler.h"
#include "Platform/WindowSystem.h"
#include "Services/AccessibilityPermissionService.h"

using namespace std::chrono_literals;

namespace {

constexpr Qt::KeyboardModifiers pasteBlockingModifiers
    = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::chrono::milliseconds delayBefore(int attemptsRemaining)
{
    if (attemptsRemaining >= 16)
        return 15ms;
    if (attemptsRemaining >= 8)
        return 25ms;
    return 40ms;
}

} // namespace

PasteService::PasteService(Clipboard &clipboard, KeyInjector &keys, const ModifierState &modifiers,
    WindowSystem &windows, AccessibilityPermissionService &permission, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_keys(keys)
    , m_modifiers(modifiers)
    , m_windows(windows)
    , m_permission(permission)
    , m_scheduler(scheduler)
{ }

std::optional<PasteTarget> PasteService::captureCurrentFrontmostApp() const
{
    std::optional<ApplicationWindow> front = m_windows.activeWindow();
    if (!front || front->processId == m_windows.ownProcessId())
        return std::nullopt;
    PasteTarget target;
    if (!front->applicationId.isEmpty())
        target.bundleIdentifier = front->applicationId;
    target.processIdentifier = front->processId;
    target.application = *front;
    return target;
}

void PasteService::writeSensitiveTextToPasteboard(const QString &text)
{
    if (text.isEmpty())
        return;
    m_clipboard.writeConcealedText(text);
}

void PasteService::copyToPasteboard(const QString &text)
{
    writeSensitiveTextToPasteboard(text);
}

bool PasteService::pasteWillBeSent(const std::optional<PasteTarget> &target)
{
    return m_permission.isTrusted(false) && (target || m_keys.untargetedPasteReason().isEmpty());
}

void PasteService::pasteAtCursor(
    const QString &text, const std::optional<PasteTarget> &target, bool isPopoverShown, Finished finished)
{
    auto report = [&finished](bool pasted) {
        if (finished)
            finished(pasted);
    };
    // Ctrl+V of an empty result would paste whatever the user copied before.
    if (text.isEmpty()) {
        report(false);
        return;
    }
    writeSensitiveTextToPasteboard(text);
    if (isPopoverShown)
        emit dismissPopover();
    bool trusted = m_permission.isTrusted(true);
    emit permissionChecked(trusted);
    qCInfo(dictaneLog, "PASTE trusted=%d target=%s", trusted ? 1 : 0,
        qUtf8Printable(
            target && target->bundleIdentifier ? *target->bundleIdentifier : QStringLiteral("nil")));
    if (!trusted) {
        report(false);
        return;
    }
    // Only a program the keys reach can have been remembered as the target (under Wayland the
    // window manager names X11 programs only); without one, Control+V would go nowhere.
    const QString untargeted = target ? QString() : m_keys.untargetedPasteReason();
    if (!untargeted.isEmpty()) {
        qCInfo(dictaneLog, "PASTE left on the clipboard: no target the keys reach");
        emit leftOnClipboard(AccessibilityPermissionService::messageTitle(), untargeted);
        report(false);
        return;
    }
    attemptPasteTrusted(target, pasteAttempts, finished);
}

void PasteService::attemptPasteTrusted(
    const std::optional<PasteTarget> &target, int attemptsRemaining, const Finished &finished)
{
    if (m_modifiers.heldModifiers() & pasteBlockingModifiers) {
        if (attemptsRemaining > 0) {
            scheduleNextPasteAttempt(target, attemptsRemaining, finished);
            return;
        }
        // A synthetic Control+V would combine with the held key into another shortcut
        // (Control+Alt+V, Control+Shift+V); the text stays on the clipboard instead.
        qCInfo(dictaneLog, "PASTE given up: a modifier key is still held");
        if (finished)
            finished(false);
        return;
    }

    std::optional<ApplicationWindow> front = m_windows.activeWindow();
    if (target) {
        if (front && front->sameApplicationAs(target->application)) {
            performPaste(finished);
            return;
        }
        if (m_windows.exists(target->application)) {
            m_windows.activate(target->application);
            scheduleNextPasteAttempt(target, attemptsRemaining, finished);
            return;
        }
        // The target has quit: the paste goes to whichever other program is in front.
    }
    if (front && front->processId != m_windows.ownProcessId())
        performPaste(finished);
    else
        scheduleNextPasteAttempt(std::nullopt, attemptsRemaining, finished);
}

void PasteService::scheduleNextPasteAttempt(
    const std::optional<PasteTarget> &target, int attemptsRemaining, const Finished &finished)
{
    if (attemptsRemaining < 1) {
        // The target did not come to the front (without one, no other program did). Where the
        // keys reach X11 programs only, the focus has most likely gone to a Wayland program since
        // the run began: the text stays on the clipboard, and the user hears it, as without a
        // target.
        const QString unreachable = m_keys.untargetedPasteReason();
        if (!unreachable.isEmpty()) {
            qCInfo(dictaneLog, "PASTE left on the clipboard: the target could not be brought to the front");
            emit leftOnClipboard(AccessibilityPermissionService::messageTitle(), unreachable);
        }
        if (finished)
            finished(false);
        return;
    }
    m_scheduler.schedule(delayBefore(attemptsRemaining), this, [this, target, attemptsRemaining, finished] {
        attemptPasteTrusted(target, attemptsRemaining - 1, finished);
    });
}

void PasteService::performPaste(const Finished &finished)
{
    const bool sent = m_keys.sendPaste();
    if (!sent)
        qCInfo(dictaneLog, "PASTE could not send Control+V");
    if (finished)
        finished(sent);
}
