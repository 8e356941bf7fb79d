#pragma once

#include <QObject>

class KeyInjector;

/// Whether the program may type into other programs' windows: here, whether the session lets it
/// send key presses (an X11 display with XTEST). Where the desktop cannot grant it, the program
/// says so through permissionMessage(), which the tray shows: at most once per run for pastes,
/// and on every explicit request. Main thread only.
class AccessibilityPermissionService : public QObject {
    Q_OBJECT

public:
    explicit AccessibilityPermissionService(const KeyInjector &injector, QObject *parent = nullptr);

    /// The current answer. With `promptIfNeeded`, the first call of the run that asks for it
    /// shows the message when the answer is no; later calls never do.
    bool isTrusted(bool promptIfNeeded = false);
    /// The explicit request of the settings and the popover: shows the message whenever the
    /// answer is no, also after an earlier one in this run, and returns the answer.
    bool requestPermission();

    /// The title of the messages that say why a text was not pasted.
    static QString messageTitle();

    /// Whether a message was asked for in this run; it stays true until the program quits.
    bool hasPromptedThisSession() const { return m_hasPromptedThisSession; }

signals:
    /// Says why pasting at the cursor does not work and that the text is on the clipboard.
    void permissionMessage(const QString &title, const QString &message);

private:
    bool check(bool prompt);

    const KeyInjector &m_injector;
    bool m_hasPromptedThisSession = false;
};
