#pragma once

#include <QObject>
#include <QString>

#include <exception>

namespace WorkflowPhases {
Q_NAMESPACE

/// The cases of a workflow phase; the namespace gives them a meta-object for the views.
enum class Kind { running, done, error, idle };
Q_ENUM_NS(Kind)

} // namespace WorkflowPhases

/// Where a workflow stands. Running, done and error carry a text: the step shown to the user,
/// the final result, or the user-facing message. An error also names its kind for the log, which
/// never gets the message, and keeps the failure it came from, where one did, for what the
/// program offers to mend it; neither takes part in comparisons.
class WorkflowPhase {
public:
    using Kind = WorkflowPhases::Kind;

    WorkflowPhase() = default;
    static WorkflowPhase running(QString step) { return {Kind::running, std::move(step)}; }
    static WorkflowPhase done(QString result) { return {Kind::done, std::move(result)}; }
    static WorkflowPhase error(QString message, QString errorKind = {}, std::exception_ptr failure = {})
    {
        WorkflowPhase phase { Kind::error, std::move(message) };
        phase.m_errorKind = std::move(errorKind);
        phase.m_failure = std::move(failure);
        return phase;
    }
    static WorkflowPhase idle() { return {}; }

    Kind kind() const { return m_kind; }
    /// The step, result or message; empty for idle.
    const QString &text() const { return m_text; }
    /// What failed, for the log ("recorder", "noRecording", "llm.apiError", ...); empty when the
    /// error named none and for the other phases.
    const QString &errorKind() const { return m_errorKind; }
    /// The exception that ended the run in this error; none for a failure of no service call
    /// (nothing recorded, for one) and for the other phases.
    const std::exception_ptr &failure() const { return m_failure; }

    bool isRunning() const { return m_kind == Kind::running; }
    bool isDone() const { return m_kind == Kind::done; }
    bool isError() const { return m_kind == Kind::error; }
    bool isIdle() const { return m_kind == Kind::idle; }

    friend bool operator==(const WorkflowPhase &a, const WorkflowPhase &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    WorkflowPhase(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::idle;
    QString m_text;
    QString m_errorKind;
    std::exception_ptr m_failure;
};
