/*
 * Converts vectors between floats and half precision and computes dot products and scaled sums
 * directly on halves. The public functions ask `hasAvx2` and take either the vector code or a
 * scalar loop, so the AVX2 functions are not entered on a processor that lacks the instructions.
 * The vector loops work on eight values at a time with unaligned loads and stores and leave the
 * remainder to the scalar conversions, so neither lengths nor the borders of a thread's range need
 * to be multiples of eight.
 */
#include "SpeechEngine/HalfPrecision.h"

#include "SpeechEngine/CpuFeatures.h"
#include "SpeechEngine/Simd.h"
#include "SpeechEngine/Tensor.h"

#include <vector>

namespace speechengine {

namespace {

__attribute__((target("avx2,fma,f16c"))) void halvesToFloatsAvx2(const uint16_t *src, float *dst, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, loadHalves(src + i));
    for (; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}

__attribute__((target("avx2,fma,f16c"))) void axpyHalvesAvx2(float a, const uint16_t *x, float *y, int64_t n)
{
    const __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 vx = loadHalves(x + i);
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, vx, _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i)
        y[i] += a * halfToFloat(x[i]);
}

// The rounding mode is given explicitly, to nearest with ties to even, so the result does not
// depend on the thread's floating-point settings. Magnitudes from 65520 up become infinity, as the
// largest finite half is 65504.
__attribute__((target("avx2,fma,f16c"))) void floatsToHalvesAvx2(const float *src, uint16_t *dst, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h
            = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), h);
    }
    for (; i < n; ++i)
        dst[i] = floatToHalf(src[i]);
}

} // namespace

// Four independent sums let multiply-adds overlap instead of each waiting for the one before. With
// n = 45 the first loop takes 32 values, the second 8 and the last 5. The additions run in another
// order than in the scalar loop of `dotHalves`, so the last bits of the two results can differ.
__attribute__((target("avx2,fma,f16c"))) float dotHalvesAvx2(const uint16_t *a, const float *b, int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
           s3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 a0 = loadHalves(a + i);
        const __m256 a1 = loadHalves(a + i + 8);
        const __m256 a2 = loadHalves(a + i + 16);
        const __m256 a3 = loadHalves(a + i + 24);
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 a0 = loadHalves(a + i);
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
    }
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += halfToFloat(a[i]) * b[i];
    return sum;
}

float dotHalves(const uint16_t *a, const float *b, int64_t n)
{
    if (hasAvx2())
        return dotHalvesAvx2(a, b, n);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        sum += halfToFloat(a[i]) * b[i];
    return sum;
}

// Adds to what `y` already holds, so a caller building a weighted sum has to clear it first.
void axpyHalves(float a, const uint16_t *x, float *y, int64_t n)
{
    if (hasAvx2()) {
        axpyHalvesAvx2(a, x, y, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        y[i] += a * halfToFloat(x[i]);
}

void floatsToHalves(const float *src, uint16_t *dst, int64_t n, ThreadPool &pool)
{
    // Ranges do not overlap, so the threads write to `dst` without locking.
    pool.parallelFor(n, 65536, [&](int64_t begin, int64_t end) {
        if (hasAvx2()) {
            floatsToHalvesAvx2(src + begin, dst + begin, end - begin);
            return;
        }
        for (int64_t i = begin; i < end; ++i)
            dst[i] = floatToHalf(src[i]);
    });
}

void transposeToHalves(const float *src, int64_t rows, int64_t columns, uint16_t *dst, ThreadPool &pool)
{
    // Work is split by columns because each one becomes a contiguous row of `dst`, which keeps the
    // threads' outputs apart. With 1500 rows of 512 columns, row 5 of column 2 moves from
    // src[2562] to dst[3005].
    pool.parallelFor(columns, 16, [&](int64_t begin, int64_t end) {
        // One buffer per range, reused for its columns: the vector conversion reads consecutive
        // floats, while a column's values lie `columns` apart in `src`.
        std::vector<float> column(static_cast<size_t>(rows));
        for (int64_t c = begin; c < end; ++c) {
            for (int64_t i = 0; i < rows; ++i)
                column[size_t(i)] = src[i * columns + c];
            if (hasAvx2())
                floatsToHalvesAvx2(column.data(), dst + c * rows, rows);
            else {
                for (int64_t i = 0; i < rows; ++i)
                    dst[c * rows + i] = floatToHalf(column[size_t(i)]);
            }
        }
    });
}

// Widening is exact, since every finite half has a float of the same value. It runs on the calling
// thread.
void halvesToFloats(const uint16_t *src, float *dst, int64_t n)
{
    if (hasAvx2()) {
        halvesToFloatsAvx2(src, dst, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}

} // namespace speechengine
