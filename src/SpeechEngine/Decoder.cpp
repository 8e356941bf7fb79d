/*
 * Turns one token into the logits of the next, keeping what earlier calls computed in per-layer
 * caches of half-precision keys and values. `beginWindow` fills the cross-attention caches from an
 * encoder output and has to run before the first `step`. Each `step` then writes one row per layer
 * into the self-attention caches at index `m_length` and attends over the rows up to it. Within a
 * step `m_x` is the running state, to which each layer adds its self-attention, cross-attention
 * and MLP results in that order; the other work buffers are overwritten from layer to layer.
 */
#include "SpeechEngine/Decoder.h"

#include "SpeechEngine/Attention.h"
#include "SpeechEngine/HalfPrecision.h"
#include "SpeechEngine/MatrixProducts.h"
#include "SpeechEngine/VectorMath.h"

#include <algorithm>
#include <stdexcept>

namespace speechengine {

// Both references are kept, so the weights and the pool must outlive the decoder. The work buffers
// hold a single position; the caches get only their per-layer slots here and their memory with the
// first window and the first token.
Decoder::Decoder(const ModelWeights &weights, ThreadPool &pool)
    : m_weights(weights)
    , m_pool(pool)
{
    const size_t layers = weights.decoderLayers.size();
    const size_t T = size_t(weights.hparams.textState);
    m_crossKeys.resize(layers);
    m_crossValues.resize(layers);
    m_selfKeys.resize(layers);
    m_selfValues.resize(layers);
    m_x.resize(T);
    m_h.resize(T);
    m_q.resize(T);
    m_k.resize(T);
    m_v.resize(T);
    m_attention.resize(T);
    m_projected.resize(T);
    m_wide.resize(4 * T);
    m_logits.resize(size_t(weights.hparams.vocabularySize));
}

void Decoder::beginWindow(std::span<const float> encoded)
{
    const int64_t T = m_weights.hparams.textState;
    // Derived from the span's size: with T = 512, 768000 floats make 1500 positions.
    m_audioPositions = int64_t(encoded.size()) / T;
    for (size_t i = 0; i < m_weights.decoderLayers.size(); ++i) {
        const DecoderLayer &layer = m_weights.decoderLayers[i];
        m_crossKeys[i].resize(encoded.size());
        m_crossValues[i].resize(encoded.size());
        m_windowScratch.resize(encoded.size());
        linear(*layer.crossAttention.key, encoded.data(), m_audioPositions, nullptr, m_windowScratch.data(),
            m_pool);
        // The keys leave the scratch buffer here, before the values are written into it.
        transposeToHalves(m_windowScratch.data(), m_audioPositions, T, m_crossKeys[i].data(), m_pool);
        linear(*layer.crossAttention.value, encoded.data(), m_audioPositions,
            layer.crossAttention.valueBias->f32(), m_windowScratch.data(), m_pool);
        transposeToHalves(m_windowScratch.data(), m_audioPositions, T, m_crossValues[i].data(), m_pool);
    }
    // The cached tokens were computed against the previous window's audio, so they cannot be
    // continued.
    m_length = 0;
}

const std::vector<float> &Decoder::step(int32_t token)
{
    const int64_t T = m_weights.hparams.textState;
    const int heads = m_weights.hparams.textHeads;
    const int64_t headSize = T / heads;
    // Checked before anything is changed, so a refused token leaves the cache as it was.
    if (m_length >= m_weights.hparams.textContext)
        throw std::length_error("decoder context full");
    const int64_t position = m_length;

    // The token cache grows with the text: a dictation of a few seconds needs a few dozen
    // positions of the 448.
    if (m_selfKeys.front().size() < size_t((position + 1) * T)) {
        // Position 0 gets 64 rows, position 64 gets 128, and with a context of 448 position 256
        // gets 448 instead of 512. `resize` keeps the earlier tokens' rows but may move them, so
        // pointers into the cache are taken only after this.
        const int64_t capacity
            = std::min<int64_t>(m_weights.hparams.textContext, std::max<int64_t>(64, 2 * position));
        for (size_t l = 0; l < m_selfKeys.size(); ++l) {
            m_selfKeys[l].resize(size_t(capacity * T));
            m_selfValues[l].resize(size_t(capacity * T));
        }
    }

    const Tensor &embedding = *m_weights.tokenEmbedding;
    dequantize(embedding.type, embedding.row(token), T, m_x.data());
    const float *pos = m_weights.decoderPositions->f32() + position * T;
    for (int64_t i = 0; i < T; ++i)
        m_x[size_t(i)] += pos[i];

    for (size_t l = 0; l < m_weights.decoderLayers.size(); ++l) {
        const DecoderLayer &layer = m_weights.decoderLayers[l];
        uint16_t *keys = m_selfKeys[l].data();
        uint16_t *values = m_selfValues[l].data();

        layerNorm(m_x.data(), m_h.data(), 1, T, layer.attnLnWeight->f32(), layer.attnLnBias->f32());
        const MatVecJob projections[] = {
            { layer.attention.query, m_h.data(), layer.attention.queryBias->f32(), m_q.data() },
            { layer.attention.key, m_h.data(), nullptr, m_k.data() },
            { layer.attention.value, m_h.data(), layer.attention.valueBias->f32(), m_v.data() },
        };
        matVecs(projections, m_pool);
        // Stored before the attention runs, because the token also attends to itself: position + 1
        // rows are read. Rows left over from before a `reset` lie beyond that count until they are
        // overwritten.
        floatsToHalves(m_k.data(), keys + position * T, T, m_pool);
        floatsToHalves(m_v.data(), values + position * T, T, m_pool);
        selfAttentionStep(
            m_q.data(), keys, values, position + 1, T, heads, headSize, m_attention.data(), m_pool, m_scores);
        matVec(*layer.attention.out, m_attention.data(), layer.attention.outBias->f32(), m_projected.data(),
            m_pool);
        for (int64_t i = 0; i < T; ++i)
            m_x[size_t(i)] += m_projected[size_t(i)];

        layerNorm(m_x.data(), m_h.data(), 1, T, layer.crossLnWeight->f32(), layer.crossLnBias->f32());
        matVec(*layer.crossAttention.query, m_h.data(), layer.crossAttention.queryBias->f32(), m_q.data(),
            m_pool);
        // `m_q` and `m_attention` can be reused here, as the self-attention's result is already in
        // `m_x`.
        crossAttentionStep(m_q.data(), m_crossKeys[l].data(), m_crossValues[l].data(), m_audioPositions,
            heads, headSize, m_attention.data(), m_pool, m_scores);
        matVec(*layer.crossAttention.out, m_attention.data(), layer.crossAttention.outBias->f32(),
            m_projected.data(), m_pool);
        for (int64_t i = 0; i < T; ++i)
            m_x[size_t(i)] += m_projected[size_t(i)];

        layerNorm(m_x.data(), m_h.data(), 1, T, layer.mlpLnWeight->f32(), layer.mlpLnBias->f32());
        matVecGelu(*layer.mlp0, m_h.data(), layer.mlp0Bias->f32(), m_wide.data(), m_pool);
        matVec(*layer.mlp2, m_wide.data(), layer.mlp2Bias->f32(), m_projected.data(), m_pool);
        for (int64_t i = 0; i < T; ++i)
            m_x[size_t(i)] += m_projected[size_t(i)];
    }

    layerNorm(m_x.data(), m_h.data(), 1, T, m_weights.decoderLnWeight->f32(), m_weights.decoderLnBias->f32());
    // The token embedding doubles as the output matrix: each logit is the product of one token's
    // row with the normalised state.
    matVec(embedding, m_h.data(), nullptr, m_logits.data(), m_pool);
    ++m_length;
    return m_logits;
}

} // namespace speechengine
