#pragma once

#include "Platform/Scheduler.h"

/// The scheduler of the running program: one single-shot timer of the event loop per call.
class TimerScheduler final : public Scheduler {
public:
    ScheduledTask schedule(
        std::chrono::milliseconds delay, QObject *context, std::function<void()> call) override;
};
