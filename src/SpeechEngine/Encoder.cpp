#include "SpeechEngine/Encoder.h"

#include "SpeechEngine/Attention.h"
#include "SpeechEngine/MatrixProducts.h"
#include "SpeechEngine/MelSpectrogram.h"
#include "SpeechEngine/VectorMath.h"

#include <cstring>

namespace speechengine {

namespace {

// Lays out a kernel-3, padding-1 convolution as a product: row t of `columns` holds, for every
// input channel c, the inputs at positions stride * t - 1, stride * t, stride * t + 1 (zero outside),
// matching the weight layout {3, channels, outputs}.
void unfold(const float *input, int64_t positions, int64_t channels, int stride, int64_t outputs,
    float *columns, ThreadPool &pool)
{
    pool.parallelFor(outputs, 64, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float *row = columns + t * channels * 3;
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

std::span<const float> Encoder::encode(const float *mel)
{
    const int64_t S = m_weights.hparams.audioState;
    const int64_t M = m_weights.hparams.melBins;
    const int64_t n = m_weights.hparams.audioContext;
    const size_t width = size_t(n * S);

    // Two buffers for the whole window, 6 n S floats: the state (x and h, or the first
    // convolution's 2n positions) and the work of a layer (q, k, v and the attention's output,
    // or the wide layer of the MLP, or the columns of a convolution), which are never needed at the
    // same time.
    m_state.resize(2 * width);
    m_work.resize(std::max(4 * width, size_t(kWindowFrames * M * 3)));
    float *stem = m_state.data();
    float *x = m_state.data();
    float *columns = m_work.data();

    unfold(mel, kWindowFrames, M, 1, kWindowFrames, columns, m_pool);
    linear(*m_weights.conv1Weight, columns, kWindowFrames, m_weights.conv1Bias->f32(), stem, m_pool, true);
    unfold(stem, kWindowFrames, S, 2, n, columns, m_pool);
    linear(*m_weights.conv2Weight, columns, n, m_weights.conv2Bias->f32(), x, m_pool, true);

    const float *pos = m_weights.encoderPositions->f32();
    m_pool.parallelFor(int64_t(width), 65536, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            x[i] += pos[i];
    });

    for (const EncoderLayer &layer : m_weights.encoderLayers)
        block(layer);

    layerNorm(x, x, n, S, m_weights.encoderLnWeight->f32(), m_weights.encoderLnBias->f32(), &m_pool);
    return { x, width };
}

void Encoder::block(const EncoderLayer &layer)
{
    const int64_t S = m_weights.hparams.audioState;
    const int64_t n = m_weights.hparams.audioContext;
    const int heads = m_weights.hparams.audioHeads;
    const size_t width = size_t(n * S);
    float *x = m_state.data();
    float *h = x + width;
    float *q = m_work.data();
    float *k = q + width;
    float *v = k + width;
    float *attention = v + width;
    float *wide = m_work.data();
    const auto addTo = [&](float *target, const float *values) {
        m_pool.parallelFor(int64_t(width), 65536, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                target[i] += values[i];
        });
    };

    layerNorm(x, h, n, S, layer.attnLnWeight->f32(), layer.attnLnBias->f32(), &m_pool);
    linear(*layer.attention.query, h, n, layer.attention.queryBias->f32(), q, m_pool);
    linear(*layer.attention.key, h, n, nullptr, k, m_pool);
    linear(*layer.attention.value, h, n, layer.attention.valueBias->f32(), v, m_pool);
    speechengine::attention(q, n, k, v, n, S, heads, S / heads, attention, m_pool);
    linear(*layer.attention.out, attention, n, layer.attention.outBias->f32(), h, m_pool);
    addTo(x, h);

    layerNorm(x, h, n, S, layer.mlpLnWeight->f32(), layer.mlpLnBias->f32(), &m_pool);
    linear(*layer.mlp0, h, n, layer.mlp0Bias->f32(), wide, m_pool, true);
    linear(*layer.mlp2, wide, n, layer.mlp2Bias->f32(), h, m_pool);
    addTo(x, h);
}

} // namespace speechengine
