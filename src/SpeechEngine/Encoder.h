#pragma once

#include "SpeechEngine/ModelWeights.h"
#include "SpeechEngine/ThreadPool.h"

#include <span>
#include <vector>

namespace speechengine {

/// The audio encoder: a 30-second window of the log-mel spectrogram (3000 frames) to 1500
/// positions of `audioState` values. Keeps its buffers between windows.
class Encoder {
public:
    Encoder(const ModelWeights &weights, ThreadPool &pool);

    /// `mel` holds 3000 frames of `melBins` values, frame by frame. Returns the output
    /// [1500][audioState], valid until the next call.
    std::span<const float> encode(const float *mel);

private:
    void block(const EncoderLayer &layer);

    const ModelWeights &m_weights;
    ThreadPool &m_pool;
    std::vector<float> m_state, m_work;
};

} // namespace speechengine
