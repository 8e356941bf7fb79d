#include "SpeechEngine/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace speechengine;

TEST(ThreadPool, CoversEveryIndexOnce)
{
    ThreadPool pool(4);
    for (int64_t count : { 1, 5, 1000, 4097 }) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        pool.parallelFor(count, 7, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                hits[size_t(i)]++;
        });
        for (const auto &h : hits)
            ASSERT_EQ(h.load(), 1);
    }
}

TEST(ThreadPool, SurvivesLateWorkersBetweenLoops)
{
    // More threads than cores, and loops whose sizes alternate: a worker that the system wakes
    // late for one loop must never run a range of it after the next loop has begun.
    ThreadPool pool(int(std::thread::hardware_concurrency()) * 2);
    int64_t total = 0;
    for (int round = 0; round < 20000; ++round) {
        const int64_t count = round % 2 == 0 ? 3 : 700;
        std::vector<int> hits(static_cast<size_t>(count), 0);
        pool.parallelFor(count, 1, [&hits](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                hits[size_t(i)]++;
        });
        for (int h : hits)
            total += h;
    }
    EXPECT_EQ(total, 10000 * (3 + 700));
}
