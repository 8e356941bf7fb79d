#include "SpeechEngine/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cmath>
#include <cpuid.h>
#include <cstring>
#include <limits>

// GCC 12 warns about the placeholder operand of the unmasked AVX-512 intrinsics as uninitialised
// wherever they are inlined; the placeholder is never read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace speechengine {

namespace {

// F16C asked through CPUID: clang's __builtin_cpu_supports does not know it.
bool hasF16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}

bool hasAvx2()
{
    static const bool supported
        = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c();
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

// e^x for 8 floats: x = n ln 2 + r with |r| <= ln 2 / 2, e^r by a degree-6 polynomial (relative
// error about 2e-7), 2^n built in the exponent bits. Inputs below -87 give 0.
__attribute__((target("avx2,fma"))) __m256 exp8(__m256 x)
{
    const __m256 low = _mm256_set1_ps(-87.3f);
    const __m256 tooLow = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, low), _mm256_set1_ps(88.3f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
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
    const __m256 onePlusErf = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), q), q, negative);
    return _mm256_mul_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.5f)), onePlusErf);
}

__attribute__((target("avx2,fma"))) void geluAvx2(float *x, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    if (i < n) {
        float rest[8] = {};
        std::memcpy(rest, x + i, size_t(n - i) * sizeof(float));
        const __m256 g = gelu8(_mm256_loadu_ps(rest));
        _mm256_storeu_ps(rest, g);
        std::memcpy(x + i, rest, size_t(n - i) * sizeof(float));
    }
}

// GELU of a row in place: the vector form where the processor has it.
void geluRow(float *x, int64_t n)
{
    if (hasAvx2()) {
        geluAvx2(x, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        x[i] = geluValue(x[i]);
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
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        total += x[i];
    }
    return total;
}

__attribute__((target("avx2,fma,f16c"))) void axpyHalvesAvx2(float a, const uint16_t *x, float *y, int64_t n)
{
    const __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 vx = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)));
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, vx, _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i)
        y[i] += a * halfToFloat(x[i]);
}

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

// Dot products of a row in a block format with floats, without writing the values out.
__attribute__((target("avx2,f16c"))) __m256 int8ToFloats(__m128i eightBytes)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(eightBytes));
}

__attribute__((target("avx2,fma,f16c"))) float dotQ8Avx2(const std::byte *row, const float *x, int64_t n)
{
    __m256 sum = _mm256_setzero_ps();
    for (int64_t i = 0; i < n; i += 32, row += 34) {
        uint16_t dBits;
        std::memcpy(&dBits, row, 2);
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(dBits));
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 18));
        __m256 block = _mm256_mul_ps(int8ToFloats(lo), _mm256_loadu_ps(x + i));
        block = _mm256_fmadd_ps(int8ToFloats(_mm_srli_si128(lo, 8)), _mm256_loadu_ps(x + i + 8), block);
        block = _mm256_fmadd_ps(int8ToFloats(hi), _mm256_loadu_ps(x + i + 16), block);
        block = _mm256_fmadd_ps(int8ToFloats(_mm_srli_si128(hi, 8)), _mm256_loadu_ps(x + i + 24), block);
        sum = _mm256_fmadd_ps(d, block, sum);
    }
    return horizontalSum(sum);
}

// The 32 five-bit numbers of a q5 block as bytes: low nibbles give values 0..15, high nibbles
// 16..31, and bit j of qh is the fifth bit of value j.
__attribute__((target("avx2,f16c"))) __m256i q5Bytes(const std::byte *qhBytes, const std::byte *qs)
{
    uint32_t qh;
    std::memcpy(&qh, qhBytes, 4);
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(qs));
    const __m128i mask = _mm_set1_epi8(15);
    const __m128i low = _mm_and_si128(packed, mask);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), mask);
    const __m256i nibbles = _mm256_set_m128i(high, low);
    // Byte j takes byte j / 8 of qh and keeps bit j % 8.
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)),
        _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000));
    const __m256i bits = _mm256_set1_epi64x(int64_t(0x8040201008040201));
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
    return _mm256_or_si256(nibbles, _mm256_and_si256(set, _mm256_set1_epi8(16)));
}

// Rows of the block formats as floats, value for value as `dequantize` gives them (d * q + m as a
// product and a sum: this code has no fused multiply-add to round differently).
__attribute__((target("avx2,f16c"))) void widenBlocksAvx2(
    TensorType type, const std::byte *src, int64_t count, float *dst)
{
    const int64_t stride = blockBytes(type);
    for (int64_t b = 0; b < count / 32; ++b, src += stride, dst += 32) {
        uint16_t dBits;
        std::memcpy(&dBits, src, 2);
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(dBits));
        __m256i q;
        __m256 m = _mm256_setzero_ps();
        if (type == TensorType::Q8_0) {
            q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2));
        } else if (type == TensorType::Q5_0) {
            q = _mm256_sub_epi8(q5Bytes(src + 2, src + 6), _mm256_set1_epi8(16));
        } else {
            uint16_t mBits;
            std::memcpy(&mBits, src + 2, 2);
            m = _mm256_set1_ps(_cvtsh_ss(mBits));
            q = q5Bytes(src + 4, src + 8);
        }
        const __m128i lo = _mm256_castsi256_si128(q);
        const __m128i hi = _mm256_extracti128_si256(q, 1);
        const __m128i parts[4] = { lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8) };
        for (int p = 0; p < 4; ++p) {
            const __m256 values = _mm256_mul_ps(int8ToFloats(parts[p]), d);
            _mm256_storeu_ps(dst + 8 * p, type == TensorType::Q8_0 ? values : _mm256_add_ps(values, m));
        }
    }
}

// Rows [begin, end) of `w` as floats into `dst` (which receives row `begin` first).
void convertRows(const Tensor &w, int64_t begin, int64_t end, float *dst)
{
    const int64_t n = w.rowLength();
    if (hasAvx2() && w.type == TensorType::F16) {
        halfsToFloatsAvx2(reinterpret_cast<const uint16_t *>(w.row(begin)), dst, (end - begin) * n);
        return;
    }
    if (hasAvx2() && n % 32 == 0 && takesQuantizedInput(w.type)) {
        widenBlocksAvx2(w.type, w.row(begin), (end - begin) * n, dst);
        return;
    }
    dequantize(w.type, w.row(begin), (end - begin) * n, dst);
}

__attribute__((target("avx2,fma,f16c"))) float dotQ5Avx2(
    const std::byte *row, const float *x, int64_t n, bool withMin)
{
    const int64_t stride = withMin ? 24 : 22;
    __m256 sum = _mm256_setzero_ps();
    __m256 minSum = _mm256_setzero_ps();
    for (int64_t i = 0; i < n; i += 32, row += stride) {
        uint16_t dBits, mBits = 0;
        std::memcpy(&dBits, row, 2);
        if (withMin)
            std::memcpy(&mBits, row + 2, 2);
        const std::byte *rest = row + (withMin ? 4 : 2);
        __m256i q = q5Bytes(rest, rest + 4);
        if (!withMin)
            q = _mm256_sub_epi8(q, _mm256_set1_epi8(16));
        const __m128i lo = _mm256_castsi256_si128(q);
        const __m128i hi = _mm256_extracti128_si256(q, 1);
        const __m256 x0 = _mm256_loadu_ps(x + i), x1 = _mm256_loadu_ps(x + i + 8);
        const __m256 x2 = _mm256_loadu_ps(x + i + 16), x3 = _mm256_loadu_ps(x + i + 24);
        __m256 block = _mm256_mul_ps(int8ToFloats(lo), x0);
        block = _mm256_fmadd_ps(int8ToFloats(_mm_srli_si128(lo, 8)), x1, block);
        block = _mm256_fmadd_ps(int8ToFloats(hi), x2, block);
        block = _mm256_fmadd_ps(int8ToFloats(_mm_srli_si128(hi, 8)), x3, block);
        sum = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(dBits)), block, sum);
        if (withMin) {
            const __m256 xs = _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3));
            minSum = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(mBits)), xs, minSum);
        }
    }
    return horizontalSum(_mm256_add_ps(sum, minSum));
}

// Products of 32 signed bytes with 32 signed bytes, summed in pairs of four to eight int32 as
// floats. maddubs takes one unsigned operand: the weights' signs move onto the activations.
__attribute__((target("avx2,fma,f16c"))) inline __m256 signedBlockProduct(__m256i w, __m256i x)
{
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(w, w), _mm256_sign_epi8(x, w));
    return _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

// The same with unsigned weights (0..31): no sign to move.
__attribute__((target("avx2,fma,f16c"))) inline __m256 unsignedBlockProduct(__m256i w, __m256i x)
{
    const __m256i pairs = _mm256_maddubs_epi16(w, x);
    return _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

__attribute__((target("avx2,fma,f16c"))) inline float halfAt(const std::byte *p)
{
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    return _cvtsh_ss(bits);
}

__attribute__((target("avx2,fma,f16c"))) inline __m256i loadBytes(const void *p)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

__attribute__((target("avx2,fma,f16c"))) float dotQ8IntAvx2(
    const std::byte *row, const QuantizedVector &x, int64_t blocks)
{
    // Two accumulators: consecutive blocks do not wait for each other's addition.
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    const int8_t *xq = x.values.data();
    const float *xs = x.scales.data();
    int64_t b = 0;
    for (; b + 2 <= blocks; b += 2, row += 68) {
        const __m256 p0 = signedBlockProduct(loadBytes(row + 2), loadBytes(xq + 32 * b));
        const __m256 p1 = signedBlockProduct(loadBytes(row + 36), loadBytes(xq + 32 * b + 32));
        sum0 = _mm256_fmadd_ps(_mm256_set1_ps(halfAt(row) * xs[b]), p0, sum0);
        sum1 = _mm256_fmadd_ps(_mm256_set1_ps(halfAt(row + 34) * xs[b + 1]), p1, sum1);
    }
    if (b < blocks) {
        const __m256 p0 = signedBlockProduct(loadBytes(row + 2), loadBytes(xq + 32 * b));
        sum0 = _mm256_fmadd_ps(_mm256_set1_ps(halfAt(row) * xs[b]), p0, sum0);
    }
    return horizontalSum(_mm256_add_ps(sum0, sum1));
}

template <bool withMin>
__attribute__((target("avx2,fma,f16c"))) inline __m256 q5BlockProduct(const std::byte *block, const int8_t *x)
{
    constexpr int64_t rest = withMin ? 4 : 2;
    const __m256i q = q5Bytes(block + rest, block + rest + 4);
    if constexpr (withMin)
        return unsignedBlockProduct(q, loadBytes(x));
    else
        return signedBlockProduct(_mm256_sub_epi8(q, _mm256_set1_epi8(16)), loadBytes(x));
}

// Blocks [begin, end) of a q5 row; `row` points at block `begin`.
template <bool withMin>
__attribute__((target("avx2,fma,f16c"))) float dotQ5IntAvx2(
    const std::byte *row, const QuantizedVector &x, int64_t begin, int64_t end)
{
    constexpr int64_t stride = withMin ? 24 : 22;
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    float offsets = 0.0f;
    const int8_t *xq = x.values.data();
    const float *xs = x.scales.data();
    int64_t b = begin;
    for (; b + 2 <= end; b += 2, row += 2 * stride) {
        const __m256 p0 = q5BlockProduct<withMin>(row, xq + 32 * b);
        const __m256 p1 = q5BlockProduct<withMin>(row + stride, xq + 32 * b + 32);
        sum0 = _mm256_fmadd_ps(_mm256_set1_ps(halfAt(row) * xs[b]), p0, sum0);
        sum1 = _mm256_fmadd_ps(_mm256_set1_ps(halfAt(row + stride) * xs[b + 1]), p1, sum1);
        if constexpr (withMin)
            offsets += halfAt(row + 2) * x.sums[size_t(b)] + halfAt(row + stride + 2) * x.sums[size_t(b + 1)];
    }
    if (b < end) {
        sum0 = _mm256_fmadd_ps(
            _mm256_set1_ps(halfAt(row) * xs[b]), q5BlockProduct<withMin>(row, xq + 32 * b), sum0);
        if constexpr (withMin)
            offsets += halfAt(row + 2) * x.sums[size_t(b)];
    }
    return horizontalSum(_mm256_add_ps(sum0, sum1)) + offsets;
}

bool hasAvx512Vnni()
{
    static const bool supported = hasAvx2() && __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512vnni");
    return supported;
}

// A q5 row with AVX-512, eight blocks a round, two to a register: the nibbles of one block fill
// bytes 0..31 in value order, those of the next bytes 32..63; the fifth bits go in through a byte
// mask (bit j of qh is value j's); VNNI multiplies the unsigned 5-bit numbers with the signed
// activations and sums each four products. The eight blocks' scales (and q5_1's offsets) are
// gathered into one vector. q5_0's numbers are stored 16 too high: that is taken off as an offset
// of -16 d per block, like q5_1's m, against the activations' block sums. This takes fewer than
// half the instructions per block of the 256-bit code, and decoding a token is mostly this loop.
template <bool withMin>
__attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni"))) float dotQ5IntAvx512(
    const std::byte *row, const QuantizedVector &x, int64_t blocks)
{
    constexpr int stride = withMin ? 24 : 22;
    constexpr int rest = withMin ? 4 : 2;
    const __m256i heads = _mm256_setr_epi32(
        0, stride, 2 * stride, 3 * stride, 4 * stride, 5 * stride, 6 * stride, 7 * stride);
    // The upper 64-bit halves of each 128-bit lane move the high nibbles down.
    const __m512i shifts = _mm512_setr_epi64(0, 0, 4, 4, 0, 0, 4, 4);
    const __m512i lowBits = _mm512_set1_epi8(15);
    const __m512i sixteen = _mm512_set1_epi8(16);
    // Block p of the eight in lanes 0..7, block p + 1 in lanes 8..15.
    const __m512i pairScale[4] = {
        _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
        _mm512_setr_epi32(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
        _mm512_setr_epi32(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5),
        _mm512_setr_epi32(6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7),
    };
    const int8_t *xq = x.values.data();
    const float *xs = x.scales.data();
    const float *xsums = x.sums.data();
    __m512 sum0 = _mm512_setzero_ps(), sum1 = _mm512_setzero_ps();
    __m256 offsets = _mm256_setzero_ps();
    int64_t b = 0;
    for (; b + 8 <= blocks; b += 8, row += 8 * stride) {
        // The first four bytes of each block: d, and m for q5_1.
        const __m256i first = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row), heads, 1);
        const __m256 d = _mm256_cvtph_ps(_mm256_cvtepi32_epi16(first));
        const __m512 scales = _mm512_zextps256_ps512(_mm256_mul_ps(d, _mm256_loadu_ps(xs + b)));
        if constexpr (withMin) {
            const __m256 m = _mm256_cvtph_ps(_mm256_cvtepi32_epi16(_mm256_srli_epi32(first, 16)));
            offsets = _mm256_fmadd_ps(m, _mm256_loadu_ps(xsums + b), offsets);
        } else {
            offsets = _mm256_fmadd_ps(d, _mm256_loadu_ps(xsums + b), offsets);
        }
        for (int p = 0; p < 4; ++p) {
            const std::byte *block = row + 2 * p * stride;
            const __m512i packed = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + rest + 4)))),
                _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + stride + rest + 4))),
                1);
            const __m512i nibbles = _mm512_and_si512(_mm512_srlv_epi64(packed, shifts), lowBits);
            uint32_t fifth0, fifth1;
            std::memcpy(&fifth0, block + rest, 4);
            std::memcpy(&fifth1, block + stride + rest, 4);
            const __mmask64 fifth = _cvtu64_mask64(uint64_t(fifth1) << 32 | fifth0);
            const __m512i q = _mm512_mask_add_epi8(nibbles, fifth, nibbles, sixteen);
            const __m512i products
                = _mm512_dpbusd_epi32(_mm512_setzero_si512(), q, _mm512_loadu_si512(xq + 32 * (b + 2 * p)));
            const __m512 scale = _mm512_permutexvar_ps(pairScale[p], scales);
            if (p % 2 == 0)
                sum0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(products), scale, sum0);
            else
                sum1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(products), scale, sum1);
        }
    }
    float total = _mm512_reduce_add_ps(_mm512_add_ps(sum0, sum1));
    total += horizontalSum(offsets) * (withMin ? 1.0f : -16.0f);
    if (b < blocks) {
        // The last few blocks one or two at a time, as signed numbers again.
        total += dotQ5IntAvx2<withMin>(row, x, b, blocks);
    }
    return total;
}

__attribute__((target("avx2,fma,f16c"))) void quantizeAvx2(const float *x, int64_t n, QuantizedVector &out)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (int64_t b = 0; b < n / 32; ++b) {
        const float *in = x + 32 * b;
        __m256 v[4];
        __m256 largest = _mm256_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm256_loadu_ps(in + 8 * i);
            largest = _mm256_max_ps(largest, _mm256_andnot_ps(signBit, v[i]));
        }
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_movehdup_ps(m));
        const float d = _mm_cvtss_f32(m) / 127.0f;
        const __m256 inverse = _mm256_set1_ps(d != 0.0f ? 1.0f / d : 0.0f);
        __m256i q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], inverse)); // rounds to nearest even
        const __m256i total = _mm256_add_epi32(_mm256_add_epi32(q[0], q[1]), _mm256_add_epi32(q[2], q[3]));
        __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        t = _mm_hadd_epi32(t, t);
        t = _mm_hadd_epi32(t, t);
        // Pack to bytes; the packs interleave 128-bit lanes, the permutation restores the order.
        const __m256i words = _mm256_packs_epi32(q[0], q[1]);
        const __m256i words2 = _mm256_packs_epi32(q[2], q[3]);
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi16(words, words2), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.values.data() + 32 * b), bytes);
        out.scales[size_t(b)] = d;
        out.sums[size_t(b)] = d * float(_mm_cvtsi128_si32(t));
    }
}

} // namespace

float dotHalves(const uint16_t *a, const float *b, int64_t n)
{
    if (hasAvx2())
        return dotF16Avx2(a, b, n);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        sum += halfToFloat(a[i]) * b[i];
    return sum;
}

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
    pool.parallelFor(columns, 16, [&](int64_t begin, int64_t end) {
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

void crossAttentionStep(const float *q, const uint16_t *keysByChannel, const uint16_t *valuesByChannel,
    int64_t keys, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores)
{
    // Keys and values are stored channel by channel, so that both products run along all keys:
    // long contiguous loops instead of one short product per key.
    const float scale = 1.0f / std::sqrt(float(headSize));
    scores.resize(size_t(heads * keys));
    pool.parallelFor(heads, 1, [&](int64_t begin, int64_t end) {
        for (int64_t h = begin; h < end; ++h) {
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
        }
    });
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
    case TensorType::Q8_0:
        if (hasAvx2() && w.type == TensorType::Q8_0)
            return dotQ8Avx2(w.row(row), x, n);
        [[fallthrough]];
    case TensorType::Q5_0:
    case TensorType::Q5_1:
        if (hasAvx2() && (w.type == TensorType::Q5_0 || w.type == TensorType::Q5_1))
            return dotQ5Avx2(w.row(row), x, n, w.type == TensorType::Q5_1);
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

void QuantizedVector::quantize(const float *x, int64_t n)
{
    const size_t blocks = size_t(n / 32);
    values.resize(size_t(n));
    scales.resize(blocks);
    sums.resize(blocks);
    if (hasAvx2()) {
        quantizeAvx2(x, n, *this);
        return;
    }
    for (size_t b = 0; b < blocks; ++b) {
        const float *in = x + 32 * b;
        float largest = 0.0f;
        for (int j = 0; j < 32; ++j)
            largest = std::max(largest, std::fabs(in[j]));
        const float d = largest / 127.0f;
        const float inverse = d != 0.0f ? 1.0f / d : 0.0f;
        int sum = 0;
        for (int j = 0; j < 32; ++j) {
            const int q = int(std::nearbyint(in[j] * inverse));
            values[32 * b + size_t(j)] = int8_t(q);
            sum += q;
        }
        scales[b] = d;
        sums[b] = d * float(sum);
    }
}

bool takesQuantizedInput(TensorType type)
{
    return type == TensorType::Q8_0 || type == TensorType::Q5_0 || type == TensorType::Q5_1;
}

float rowDotQuantizedPlain(const Tensor &w, int64_t row, const QuantizedVector &x)
{
    const int64_t blocks = w.rowLength() / 32;
    const int64_t stride = blockBytes(w.type);
    const std::byte *src = w.row(row);
    float sum = 0.0f;
    int8_t q[32];
    for (int64_t b = 0; b < blocks; ++b, src += stride) {
        float d = halfToFloat(uint16_t(uint16_t(src[0]) | uint16_t(src[1]) << 8)), offset = 0.0f;
        if (w.type == TensorType::Q8_0) {
            std::memcpy(q, src + 2, 32);
        } else {
            const bool withMin = w.type == TensorType::Q5_1;
            if (withMin)
                offset = halfToFloat(uint16_t(uint16_t(src[2]) | uint16_t(src[3]) << 8));
            const std::byte *rest = src + (withMin ? 4 : 2);
            uint32_t qh;
            std::memcpy(&qh, rest, 4);
            for (int j = 0; j < 16; ++j) {
                const int low = int(rest[4 + j] & std::byte { 15 }) | int((qh >> j) & 1) << 4;
                const int high = int(rest[4 + j] >> 4) | int((qh >> (j + 16)) & 1) << 4;
                q[j] = int8_t(withMin ? low : low - 16);
                q[j + 16] = int8_t(withMin ? high : high - 16);
            }
        }
        int products = 0;
        for (int j = 0; j < 32; ++j)
            products += int(q[j]) * int(x.values[size_t(32 * b + j)]);
        sum += d * x.scales[size_t(b)] * float(products) + offset * x.sums[size_t(b)];
    }
    return sum;
}

std::vector<VectorCode> availableVectorCodes()
{
    std::vector<VectorCode> codes { VectorCode::plain };
    if (hasAvx2())
        codes.push_back(VectorCode::avx2);
    if (hasAvx512Vnni())
        codes.push_back(VectorCode::avx512);
    return codes;
}

float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x, VectorCode code)
{
    const int64_t blocks = w.rowLength() / 32;
    if (code == VectorCode::avx512) {
        if (w.type == TensorType::Q5_0)
            return dotQ5IntAvx512<false>(w.row(row), x, blocks);
        if (w.type == TensorType::Q5_1)
            return dotQ5IntAvx512<true>(w.row(row), x, blocks);
        code = VectorCode::avx2; // q8_0 has no code of its own
    }
    if (code == VectorCode::plain)
        return rowDotQuantizedPlain(w, row, x);
    switch (w.type) {
    case TensorType::Q8_0:
        return dotQ8IntAvx2(w.row(row), x, blocks);
    case TensorType::Q5_0:
        return dotQ5IntAvx2<false>(w.row(row), x, 0, blocks);
    case TensorType::Q5_1:
        return dotQ5IntAvx2<true>(w.row(row), x, 0, blocks);
    default:
        return rowDotQuantizedPlain(w, row, x);
    }
}

VectorCode bestVectorCode()
{
    static const VectorCode best = availableVectorCodes().back();
    return best;
}

float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x)
{
    return rowDotQuantized(w, row, x, bestVectorCode());
}

namespace {

// The inputs of the products of one call, quantised once where the weights take it so; the
// vectors keep their capacity between steps.
struct PreparedInputs {
    std::vector<QuantizedVector> vectors;
    std::vector<const QuantizedVector *> byJob;

    void prepare(std::span<const MatVecJob> jobs)
    {
        vectors.resize(std::max(vectors.size(), jobs.size()));
        byJob.assign(jobs.size(), nullptr);
        for (size_t j = 0; j < jobs.size(); ++j) {
            const Tensor &w = *jobs[j].weight;
            if (!takesQuantizedInput(w.type))
                continue;
            for (size_t k = 0; k < j && !byJob[j]; ++k) {
                if (byJob[k] && jobs[k].x == jobs[j].x && jobs[k].weight->rowLength() == w.rowLength())
                    byJob[j] = byJob[k];
            }
            if (!byJob[j]) {
                vectors[j].quantize(jobs[j].x, w.rowLength());
                byJob[j] = &vectors[j];
            }
        }
    }
};

// How far ahead of the row being multiplied its range is fetched into the cache.
constexpr size_t kPrefetchBytes = 4096;

void runRows(const MatVecJob &job, const QuantizedVector *quantized, int64_t from, int64_t to)
{
    // A range is a few kilobytes of rows one after another, read once per token: too short for
    // the processor to notice the stream before it ends, so that with several threads each row
    // would wait for memory. Asking for the range ahead keeps several reads in flight.
    const Tensor &w = *job.weight;
    const std::byte *end = w.row(to);
    const std::byte *ahead = w.row(from);
    for (int64_t r = from; r < to; ++r) {
        const std::byte *front = std::min(w.row(r) + kPrefetchBytes, end);
        for (; ahead < front; ahead += 64)
            _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
        float v = quantized ? rowDotQuantized(w, r, *quantized) : rowDot(w, r, job.x);
        if (job.bias)
            v += job.bias[r];
        job.y[r] = job.gelu ? geluValue(v) : v;
    }
}

} // namespace

void matVecs(std::span<const MatVecJob> jobs, ThreadPool &pool)
{
    // Owned by the calling thread; the workers read it through this reference (a thread_local
    // named inside the loop body would be each worker's own).
    thread_local PreparedInputs callersInputs;
    PreparedInputs &inputs = callersInputs;
    inputs.prepare(jobs);
    // One loop over the rows of all products: one wait for the threads instead of one per product.
    int64_t total = 0;
    for (const MatVecJob &job : jobs)
        total += job.weight->rowCount();
    const int64_t grain = std::max<int64_t>(16, total / (pool.threadCount() * 8));
    pool.parallelFor(total, grain, [&](int64_t begin, int64_t end) {
        int64_t offset = 0;
        for (size_t j = 0; j < jobs.size(); ++j) {
            const int64_t rows = jobs[j].weight->rowCount();
            const int64_t from = std::max(begin - offset, int64_t(0));
            const int64_t to = std::min(end - offset, rows);
            runRows(jobs[j], inputs.byJob[j], from, to);
            offset += rows;
        }
    });
}

void matVec(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool)
{
    const MatVecJob job { &w, x, bias, y };
    matVecs(std::span(&job, 1), pool);
}

void matVecGelu(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool)
{
    const MatVecJob job { &w, x, bias, y, true };
    matVecs(std::span(&job, 1), pool);
}

namespace {

// Tiles of rows by outputs of a batched product: at most 128 outputs, and at most a megabyte of
// widened weights per thread (48 outputs of 5120 inputs).
constexpr int64_t kTileRows = 256;
int64_t tileOutputs(int64_t inputs)
{
    return std::clamp<int64_t>((262144 / std::max<int64_t>(inputs, 1)) / 16 * 16, 16, 128);
}

} // namespace

void linear(const Tensor &w, const float *x, int64_t rows, const float *bias, float *y, ThreadPool &pool,
    bool withGelu)
{
    // Tiles of rows by outputs over all threads, several per thread, so that a thread the system
    // leaves asleep for a while holds up little. Each tile is one single-threaded OpenBLAS product
    // (its own threads would spin against ours); the weights of a tile's outputs are widened to
    // floats into a buffer of the thread's own, a few hundred kilobytes instead of a float copy of
    // the whole weight. A thread claims half the tiles of rows of one tile of outputs at a time
    // and widens their weights once.
    const int64_t inputs = w.inputCount();
    const int64_t outputs = w.outputCount();
    const int64_t rowTiles = (rows + kTileRows - 1) / kTileRows;
    const int64_t tileWidth = tileOutputs(inputs);
    const int64_t outputTiles = (outputs + tileWidth - 1) / tileWidth;
    const int64_t grain = std::max<int64_t>(1, rowTiles / 2);
    static std::atomic<uint64_t> calls { 0 };
    const uint64_t call = ++calls;
    pool.parallelFor(rowTiles * outputTiles, grain, [&](int64_t begin, int64_t end) {
        thread_local std::vector<float> widened;
        // Which call and tile of outputs `widened` holds.
        thread_local uint64_t widenedCall = 0;
        thread_local int64_t widenedTile = -1;
        for (int64_t task = begin; task < end; ++task) {
            const int64_t outputTile = task / rowTiles;
            const int64_t o0 = outputTile * tileWidth;
            const int64_t r0 = (task % rowTiles) * kTileRows;
            const int64_t oCount = std::min(tileWidth, outputs - o0);
            const int64_t rCount = std::min(kTileRows, rows - r0);
            const float *weights = nullptr;
            if (w.type == TensorType::F32) {
                weights = w.f32() + o0 * inputs;
            } else {
                if (widenedCall != call || widenedTile != outputTile) {
                    widened.resize(size_t(tileWidth * inputs));
                    const int64_t rowsPerOutput = w.rowCount() / outputs;
                    convertRows(w, o0 * rowsPerOutput, (o0 + oCount) * rowsPerOutput, widened.data());
                    widenedCall = call;
                    widenedTile = outputTile;
                }
                weights = widened.data();
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rCount), int(oCount), int(inputs), 1.0f,
                x + r0 * inputs, int(inputs), weights, int(inputs), 0.0f, y + r0 * outputs + o0,
                int(outputs));
            if (bias || withGelu) {
                for (int64_t r = r0; r < r0 + rCount; ++r) {
                    float *out = y + r * outputs + o0;
                    if (bias) {
                        for (int64_t o = 0; o < oCount; ++o)
                            out[o] += bias[o0 + o];
                    }
                    if (withGelu)
                        geluRow(out, oCount);
                }
            }
        }
    });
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

void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool)
{
    auto body = [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            float *row = x + r * stride;
            float largest = -std::numeric_limits<float>::infinity();
            for (int64_t i = 0; i < n; ++i)
                largest = std::max(largest, row[i]);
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

namespace {

__attribute__((target("avx2,fma,f16c"))) inline __m256 loadHalves(const uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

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
// most `block` queries, spread over the threads. Heads and blocks are independent; one query makes
// one task per head, as splitting its keys would cost more in merging than it saves.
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
    forEachHeadAndBlock(heads, 1, 1, pool, [&](int64_t h, int64_t, int64_t) {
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

void setBlasThreads(int threads)
{
    openblas_set_num_threads(threads);
}

} // namespace speechengine
