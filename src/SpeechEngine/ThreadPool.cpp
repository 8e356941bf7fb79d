#include "SpeechEngine/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>
#include <limits>

namespace speechengine {

namespace {
// Workers spin this many rounds (some tens of microseconds) for a new loop before they sleep:
// decoding runs hundreds of short loops per token, and a sleep and wake-up costs more than a loop.
constexpr int kSpinRounds = 3000;
} // namespace

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < std::max(threads, 1); ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    m_stopping.store(true);
    m_generation.fetch_add(1);
    m_generation.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

void ThreadPool::work(uint32_t generation)
{
    const Body *body = m_body.load(std::memory_order_acquire);
    const int64_t count = m_count.load(std::memory_order_relaxed);
    const int64_t grain = m_grain.load(std::memory_order_relaxed);
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(cursor >> 32) != generation)
            return;
        const int64_t begin = int64_t(cursor & 0xffffffffu);
        if (begin >= count)
            return;
        const int64_t end = std::min(begin + grain, count);
        // The claim succeeds only while this loop is still the current one, so `body` is alive.
        if (!m_cursor.compare_exchange_weak(cursor, (uint64_t(generation) << 32) | uint64_t(end),
                std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        (*body)(begin, end);
        m_done.fetch_add(end - begin, std::memory_order_acq_rel);
        cursor = m_cursor.load(std::memory_order_acquire);
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)> &body)
{
    if (count <= 0)
        return;
    grain = std::max<int64_t>(grain, 1);
    if (m_workers.empty() || count <= grain || count > std::numeric_limits<uint32_t>::max()) {
        body(0, count);
        return;
    }
    // Workers read these only after they see the new cursor (release below).
    m_count.store(count, std::memory_order_relaxed);
    m_grain.store(grain, std::memory_order_relaxed);
    m_done.store(0, std::memory_order_relaxed);
    m_body.store(&body, std::memory_order_relaxed);
    const uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_cursor.store(uint64_t(generation) << 32, std::memory_order_release);
    m_generation.store(generation, std::memory_order_release);
    m_generation.notify_all();

    work(generation);
    while (m_done.load(std::memory_order_acquire) < count)
        _mm_pause();
}

void ThreadPool::workerLoop()
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t current = m_generation.load(std::memory_order_acquire);
        for (int i = 0; i < kSpinRounds && current == seen; ++i) {
            _mm_pause();
            current = m_generation.load(std::memory_order_acquire);
        }
        if (current == seen) {
            m_generation.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = current;
        if (m_stopping.load())
            return;
        work(current);
    }
}

} // namespace speechengine
