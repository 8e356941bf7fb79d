#include "Platform/Media/DecodedSamples.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// The block grows by an eighth, and by at least 4 MiB (65 s of samples): a few dozen steps for two
// hours, and never much more room than samples, which a limit on the process's data would count.
constexpr size_t kLeastStep = 1024 * 1024;

size_t pageRounded(size_t bytes)
{
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

DecodedSamples::DecodedSamples(DecodedSamples &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
{ }

DecodedSamples &DecodedSamples::operator=(DecodedSamples &&other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

DecodedSamples::~DecodedSamples()
{
    release();
}

void DecodedSamples::release()
{
    if (m_data)
        ::munmap(m_data, m_capacity * sizeof(float));
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

bool DecodedSamples::reserveMore(size_t count)
{
    if (count <= m_capacity - m_size)
        return true;
    const size_t most = (size_t(-1) / 2) / sizeof(float);
    if (count > most - m_size)
        return false;
    const size_t wanted = std::max(m_size + count, m_capacity + std::max(kLeastStep, m_capacity / 8));
    const size_t bytes = pageRounded(std::min(wanted, most) * sizeof(float));
    void *block = m_data ? ::mremap(m_data, m_capacity * sizeof(float), bytes, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    m_data = static_cast<float *>(block);
    m_capacity = bytes / sizeof(float);
    return true;
}

void DecodedSamples::shrinkToFit()
{
    if (!m_data)
        return;
    if (m_size == 0) {
        release();
        return;
    }
    const size_t bytes = pageRounded(m_size * sizeof(float));
    if (bytes < m_capacity * sizeof(float)
        && ::mremap(m_data, m_capacity * sizeof(float), bytes, 0) != MAP_FAILED)
        m_capacity = bytes / sizeof(float);
}
