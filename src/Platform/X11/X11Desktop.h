#pragma once

#include "Platform/DesktopSession.h"
#include "Platform/X11/QtClipboard.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11HotkeyGrabber.h"
#include "Platform/X11/X11KeyInjector.h"
#include "Platform/X11/X11ModifierState.h"
#include "Platform/X11/X11WindowSystem.h"

#include <memory>

/// The desktop backends of the session over one X connection, made once by the application.
/// Without an X11 display every one of them is there but does nothing: no grabs, no active
/// window, no key presses (with a message saying why), while the clipboard still works. In a
/// Wayland session the key presses reach the X11 programs only.
struct X11Desktop {
    explicit X11Desktop(std::shared_ptr<X11Connection> connection = X11Connection::open(),
        bool waylandSession = DesktopSession::isWayland())
        : connection(connection)
        , hotkeys(connection)
        , keys(connection, waylandSession)
        , modifiers(connection)
        , windows(connection)
    { }

    std::shared_ptr<X11Connection> connection;
    X11HotkeyGrabber hotkeys;
    X11KeyInjector keys;
    X11ModifierState modifiers;
    X11WindowSystem windows;
    QtClipboard clipboard;
};
