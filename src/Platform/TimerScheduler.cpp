#include "Platform/TimerScheduler.h"

#include <QTimer>

ScheduledTask TimerScheduler::schedule(
    std::chrono::milliseconds delay, QObject *context, std::function<void()> call)
{
    auto state = std::make_shared<ScheduledTask::State>();
    // A precise timer: the paste retries are 15 to 40 ms apart, where a coarse timer may be 5 % late.
    QTimer::singleShot(delay, Qt::PreciseTimer, context, [state, call = std::move(call)] {
        if (state->cancelled)
            return;
        state->ran = true;
        call();
    });
    return ScheduledTask(state);
}
