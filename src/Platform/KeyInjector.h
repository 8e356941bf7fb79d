#pragma once

#include <QString>

/// Sends synthetic key presses to the window that has the keyboard focus. Main thread only.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    /// Whether this session lets the program send key presses to other programs' windows.
    virtual bool isAvailable() const = 0;
    /// Why isAvailable() is false, in German for the user (for example no X11 display);
    /// empty when it is available.
    virtual QString unavailableReason() const = 0;
    /// Where the key presses reach only the windows that WindowSystem reports (the X11 programs
    /// of a Wayland session), a paste goes to the cursor only with such a window as its target.
    /// Says, in German for the user, why a paste without one stays on the clipboard; empty where
    /// the key presses reach whichever window has the focus.
    virtual QString untargetedPasteReason() const = 0;
    /// Presses and releases Control+V. Returns false when nothing could be sent.
    virtual bool sendPaste() = 0;
};
