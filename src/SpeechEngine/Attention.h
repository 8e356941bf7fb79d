#pragma once

#include "SpeechEngine/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace speechengine {

// Multi-head attention: out[h*d..] = softmax(Q_h K_h^T / sqrt(d)) V_h for each head h of `heads`
// heads of `headSize` (d) channels. The encoder's over all positions; the decoder's one query at a
// time, over keys and values kept in half precision.

/// Attention of `queries` queries over `keys` keys without a mask, all in floats: Q is
/// [queries][width], K and V [keys][width], out [queries][width] (rows of `stride` floats).
void attention(const float *q, int64_t queries, const float *k, const float *v, int64_t keys, int64_t stride,
    int heads, int64_t headSize, float *out, ThreadPool &pool);

/// One query over `count` keys and values in half precision, stored position by position (rows of
/// `stride` values): a decoder step over its token cache, which holds no later tokens to hide.
void selfAttentionStep(const float *q, const uint16_t *keys, const uint16_t *values, int64_t count,
    int64_t stride, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores);

/// One query over `keys` keys and values in half precision stored channel by channel ([width][keys],
/// as `transposeToHalves` writes them): a decoder step over the encoder's output.
void crossAttentionStep(const float *q, const uint16_t *keysByChannel, const uint16_t *valuesByChannel,
    int64_t keys, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores);

} // namespace speechengine
