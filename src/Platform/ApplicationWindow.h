#pragma once

#include <QString>
#include <QtGlobal>

/// A top-level window of some program, as the window manager names it.
struct ApplicationWindow {
    /// The window system's id of the window.
    quint64 windowId = 0;
    /// The owning process; 0 when the window does not say.
    qint64 processId = 0;
    /// The program's class name (WM_CLASS); empty when the window has none.
    QString applicationId;

    /// Both windows belong to one program: the same process when both name it, otherwise the
    /// same window.
    bool sameApplicationAs(const ApplicationWindow &other) const
    {
        if (processId != 0 && other.processId != 0)
            return processId == other.processId;
        return windowId == other.windowId;
    }
};
