#pragma once

#include <QString>

/// Sends synthetic key presses to the window that has the keyboard focus. Main thread only.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    /// Whether this session lets the program send key presses to other programs' windows.
    virtual bool isAvailable() const = 0;
    /// Why isAvailable() is false, in German for the user (for example a Wayland session);
    /// empty when it is available.
    virtual QString unavailableReason() const = 0;
    /// Presses and releases Control+V. Returns false when nothing could be sent.
    virtual bool sendPaste() = 0;
};
