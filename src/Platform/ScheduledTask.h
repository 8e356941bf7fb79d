#pragma once

#include <memory>

/// Handle of one delayed call made by a Scheduler. Copies share the call; dropping every handle
/// leaves the call scheduled. A default handle refers to no call.
class ScheduledTask {
public:
    ScheduledTask() = default;

    /// Keeps the call from running; a call that ran already or was cancelled stays as it was.
    void cancel() const
    {
        if (m_state)
            m_state->cancelled = true;
    }
    /// True until the call ran or was cancelled.
    bool isPending() const { return m_state && !m_state->cancelled && !m_state->ran; }

    /// Shared between the handle and the scheduler that runs the call.
    struct State {
        bool cancelled = false;
        bool ran = false;
    };
    explicit ScheduledTask(std::shared_ptr<State> state)
        : m_state(std::move(state))
    { }

private:
    std::shared_ptr<State> m_state;
};
