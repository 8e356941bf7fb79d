#pragma once

#include "Features/Workflows/Model/WorkflowType.h"

#include <optional>

/// What the user did with a global shortcut: pressed or released the combination of a workflow,
/// or pressed Escape.
struct HotkeyEvent {
    enum class Kind { down, up, cancel };

    Kind kind = Kind::cancel;
    /// The workflow of a down or up; none for cancel.
    std::optional<WorkflowType> type;

    static HotkeyEvent down(WorkflowType type) { return { Kind::down, type }; }
    static HotkeyEvent up(WorkflowType type) { return { Kind::up, type }; }
    static HotkeyEvent cancel() { return { Kind::cancel, std::nullopt }; }

    bool operator==(const HotkeyEvent &) const = default;
};
