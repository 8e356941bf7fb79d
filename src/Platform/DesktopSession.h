#pragma once

#include <QString>

/// What kind of desktop session the program runs in. The one place that decides it: the launch
/// tells the user, and the paste keeps to the X11 programs, on the same answer.
namespace DesktopSession {

/// Whether the session is a Wayland one: its programs' windows are no X11 windows, so the X11
/// hotkeys and paste reach only the programs that run under Xwayland. Read from the session's
/// environment (XDG_SESSION_TYPE, WAYLAND_DISPLAY).
bool isWayland();

/// The same decision on given values of XDG_SESSION_TYPE and WAYLAND_DISPLAY: a session type
/// "wayland", or a Wayland display to connect to.
bool isWayland(const QString &sessionType, const QString &waylandDisplay);

} // namespace DesktopSession
