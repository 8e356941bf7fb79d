#include "SpeechEngine/Encoder.h"

#include "SpeechEngine/Kernels.h"
#include "SpeechEngine/MelSpectrogram.h"

#include <cstring>

namespace speechengine {

namespace {

// Lays out a kernel-3, padding-1 convolution as a product: row t of `columns` holds, for every
// input channel c, the inputs at positions stride * t - 1, stride * t, stride * t + 1 (zero outside),
// matching the weight layout {3, channels, outputs}.
void unfold(const float *input, int64_t positions, int64_t channels, int stride, int64_t outputs,
    std::vector<float> &columns, ThreadPool &pool)
{
    columns.resize(size_t(outputs * channels * 3));
    pool.parallelFor(outputs, 64, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float *row = columns.data() + t * channels * 3;
            for (int k = 0; k < 3; ++k) {
                const int64_t source = stride * t + k - 1;
                if (source < 0 || source >= positions) {
                    for (int64_t c = 0; c < channels; ++c)
                        row[c * 3 + k] = 0.0f;
                    continue;
                }
                const float *in = input + source * channels;
                for (int64_t c = 0; c < channels; ++c)
                    row[c * 3 + k] = in[c];
            }
        }
    });
}

} // namespace

Encoder::Encoder(const ModelWeights &weights, ThreadPool &pool)
    : m_weights(weights)
    , m_pool(pool)
{ }

const std::vector<float> &Encoder::encode(const float *mel)
{
    const int64_t S = m_weights.hparams.audioState;
    const int64_t M = m_weights.hparams.melBins;
    const int64_t positions = m_weights.hparams.audioContext;

    unfold(mel, kWindowFrames, M, 1, kWindowFrames, m_columns, m_pool);
    m_stem.resize(size_t(kWindowFrames * S));
    linear(*m_weights.conv1Weight, m_columns.data(), kWindowFrames, m_weights.conv1Bias->f32(), m_stem.data(), m_pool, true);

    unfold(m_stem.data(), kWindowFrames, S, 2, positions, m_columns, m_pool);
    m_x.resize(size_t(positions * S));
    linear(*m_weights.conv2Weight, m_columns.data(), positions, m_weights.conv2Bias->f32(), m_x.data(), m_pool, true);

    const float *pos = m_weights.encoderPositions->f32();
    for (size_t i = 0; i < m_x.size(); ++i)
        m_x[i] += pos[i];

    for (const EncoderLayer &layer : m_weights.encoderLayers)
        block(layer);

    layerNorm(m_x.data(), m_x.data(), positions, S, m_weights.encoderLnWeight->f32(),
        m_weights.encoderLnBias->f32(), &m_pool);
    return m_x;
}

void Encoder::block(const EncoderLayer &layer)
{
    const int64_t S = m_weights.hparams.audioState;
    const int64_t n = m_weights.hparams.audioContext;
    const int heads = m_weights.hparams.audioHeads;

    m_h.resize(m_x.size());
    m_q.resize(m_x.size());
    m_k.resize(m_x.size());
    m_v.resize(m_x.size());
    m_attention.resize(m_x.size());

    layerNorm(m_x.data(), m_h.data(), n, S, layer.attnLnWeight->f32(), layer.attnLnBias->f32(), &m_pool);
    linear(*layer.query, m_h.data(), n, layer.queryBias->f32(), m_q.data(), m_pool);
    linear(*layer.key, m_h.data(), n, nullptr, m_k.data(), m_pool);
    linear(*layer.value, m_h.data(), n, layer.valueBias->f32(), m_v.data(), m_pool);
    attention(m_q.data(), n, m_k.data(), m_v.data(), n, S, heads, S / heads, m_attention.data(), false, 0,
        m_pool, m_scores);
    linear(*layer.out, m_attention.data(), n, layer.outBias->f32(), m_h.data(), m_pool);
    for (size_t i = 0; i < m_x.size(); ++i)
        m_x[i] += m_h[i];

    layerNorm(m_x.data(), m_h.data(), n, S, layer.mlpLnWeight->f32(), layer.mlpLnBias->f32(), &m_pool);
    m_wide.resize(size_t(n * 4 * S));
    linear(*layer.mlp0, m_h.data(), n, layer.mlp0Bias->f32(), m_wide.data(), m_pool, true);
    linear(*layer.mlp2, m_wide.data(), n, layer.mlp2Bias->f32(), m_h.data(), m_pool);
    for (size_t i = 0; i < m_x.size(); ++i)
        m_x[i] += m_h[i];
}

} // namespace speechengine
