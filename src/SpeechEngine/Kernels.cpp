#include "SpeechEngine/Kernels.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace speechengine {

namespace {

bool hasAvx2()
{
    static const bool supported
        = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return supported;
}

__attribute__((target("avx2,fma"))) float horizontalSum(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
           s3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) float dotF16Avx2(const uint16_t *a, const float *b, int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
           s3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)));
        const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 8)));
        const __m256 a2 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 16)));
        const __m256 a3 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 24)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
    }
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += halfToFloat(a[i]) * b[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) void halfsToFloatsAvx2(const uint16_t *src, float *dst, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(
            dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i))));
    for (; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}

void convertRows(const Tensor &w, int64_t begin, int64_t end, float *dst)
{
    const int64_t n = w.rowLength();
    if (w.type == TensorType::F16 && hasAvx2()) {
        halfsToFloatsAvx2(
            reinterpret_cast<const uint16_t *>(w.row(begin)), dst + begin * n, (end - begin) * n);
        return;
    }
    dequantize(w.type, w.row(begin), (end - begin) * n, dst + begin * n);
}

} // namespace

float dot(const float *a, const float *b, int64_t n)
{
    if (hasAvx2())
        return dotAvx2(a, b, n);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float rowDot(const Tensor &w, int64_t row, const float *x)
{
    const int64_t n = w.rowLength();
    switch (w.type) {
    case TensorType::F32:
        return dot(w.f32() + row * n, x, n);
    case TensorType::F16:
        if (hasAvx2())
            return dotF16Avx2(reinterpret_cast<const uint16_t *>(w.row(row)), x, n);
        [[fallthrough]];
    default: {
        // Block types: convert a block at a time, so no row buffer is needed.
        const int64_t values = blockValues(w.type);
        const int64_t step = w.type == TensorType::F16 ? 32 : values;
        const int64_t bytesPerStep = step / values * blockBytes(w.type);
        const std::byte *src = w.row(row);
        float block[32];
        float sum = 0.0f;
        for (int64_t i = 0; i < n; i += step, src += bytesPerStep) {
            const int64_t count = std::min<int64_t>(step, n - i);
            dequantize(w.type, src, count, block);
            sum += dot(block, x + i, count);
        }
        return sum;
    }
    }
}

void matVec(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool)
{
    const int64_t rows = w.rowCount();
    const int64_t grain = std::max<int64_t>(16, rows / (pool.threadCount() * 8));
    pool.parallelFor(rows, grain, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            y[r] = rowDot(w, r, x) + (bias ? bias[r] : 0.0f);
    });
}

const float *weightAsFloats(const Tensor &w, std::vector<float> &out, ThreadPool &pool)
{
    if (w.type == TensorType::F32)
        return w.f32();
    out.resize(size_t(w.valueCount()));
    float *dst = out.data();
    pool.parallelFor(w.rowCount(), 64, [&](int64_t begin, int64_t end) { convertRows(w, begin, end, dst); });
    return dst;
}

void linear(const Tensor &w, const float *x, int64_t rows, const float *bias, float *y, ThreadPool &pool,
    std::vector<float> &scratch)
{
    const int64_t inputs = w.inputCount();
    const int64_t outputs = w.outputCount();
    const float *weights = weightAsFloats(w, scratch, pool);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(outputs), int(inputs), 1.0f, x,
        int(inputs), weights, int(inputs), 0.0f, y, int(outputs));
    if (bias) {
        pool.parallelFor(rows, 64, [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r) {
                float *row = y + r * outputs;
                for (int64_t o = 0; o < outputs; ++o)
                    row[o] += bias[o];
            }
        });
    }
}

void layerNorm(const float *x, float *y, int64_t rows, int64_t n, const float *weight, const float *bias,
    ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const float *in = x + r * n;
            float *out = y + r * n;
            double sum = 0.0;
            for (int64_t i = 0; i < n; ++i)
                sum += in[i];
            const float mean = float(sum / double(n));
            double squares = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const float d = in[i] - mean;
                squares += double(d) * d;
            }
            const float scale = 1.0f / std::sqrt(float(squares / double(n)) + 1e-5f);
            for (int64_t i = 0; i < n; ++i)
                out[i] = (in[i] - mean) * scale * weight[i] + bias[i];
        }
    };
    if (pool)
        pool->parallelFor(rows, 16, body);
    else
        body(0, rows);
}

float geluValue(float x)
{
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

void gelu(float *x, int64_t n, ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            x[i] = geluValue(x[i]);
    };
    if (pool)
        pool->parallelFor(n, 16384, body);
    else
        body(0, n);
}

void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            float *row = x + r * stride;
            float largest = -std::numeric_limits<float>::infinity();
            for (int64_t i = 0; i < n; ++i)
                largest = std::max(largest, row[i]);
            float sum = 0.0f;
            for (int64_t i = 0; i < n; ++i) {
                row[i] = std::exp(row[i] - largest);
                sum += row[i];
            }
            const float inverse = 1.0f / sum;
            for (int64_t i = 0; i < n; ++i)
                row[i] *= inverse;
        }
    };
    if (pool)
        pool->parallelFor(rows, 8, body);
    else
        body(0, rows);
}

void attention(const float *q, int64_t queries, const float *k, const float *v, int64_t keys, int64_t stride,
    int heads, int64_t headSize, float *out, bool causal, int64_t keyOffset, ThreadPool &pool,
    std::vector<float> &scores)
{
    const float scale = 1.0f / std::sqrt(float(headSize));
    if (queries == 1) {
        // One query (a decoder step): heads in parallel, plain loops.
        scores.resize(size_t(heads * keys));
        const int64_t visible = causal ? std::min(keys, keyOffset + 1) : keys;
        pool.parallelFor(heads, 1, [&](int64_t begin, int64_t end) {
            for (int64_t h = begin; h < end; ++h) {
                float *s = scores.data() + h * keys;
                const float *qh = q + h * headSize;
                for (int64_t j = 0; j < visible; ++j)
                    s[j] = dot(qh, k + j * stride + h * headSize, headSize) * scale;
                softmaxRows(s, 1, visible, visible);
                float *o = out + h * headSize;
                std::fill(o, o + headSize, 0.0f);
                for (int64_t j = 0; j < visible; ++j) {
                    const float p = s[j];
                    const float *vj = v + j * stride + h * headSize;
                    for (int64_t d = 0; d < headSize; ++d)
                        o[d] += p * vj[d];
                }
            }
        });
        return;
    }
    scores.resize(size_t(queries * keys));
    for (int h = 0; h < heads; ++h) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(queries), int(keys), int(headSize), scale,
            q + h * headSize, int(stride), k + h * headSize, int(stride), 0.0f, scores.data(), int(keys));
        if (causal) {
            for (int64_t i = 0; i < queries; ++i)
                for (int64_t j = keyOffset + i + 1; j < keys; ++j)
                    scores[size_t(i * keys + j)] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scores.data(), queries, keys, keys, &pool);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(queries), int(headSize), int(keys), 1.0f,
            scores.data(), int(keys), v + h * headSize, int(stride), 0.0f, out + h * headSize, int(stride));
    }
}

void setBlasThreads(int threads)
{
    openblas_set_num_threads(threads);
}

} // namespace speechengine
