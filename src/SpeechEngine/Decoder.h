#pragma once

#include "SpeechEngine/ModelWeights.h"
#include "SpeechEngine/ThreadPool.h"

#include <span>
#include <vector>

namespace speechengine {

/// The text decoder, one token at a time, with a key/value cache of the tokens fed so far and the
/// cross-attention keys and values of the current window.
class Decoder {
public:
    Decoder(const ModelWeights &weights, ThreadPool &pool);

    /// Computes the cross-attention keys and values of an encoder output [1500][state] and
    /// empties the token cache.
    void beginWindow(std::span<const float> encoded);
    /// Empties the token cache (a new attempt on the same window).
    void reset() { m_length = 0; }
    int length() const { return m_length; }

    /// Feeds the next token and returns the logits of the token after it (n_vocab values, valid
    /// until the next call). Throws `std::length_error` past the text context.
    const std::vector<float> &step(int32_t token);

private:
    const ModelWeights &m_weights;
    ThreadPool &m_pool;
    int m_length = 0;
    int64_t m_audioPositions = 0;
    std::vector<std::vector<uint16_t>> m_crossKeys, m_crossValues; // half precision, [width][positions]
    // Half precision as well, [positions][width]: a step reads all of it.
    std::vector<std::vector<uint16_t>> m_selfKeys, m_selfValues;
    std::vector<float> m_windowScratch;
    std::vector<float> m_x, m_h, m_q, m_k, m_v, m_attention, m_projected, m_wide, m_logits, m_scores;
};

} // namespace speechengine
