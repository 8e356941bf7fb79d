#pragma once

#include "Platform/ApplicationWindow.h"

#include <QString>

#include <optional>

/// The program a result is pasted into: the one that was in front when the dictation started
/// or the popover opened.
struct PasteTarget {
    /// The program's class name, for the log only; none when its window has none.
    std::optional<QString> bundleIdentifier;
    /// Compared with the process of the active window; 0 when the window does not name it.
    qint64 processIdentifier = 0;
    /// The window that is activated before the paste.
    ApplicationWindow application;
};
