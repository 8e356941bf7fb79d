#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace speechengine {

/// A fixed set of workers for data-parallel loops. The calling thread takes part, so a pool of
/// one thread has no worker. Used by one calling thread at a time.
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
    void workerLoop();
    void runChunks();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    uint64_t m_generation = 0;
    bool m_stopping = false;
    int m_busy = 0;

    const std::function<void(int64_t, int64_t)> *m_body = nullptr;
    int64_t m_count = 0;
    int64_t m_grain = 1;
    std::atomic<int64_t> m_next { 0 };
    std::atomic<uint64_t> m_published { 0 };
};

} // namespace speechengine
