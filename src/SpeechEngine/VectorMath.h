#pragma once

#include "SpeechEngine/ThreadPool.h"

#include <cmath>
#include <cstdint>

namespace speechengine {

// The float math of the layers: dot products, exponentials and softmax, layer norm and GELU, in
// vector code where the processor has it.

float dot(const float *a, const float *b, int64_t n);

/// In place: x[i] = e^(x[i] - shift) (vectorised, relative error about 2e-7); returns the sum.
float expShifted(float *x, int64_t n, float shift);

/// Softmax of each of `rows` rows of `n` values, in place.
void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool = nullptr);

/// y = (x - mean) / sqrt(var + 1e-5) * weight + bias over `n` values, for each of `rows` rows.
void layerNorm(const float *x, float *y, int64_t rows, int64_t n, const float *weight, const float *bias,
    ThreadPool *pool = nullptr);

/// GELU, x * Phi(x), with Phi by std::erf.
inline float geluValue(float x)
{
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}
/// GELU of `n` values in place; the vector code takes Phi to within 1e-7.
void geluRow(float *x, int64_t n);

} // namespace speechengine
