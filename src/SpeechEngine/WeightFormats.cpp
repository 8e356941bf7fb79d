// GCC 12 warns about the placeholder operand of the unmasked AVX-512 intrinsics as uninitialised
// wherever they are inlined; the placeholder is never read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "SpeechEngine/WeightFormats.h"

#include "SpeechEngine/CpuFeatures.h"
#include "SpeechEngine/HalfPrecision.h"
#include "SpeechEngine/Simd.h"
#include "SpeechEngine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace speechengine {

namespace {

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

void widenRows(const Tensor &w, int64_t begin, int64_t end, float *dst)
{
    const int64_t n = w.rowLength();
    if (w.type == TensorType::F16) {
        halvesToFloats(reinterpret_cast<const uint16_t *>(w.row(begin)), dst, (end - begin) * n);
        return;
    }
    if (hasAvx2() && n % 32 == 0 && takesQuantizedInput(w.type)) {
        widenBlocksAvx2(w.type, w.row(begin), (end - begin) * n, dst);
        return;
    }
    dequantize(w.type, w.row(begin), (end - begin) * n, dst);
}

float rowDot(const Tensor &w, int64_t row, const float *x)
{
    const int64_t n = w.rowLength();
    switch (w.type) {
    case TensorType::F32:
        return dot(w.f32() + row * n, x, n);
    case TensorType::F16:
        if (hasAvx2())
            return dotHalvesAvx2(reinterpret_cast<const uint16_t *>(w.row(row)), x, n);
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

} // namespace speechengine
