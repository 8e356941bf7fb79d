#pragma once

#include "Platform/Scheduler.h"

#include <QPointer>

#include <optional>
#include <vector>

/// A scheduler on a clock that moves only when the test says so.
class ManualScheduler final : public Scheduler {
public:
    ScheduledTask schedule(
        std::chrono::milliseconds delay, QObject *context, std::function<void()> call) override
    {
        auto state = std::make_shared<ScheduledTask::State>();
        m_entries.push_back({ m_now + delay, m_sequence++, QPointer<QObject>(context), context != nullptr,
            state, std::move(call) });
        return ScheduledTask(state);
    }

    std::chrono::milliseconds now() const { return m_now; }

    /// Moves the clock forward by `duration`, running every call that falls due on the way, in
    /// order of due time and then of scheduling (also calls scheduled while advancing).
    void advance(std::chrono::milliseconds duration)
    {
        const std::chrono::milliseconds end = m_now + duration;
        while (auto next = takeNextDueBy(end)) {
            m_now = next->due;
            if (next->state->cancelled || (next->hasContext && !next->context))
                continue;
            next->state->ran = true;
            next->call();
        }
        m_now = end;
    }

    /// Calls that are neither run nor cancelled nor orphaned.
    int pendingCount() const
    {
        int count = 0;
        for (const Entry &entry : m_entries)
            count += !entry.state->cancelled && (!entry.hasContext || entry.context) ? 1 : 0;
        return count;
    }

    /// The time until the earliest pending call; none when nothing is pending.
    std::optional<std::chrono::milliseconds> timeToNext() const
    {
        std::optional<std::chrono::milliseconds> best;
        for (const Entry &entry : m_entries) {
            bool pending = !entry.state->cancelled && (!entry.hasContext || entry.context);
            if (pending && (!best || entry.due - m_now < *best))
                best = entry.due - m_now;
        }
        return best;
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        bool hasContext;
        std::shared_ptr<ScheduledTask::State> state;
        std::function<void()> call;
    };

    std::optional<Entry> takeNextDueBy(std::chrono::milliseconds end)
    {
        auto best = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->due > end)
                continue;
            if (best == m_entries.end() || it->due < best->due
                || (it->due == best->due && it->sequence < best->sequence))
                best = it;
        }
        if (best == m_entries.end())
            return std::nullopt;
        Entry entry = std::move(*best);
        m_entries.erase(best);
        return entry;
    }

    std::chrono::milliseconds m_now { 0 };
    quint64 m_sequence = 0;
    std::vector<Entry> m_entries;
};
