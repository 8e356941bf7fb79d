#pragma once

#include "Platform/KeyInjector.h"

#include <memory>

class X11Connection;

/// Key presses through the XTEST extension: the X server handles them as if typed, so they go to
/// the window with the focus. In a Wayland session they would reach only the Xwayland windows,
/// so there they count as unavailable.
class X11KeyInjector final : public KeyInjector {
public:
    explicit X11KeyInjector(
        std::shared_ptr<X11Connection> connection, bool waylandSession = isWaylandSession());

    /// Whether the desktop session is a Wayland one, whose windows are no X11 windows.
    static bool isWaylandSession();

    bool isAvailable() const override;
    QString unavailableReason() const override;
    bool sendPaste() override;

private:
    std::shared_ptr<X11Connection> m_connection;
    bool m_waylandSession;
    bool m_hasXTest = false;
};
