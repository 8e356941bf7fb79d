#pragma once

#include "SpeechEngine/ThreadPool.h"

#include <cstdint>

namespace speechengine {

// Vectors in half precision: the decoder keeps the keys and values of its attention in halves,
// which halves the memory each step reads; weights in f16 are widened with `halvesToFloats`.

/// Sum of a[i] * b[i] with `a` in half precision.
float dotHalves(const uint16_t *a, const float *b, int64_t n);
/// Its vector code, for callers that have asked `hasAvx2` themselves: a product of f16 weights
/// calls it for every row, which is short enough for one more call to show.
__attribute__((target("avx2,fma,f16c"))) float dotHalvesAvx2(const uint16_t *a, const float *b, int64_t n);
/// y += a * x with `x` in half precision.
void axpyHalves(float a, const uint16_t *x, float *y, int64_t n);

void halvesToFloats(const uint16_t *src, float *dst, int64_t n);
void floatsToHalves(const float *src, uint16_t *dst, int64_t n, ThreadPool &pool);
/// dst[c][r] = src[r][c] in half precision (src has `rows` rows of `columns` floats).
void transposeToHalves(const float *src, int64_t rows, int64_t columns, uint16_t *dst, ThreadPool &pool);

} // namespace speechengine
