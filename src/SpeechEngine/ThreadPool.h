#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace speechengine {

/// A fixed set of workers for data-parallel loops. The calling thread takes part, so a pool of
/// one thread has no worker. Used by one calling thread at a time.
///
/// A loop ends when all its ranges are done, not when every worker has looked in: on a busy
/// machine a worker that the system left asleep costs nothing.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }

    /// Calls `body(begin, end)` for consecutive ranges covering [0, count), each at most `grain`
    /// long, spread over all threads; returns when all are done.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)> &body);

private:
    using Body = std::function<void(int64_t, int64_t)>;

    void workerLoop();
    /// Claims and runs ranges of loop `generation` until none is left.
    void work(uint32_t generation);

    std::vector<std::thread> m_workers;
    /// Generation of the current loop (high 32 bits) and the next unclaimed index (low 32 bits).
    std::atomic<uint64_t> m_cursor { 0 };
    /// Bumped for every loop and at shutdown; workers sleep on it.
    std::atomic<uint32_t> m_generation { 0 };
    std::atomic<const Body *> m_body { nullptr };
    std::atomic<int64_t> m_done { 0 };
    std::atomic<int64_t> m_count { 0 };
    std::atomic<int64_t> m_grain { 1 };
    std::atomic<bool> m_stopping { false };
};

} // namespace speechengine
