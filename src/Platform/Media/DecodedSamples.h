#pragma once

#include <cstddef>
#include <span>

/// The 16 kHz mono samples of a decode, in one block of memory of their own. The block grows where
/// it lies as samples come in (the kernel moves its pages rather than copying them), so that the
/// samples of a long file, 460 MB for two hours, are never held twice. Move-only.
class DecodedSamples {
public:
    DecodedSamples() = default;
    DecodedSamples(DecodedSamples &&other) noexcept;
    DecodedSamples &operator=(DecodedSamples &&other) noexcept;
    DecodedSamples(const DecodedSamples &) = delete;
    DecodedSamples &operator=(const DecodedSamples &) = delete;
    ~DecodedSamples();

    const float *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const float *begin() const { return m_data; }
    const float *end() const { return m_data + m_size; }
    float operator[](size_t index) const { return m_data[index]; }

    /// Makes room for at least `count` samples after the last one; false when no memory is left.
    bool reserveMore(size_t count);
    /// Where the next samples go: the room reserved after the last sample.
    std::span<float> room() { return { m_data + m_size, m_capacity - m_size }; }
    /// The first `count` samples of room() have been written.
    void grow(size_t count) { m_size += count; }
    /// Gives back the room beyond the samples.
    void shrinkToFit();

private:
    void release();

    float *m_data = nullptr;
    size_t m_size = 0;
    /// In samples; the block holds whole pages.
    size_t m_capacity = 0;
};
