#pragma once

#include "Platform/ApplicationWindow.h"

#include <optional>

/// The window manager's view of the programs on screen. Main thread only.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    /// The window that is in front and has the focus; none when no window is active or the
    /// session does not tell.
    virtual std::optional<ApplicationWindow> activeWindow() const = 0;
    /// Whether the window still exists (its program has not closed it or quit).
    virtual bool exists(const ApplicationWindow &window) const = 0;
    /// Asks the window manager to raise the window and give it the focus. Returns at once; the
    /// window is active only some time later, if at all.
    virtual void activate(const ApplicationWindow &window) = 0;
    /// The id of this program's own process.
    virtual qint64 ownProcessId() const = 0;
};
