#include "SpeechEngine/ThreadPool.h"

#include <algorithm>

namespace speechengine {

namespace {
// Workers spin this many rounds on a new loop before they sleep: decoding runs hundreds of short
// loops per token, and a sleep/wake costs more than the loops themselves.
constexpr int kSpinRounds = 20000;
} // namespace

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < std::max(threads, 1); ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        ++m_generation;
        m_published.store(m_generation, std::memory_order_release);
    }
    m_wake.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

void ThreadPool::runChunks()
{
    for (;;) {
        const int64_t begin = m_next.fetch_add(m_grain, std::memory_order_relaxed);
        if (begin >= m_count)
            return;
        (*m_body)(begin, std::min(begin + m_grain, m_count));
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)> &body)
{
    if (count <= 0)
        return;
    grain = std::max<int64_t>(grain, 1);
    if (m_workers.empty() || count <= grain) {
        body(0, count);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_grain = grain;
        m_next.store(0, std::memory_order_relaxed);
        m_busy = int(m_workers.size());
        ++m_generation;
        m_published.store(m_generation, std::memory_order_release);
    }
    m_wake.notify_all();
    runChunks();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_body = nullptr;
}

void ThreadPool::workerLoop()
{
    uint64_t seen = 0;
    for (;;) {
        for (int i = 0; i < kSpinRounds && m_published.load(std::memory_order_acquire) == seen; ++i)
            std::this_thread::yield();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            if (m_stopping)
                return;
        }
        runChunks();
        {
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }
}

} // namespace speechengine
