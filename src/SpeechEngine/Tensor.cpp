#include "SpeechEngine/Tensor.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace speechengine {

bool isSupportedType(int32_t type)
{
    switch (TensorType(type)) {
    case TensorType::F32:
    case TensorType::F16:
    case TensorType::Q5_0:
    case TensorType::Q5_1:
    case TensorType::Q8_0:
        return true;
    default:
        return false;
    }
}

int64_t blockValues(TensorType type)
{
    return (type == TensorType::F32 || type == TensorType::F16) ? 1 : 32;
}

int64_t blockBytes(TensorType type)
{
    switch (type) {
    case TensorType::F32:
        return 4;
    case TensorType::F16:
        return 2;
    case TensorType::Q4_0:
        return 18;
    case TensorType::Q4_1:
        return 20;
    case TensorType::Q5_0:
        return 22;
    case TensorType::Q5_1:
        return 24;
    case TensorType::Q8_0:
        return 34;
    }
    return 0;
}

const char *typeName(TensorType type)
{
    switch (type) {
    case TensorType::F32:
        return "f32";
    case TensorType::F16:
        return "f16";
    case TensorType::Q4_0:
        return "q4_0";
    case TensorType::Q4_1:
        return "q4_1";
    case TensorType::Q5_0:
        return "q5_0";
    case TensorType::Q5_1:
        return "q5_1";
    case TensorType::Q8_0:
        return "q8_0";
    }
    return "?";
}

float halfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1f;
    uint32_t mantissa = half & 0x3ff;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise it.
        exponent = 113;
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t absBits = bits & 0x7fffffff;
    if (absBits > 0x7f800000)
        return sign | 0x7e00;
    if (absBits >= 0x477ff000) // rounds to infinity
        return sign | 0x7c00;
    if (absBits < 0x33000001) // rounds to zero
        return sign;
    int exponent = int(absBits >> 23) - 127;
    uint32_t mantissa = absBits & 0x7fffff;
    if (exponent < -14) {
        // Subnormal half, round to nearest even.
        mantissa |= 0x800000;
        const int shift = -exponent - 14 + 13;
        uint32_t result = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (result & 1)))
            ++result;
        return sign | uint16_t(result);
    }
    uint32_t result = (uint32_t(exponent + 15) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (result & 1)))
        ++result;
    return sign | uint16_t(result);
}

namespace {

uint16_t readU16(const std::byte *p)
{
    return uint16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
}

uint32_t readU32(const std::byte *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void dequantize(TensorType type, const std::byte *src, int64_t count, float *dst)
{
    switch (type) {
    case TensorType::F32:
        std::memcpy(dst, src, size_t(count) * 4);
        return;
    case TensorType::F16:
        for (int64_t i = 0; i < count; ++i)
            dst[i] = halfToFloat(readU16(src + 2 * i));
        return;
    case TensorType::Q8_0:
        for (int64_t b = 0; b < count / 32; ++b, src += 34, dst += 32) {
            const float d = halfToFloat(readU16(src));
            const auto *q = reinterpret_cast<const int8_t *>(src + 2);
            for (int j = 0; j < 32; ++j)
                dst[j] = float(q[j]) * d;
        }
        return;
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
        const bool withMin = type == TensorType::Q5_1;
        const int64_t stride = withMin ? 24 : 22;
        for (int64_t b = 0; b < count / 32; ++b, src += stride, dst += 32) {
            const float d = halfToFloat(readU16(src));
            const float m = withMin ? halfToFloat(readU16(src + 2)) : 0.0f;
            const std::byte *rest = src + (withMin ? 4 : 2);
            const uint32_t qh = readU32(rest);
            const std::byte *qs = rest + 4;
            const int offset = withMin ? 0 : 16;
            for (int j = 0; j < 16; ++j) {
                const int low = int(qs[j] & std::byte { 15 }) | int((qh >> j) & 1) << 4;
                const int high = int(qs[j] >> 4) | int((qh >> (j + 16)) & 1) << 4;
                dst[j] = float(low - offset) * d + m;
                dst[j + 16] = float(high - offset) * d + m;
            }
        }
        return;
    }
    default:
        std::memset(dst, 0, size_t(count) * 4);
        return;
    }
}

void AlignedFree::operator()(std::byte *p) const
{
    std::free(p);
}

AlignedBytes allocateAligned(size_t bytes)
{
    const size_t rounded = (bytes + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
    if (!p)
        throw std::bad_alloc();
    return AlignedBytes(static_cast<std::byte *>(p));
}

std::vector<float> Tensor::toFloats() const
{
    std::vector<float> values(static_cast<size_t>(valueCount()));
    dequantize(type, data.get(), valueCount(), values.data());
    return values;
}

} // namespace speechengine
