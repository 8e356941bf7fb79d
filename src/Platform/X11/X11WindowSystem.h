#pragma once

#include "Platform/WindowSystem.h"

#include <memory>

class X11Connection;

/// The active window and its program from the window manager's EWMH properties
/// (_NET_ACTIVE_WINDOW, _NET_WM_PID, WM_CLASS); activation by an _NET_ACTIVE_WINDOW request.
/// A window the window manager lists as no client of its own (as under Xwayland while a Wayland
/// program has the focus) is no active window. Without a connection no window is ever active.
class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(std::shared_ptr<X11Connection> connection);

    std::optional<ApplicationWindow> activeWindow() const override;
    bool exists(const ApplicationWindow &window) const override;
    void activate(const ApplicationWindow &window) override;
    qint64 ownProcessId() const override;

private:
    std::shared_ptr<X11Connection> m_connection;
};
