#pragma once

#include "SpeechEngine/CpuFeatures.h"
#include "SpeechEngine/Tensor.h"

#include <cstdint>
#include <vector>

namespace speechengine {

// Rows of weights in the stored formats (f32, f16 and the block formats q8_0, q5_0 and q5_1):
// their products with a vector, and rows widened to floats for the batched products.

/// Dot product of row `row` of `w` with x.
float rowDot(const Tensor &w, int64_t row, const float *x);

/// A vector quantised to 8 bits in blocks of 32 values (value = q * scale): the input of the
/// integer row products of the block formats, quantised once per product.
struct QuantizedVector {
    std::vector<int8_t> values;
    std::vector<float> scales; ///< per block
    std::vector<float> sums; ///< per block: scale times the sum of its values (for q5_1's offsets)

    /// Quantises `n` values (a multiple of 32).
    void quantize(const float *x, int64_t n);
};

/// Whether rows of this type are multiplied with a `QuantizedVector` (q8_0, q5_0, q5_1).
bool takesQuantizedInput(TensorType type);
/// Dot product of row `row` of `w` (a type that `takesQuantizedInput`) with a quantised vector, in
/// the given code (one of `availableVectorCodes`).
float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x, VectorCode code);
/// The same in the best code: inline, as it is called for every row.
inline float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x)
{
    return rowDotQuantized(w, row, x, bestVectorCode());
}
/// The same in plain code, whatever the processor has.
float rowDotQuantizedPlain(const Tensor &w, int64_t row, const QuantizedVector &x);

/// Rows [begin, end) of `w` as floats into `dst` (which receives row `begin` first), value for
/// value as `dequantize` gives them.
void widenRows(const Tensor &w, int64_t begin, int64_t end, float *dst);

} // namespace speechengine
