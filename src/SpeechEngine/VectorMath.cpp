/*
 * Float kernels for neural network layers: dot products, shifted exponentials, softmax, layer norm
 * and GELU. `dot`, `expShifted` and `geluRow` ask `hasAvx2()` on each call and fall back to scalar
 * loops. The vector functions are compiled for AVX2 and FMA through their target attributes, so
 * they may run only behind that check. Softmax is built on `expShifted`, while layer norm is plain
 * scalar code. Both work row by row, on the pool if one is given, otherwise on the calling thread.
 * The vector and scalar paths round differently, so results can differ slightly between
 * processors.
 */
#include "SpeechEngine/VectorMath.h"

#include "SpeechEngine/CpuFeatures.h"
#include "SpeechEngine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace speechengine {

namespace {

__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int64_t n)
{
    // Four independent sums, so that one multiply-add need not wait for the result of the one
    // before.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
           s3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    // With n = 45 the loop above takes 32 values, this one 8, and the scalar loop the last 5, so
    // nothing past n is read.
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// e^x for 8 floats: x = n ln 2 + r with |r| <= ln 2 / 2, e^r by a degree-6 polynomial (relative
// error about 2e-7), 2^n built in the exponent bits. Inputs below -87 give 0.
__attribute__((target("avx2,fma"))) __m256 exp8(__m256 x)
{
    const __m256 low = _mm256_set1_ps(-87.3f);
    // Taken before the clamp below, which would hide which lanes were too low.
    const __m256 tooLow = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    // The clamp keeps n within -126..127, so the biased exponent stays within 1..254, the range of
    // normal floats: 88.3 gives n = 127, -87.3 gives n = -126.
    x = _mm256_min_ps(_mm256_max_ps(x, low), _mm256_set1_ps(88.3f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts, 0.693359375 - 0.000212194440, because a single float
    // constant would lose low bits of r when n is large.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    // A float with zero mantissa bits and biased exponent n + 127 is 2^n: n = 3 gives 130 << 23,
    // which is 8.0.
    const __m256i exponent
        = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    const __m256 result = _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
    return _mm256_andnot_ps(tooLow, result);
}

// GELU of 8 floats, x * (1 + erf(x / sqrt 2)) / 2, with erf by Abramowitz and Stegun's 7.1.26
// (absolute error below 1.5e-7, about what rounding 1 + erf to a float loses anyway):
// 1 - erf(z) = q(t) e^(-z^2) with t = 1 / (1 + p z) for z >= 0, and erf odd.
__attribute__((target("avx2,fma"))) __m256 gelu8(__m256 x)
{
    const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
    // Clearing the sign bit gives |z|, as the approximation holds only for z >= 0.
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), z);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, one));
    __m256 q = _mm256_set1_ps(1.061405429f);
    q = _mm256_fmadd_ps(q, t, _mm256_set1_ps(-1.453152027f));
    q = _mm256_fmadd_ps(q, t, _mm256_set1_ps(1.421413741f));
    q = _mm256_fmadd_ps(q, t, _mm256_set1_ps(-0.284496736f));
    q = _mm256_fmadd_ps(q, t, _mm256_set1_ps(0.254829592f));
    q = _mm256_mul_ps(_mm256_mul_ps(q, t), exp8(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), a), a)));
    // 1 + erf(z): 2 - q above zero, q below.
    const __m256 negative = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_LT_OQ);
    // For negative z, 1 + erf(z) = 1 - erf(|z|), which is q itself; using it directly avoids the
    // cancellation of subtracting two nearly equal numbers.
    const __m256 onePlusErf = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), q), q, negative);
    return _mm256_mul_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.5f)), onePlusErf);
}

__attribute__((target("avx2,fma"))) void geluAvx2(float *x, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    // The tail goes through the same approximation in a zero-padded buffer, so a value's result
    // doesn't depend on its position. Only n - i floats are copied back, leaving memory past the
    // row untouched.
    if (i < n) {
        float rest[8] = {};
        std::memcpy(rest, x + i, size_t(n - i) * sizeof(float));
        const __m256 g = gelu8(_mm256_loadu_ps(rest));
        _mm256_storeu_ps(rest, g);
        std::memcpy(x + i, rest, size_t(n - i) * sizeof(float));
    }
}

// In place: x[i] = e^(x[i] - shift); returns the sum.
__attribute__((target("avx2,fma"))) float expShiftedAvx2(float *x, int64_t n, float shift)
{
    const __m256 s = _mm256_set1_ps(shift);
    __m256 sum = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
        _mm256_storeu_ps(x + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    float total = horizontalSum(sum);
    // The tail uses `std::exp`, so it can differ from `exp8` in the last bits and doesn't cut very
    // low inputs to 0.
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        total += x[i];
    }
    return total;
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

float expShifted(float *x, int64_t n, float shift)
{
    if (hasAvx2())
        return expShiftedAvx2(x, n, shift);
    float total = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        total += x[i];
    }
    return total;
}

// Rows start `stride` floats apart, and only the first `n` of each are read or written.
void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            float *row = x + r * stride;
            float largest = -std::numeric_limits<float>::infinity();
            for (int64_t i = 0; i < n; ++i)
                largest = std::max(largest, row[i]);
            // Subtracting the largest value leaves the quotients unchanged but makes every
            // exponent at most 0, so finite inputs cannot overflow and the sum is about 1 or more.
            // A row 1, 2, 3 becomes 0.135, 0.368, 1 with sum 1.503, then 0.090, 0.245, 0.665.
            const float sum = expShifted(row, n, largest);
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

// Rows are packed `n` apart, and all share the same `n` weights and biases. `y` may be `x` itself:
// a row's mean and variance are finished before its first output is written.
void layerNorm(const float *x, float *y, int64_t rows, int64_t n, const float *weight, const float *bias,
    ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const float *in = x + r * n;
            float *out = y + r * n;
            // Summed in double so that rounding errors don't build up over long rows.
            double sum = 0.0;
            for (int64_t i = 0; i < n; ++i)
                sum += in[i];
            const float mean = float(sum / double(n));
            double squares = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const float d = in[i] - mean;
                squares += double(d) * d;
            }
            // The variance divides by n, not n - 1. The 1e-5 keeps the scale finite for a constant
            // row, whose output is then just the bias.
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

void geluRow(float *x, int64_t n)
{
    if (hasAvx2()) {
        geluAvx2(x, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        x[i] = geluValue(x[i]);
}

} // namespace speechengine
