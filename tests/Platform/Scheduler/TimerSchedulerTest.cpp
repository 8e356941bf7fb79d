#include "Platform/TimerScheduler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(TimerSchedulerTest, RunsCallsInOrderOfTheirDelays)
{
    TimerScheduler scheduler;
    QObject owner;
    std::vector<int> order;
    // The call without delay comes last and runs first. The two timed ones are scheduled in their
    // order: a thread that is held up between them on a busy machine could swap them otherwise.
    scheduler.schedule(15ms, &owner, [&] { order.push_back(15); });
    ScheduledTask late = scheduler.schedule(40ms, &owner, [&] { order.push_back(40); });
    scheduler.schedule(0ms, &owner, [&] { order.push_back(0); });
    EXPECT_TRUE(late.isPending());
    EXPECT_TRUE(order.empty()) << "a call ran before the event loop";

    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector { 0, 15, 40 }));
    EXPECT_FALSE(late.isPending());
}

TEST(TimerSchedulerTest, ACancelledCallOrOneWhoseOwnerIsGoneNeverRuns)
{
    TimerScheduler scheduler;
    QObject owner;
    auto doomed = std::make_unique<QObject>();
    int ran = 0;
    ScheduledTask cancelled = scheduler.schedule(10ms, &owner, [&] { ++ran; });
    scheduler.schedule(10ms, doomed.get(), [&] { ++ran; });
    bool marker = false;
    scheduler.schedule(30ms, &owner, [&] { marker = true; });

    cancelled.cancel();
    doomed.reset();
    EXPECT_FALSE(cancelled.isPending());
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(ran, 0);
}

} // namespace
