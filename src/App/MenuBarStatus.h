#pragma once

#include "Features/Workflows/Model/WorkflowType.h"

#include <QObject>

#include <optional>

namespace MenuBarStatuses {
Q_NAMESPACE

/// The cases of a tray status; the namespace gives them a meta-object for the views.
enum class Kind { recording, processing, success, error, idle };
Q_ENUM_NS(Kind)

} // namespace MenuBarStatuses

/// What the tray icon shows: a workflow recording or processing, a delivered result, a failure,
/// or nothing running. Success and error may name no workflow (a paste refused after the run
/// was gone). Two values are equal when case and workflow are equal.
class MenuBarStatus {
public:
    using Kind = MenuBarStatuses::Kind;

    /// Idle.
    MenuBarStatus() = default;

    static MenuBarStatus recording(WorkflowType type) { return { Kind::recording, type }; }
    static MenuBarStatus processing(WorkflowType type) { return { Kind::processing, type }; }
    static MenuBarStatus success(std::optional<WorkflowType> type) { return { Kind::success, type }; }
    static MenuBarStatus error(std::optional<WorkflowType> type) { return { Kind::error, type }; }
    static MenuBarStatus idle() { return {}; }

    Kind kind() const { return m_kind; }
    /// The workflow of the status; always present for recording and processing, never for idle.
    std::optional<WorkflowType> workflowType() const { return m_type; }

    /// Recording and processing: the icon is animated and the overlay shows.
    bool isActive() const { return m_kind == Kind::recording || m_kind == Kind::processing; }

    friend bool operator==(const MenuBarStatus &, const MenuBarStatus &) = default;

private:
    MenuBarStatus(Kind kind, std::optional<WorkflowType> type)
        : m_kind(kind)
        , m_type(type)
    { }

    Kind m_kind = Kind::idle;
    std::optional<WorkflowType> m_type;
};
