#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace speechengine {

/// Type ids of tensor records in a ggml file.
enum class TensorType : int32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
};

/// Whether the engine can compute with this type.
bool isSupportedType(int32_t type);
/// Values per block (1 for plain types, 32 for the block formats).
int64_t blockValues(TensorType type);
/// Bytes of one block.
int64_t blockBytes(TensorType type);
const char *typeName(TensorType type);

/// Converts `count` values (a multiple of the block size) starting at `src` to floats.
void dequantize(TensorType type, const std::byte *src, int64_t count, float *dst);

float halfToFloat(uint16_t half);
uint16_t floatToHalf(float value);

/// Memory aligned for vector loads; the tensors of a model and the buffers of a run use it.
struct AlignedFree {
    void operator()(std::byte *p) const;
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;
AlignedBytes allocateAligned(size_t bytes);

/// A weight tensor as stored: up to three dimensions, ne[0] varying fastest; a "row" is one run
/// of ne[0] values.
struct Tensor {
    std::string name;
    TensorType type = TensorType::F32;
    int nDims = 0;
    int64_t ne[3] = { 1, 1, 1 };
    AlignedBytes data;
    size_t byteCount = 0;

    int64_t rowLength() const { return ne[0]; }
    int64_t rowCount() const { return ne[1] * ne[2]; }
    int64_t valueCount() const { return ne[0] * ne[1] * ne[2]; }
    /// As the weight of a product: outputs are the slowest dimension, inputs all the others.
    int64_t outputCount() const { return ne[nDims - 1]; }
    int64_t inputCount() const { return valueCount() / outputCount(); }
    size_t rowBytes() const { return size_t(ne[0] / blockValues(type) * blockBytes(type)); }
    const std::byte *row(int64_t index) const { return data.get() + size_t(index) * rowBytes(); }
    /// The values as floats; only for F32 tensors.
    const float *f32() const { return reinterpret_cast<const float *>(data.get()); }
    /// All values converted to floats (rows in order).
    std::vector<float> toFloats() const;
};

} // namespace speechengine
