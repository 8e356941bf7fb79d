#pragma once

#include "Platform/ScheduledTask.h"

#include <QObject>

#include <chrono>
#include <functional>

/// Runs calls on the main thread after a delay: the program's retries, re-checks and delayed
/// resets. Tests drive a manual clock instead of waiting.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    /// Runs `call` on the main thread once `delay` has passed, unless the handle was cancelled or
    /// `context` was destroyed by then (the call holds its owner weakly). Calls due at the same
    /// moment run in the order they were scheduled. Must be called on the main thread.
    virtual ScheduledTask schedule(
        std::chrono::milliseconds delay, QObject *context, std::function<void()> call)
        = 0;
};
