#include "SpeechEngine/Attention.h"

#include "SpeechEngine/CpuFeatures.h"
#include "SpeechEngine/HalfPrecision.h"
#include "SpeechEngine/Simd.h"
#include "SpeechEngine/VectorMath.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>

namespace speechengine {

namespace {

// One query against the keys and values of one head of 8 R channels in half precision, held in R
// registers: the query once, the output accumulated over the keys without a store per key. Sums in
// the same order as `dotHalves` and `axpyHalves`, so the results are those of the plain per-key
// calls.
template <int R>
__attribute__((target("avx2,fma,f16c"))) void oneQueryHeadAvx2(const float *q, const uint16_t *k,
    const uint16_t *v, int64_t keys, int64_t stride, float scale, float *s, float *out)
{
    static_assert(R % 4 == 0);
    __m256 query[R];
    for (int r = 0; r < R; ++r)
        query[r] = _mm256_loadu_ps(q + 8 * r);
    for (int64_t j = 0; j < keys; ++j) {
        const uint16_t *key = k + j * stride;
        __m256 sums[4];
        for (int r = 0; r < 4; ++r)
            sums[r] = _mm256_mul_ps(loadHalves(key + 8 * r), query[r]);
        for (int r = 4; r < R; ++r)
            sums[r % 4] = _mm256_fmadd_ps(loadHalves(key + 8 * r), query[r], sums[r % 4]);
        s[j] = horizontalSum(_mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3])))
            * scale;
    }
    softmaxRows(s, 1, keys, keys);
    __m256 o[R];
    for (int r = 0; r < R; ++r)
        o[r] = _mm256_setzero_ps();
    for (int64_t j = 0; j < keys; ++j) {
        const __m256 weight = _mm256_set1_ps(s[j]);
        const uint16_t *value = v + j * stride;
        for (int r = 0; r < R; ++r)
            o[r] = _mm256_fmadd_ps(weight, loadHalves(value + 8 * r), o[r]);
    }
    for (int r = 0; r < R; ++r)
        _mm256_storeu_ps(out + 8 * r, o[r]);
}

float scoreScale(int64_t headSize)
{
    return 1.0f / std::sqrt(float(headSize));
}

// The loop of every attention kernel: `task(head, first, count)` for each head and each block of at
// most `block` queries, spread over the threads; heads and blocks are independent.
template <typename Task>
void forEachHeadAndBlock(int heads, int64_t queries, int64_t block, ThreadPool &pool, const Task &task)
{
    const int64_t blocks = (queries + block - 1) / block;
    pool.parallelFor(heads * blocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            const int64_t first = (t % blocks) * block;
            task(t / blocks, first, std::min(block, queries - first));
        }
    });
}

// One query: a task per head. Splitting its keys over threads would cost more in merging than it
// saves.
template <typename Task> void forEachHead(int heads, ThreadPool &pool, const Task &task)
{
    forEachHeadAndBlock(heads, 1, 1, pool, [&](int64_t h, int64_t, int64_t) { task(h); });
}

} // namespace

void attention(const float *q, int64_t queries, const float *k, const float *v, int64_t keys, int64_t stride,
    int heads, int64_t headSize, float *out, ThreadPool &pool)
{
    // Blocks of queries, so that the scores of a block stay in cache between the two products.
    constexpr int64_t kBlock = 64;
    const float scale = scoreScale(headSize);
    forEachHeadAndBlock(heads, queries, kBlock, pool, [&](int64_t h, int64_t first, int64_t count) {
        thread_local std::vector<float> scores;
        scores.resize(size_t(kBlock * keys));
        const int64_t offset = h * headSize;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(count), int(keys), int(headSize), scale,
            q + first * stride + offset, int(stride), k + offset, int(stride), 0.0f, scores.data(),
            int(keys));
        softmaxRows(scores.data(), count, keys, keys);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(count), int(headSize), int(keys), 1.0f,
            scores.data(), int(keys), v + offset, int(stride), 0.0f, out + first * stride + offset,
            int(stride));
    });
}

void selfAttentionStep(const float *q, const uint16_t *keys, const uint16_t *values, int64_t count,
    int64_t stride, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores)
{
    const float scale = scoreScale(headSize);
    scores.resize(size_t(heads * count));
    forEachHead(heads, pool, [&](int64_t h) {
        float *s = scores.data() + h * count;
        const float *qh = q + h * headSize;
        const int64_t offset = h * headSize;
        if (hasAvx2() && headSize == 64) {
            oneQueryHeadAvx2<8>(qh, keys + offset, values + offset, count, stride, scale, s, out + offset);
            return;
        }
        if (hasAvx2() && headSize == 32) {
            oneQueryHeadAvx2<4>(qh, keys + offset, values + offset, count, stride, scale, s, out + offset);
            return;
        }
        for (int64_t j = 0; j < count; ++j)
            s[j] = dotHalves(keys + j * stride + offset, qh, headSize) * scale;
        softmaxRows(s, 1, count, count);
        float *o = out + offset;
        std::fill(o, o + headSize, 0.0f);
        for (int64_t j = 0; j < count; ++j)
            axpyHalves(s[j], values + j * stride + offset, o, headSize);
    });
}

void crossAttentionStep(const float *q, const uint16_t *keysByChannel, const uint16_t *valuesByChannel,
    int64_t keys, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores)
{
    // Keys and values are stored channel by channel, so that both products run along all keys:
    // long contiguous loops instead of one short product per key.
    const float scale = scoreScale(headSize);
    scores.resize(size_t(heads * keys));
    forEachHead(heads, pool, [&](int64_t h) {
        float *s = scores.data() + h * keys;
        std::fill(s, s + keys, 0.0f);
        for (int64_t d = 0; d < headSize; ++d) {
            const int64_t channel = h * headSize + d;
            axpyHalves(q[channel] * scale, keysByChannel + channel * keys, s, keys);
        }
        softmaxRows(s, 1, keys, keys);
        for (int64_t d = 0; d < headSize; ++d) {
            const int64_t channel = h * headSize + d;
            out[channel] = dotHalves(valuesByChannel + channel * keys, s, keys);
        }
    });
}

} // namespace speechengine
