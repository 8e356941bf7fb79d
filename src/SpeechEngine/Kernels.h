#pragma once

#include "SpeechEngine/Tensor.h"
#include "SpeechEngine/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace speechengine {

/// y = (x - mean) / sqrt(var + 1e-5) * weight + bias over `n` values, for each of `rows` rows.
void layerNorm(const float *x, float *y, int64_t rows, int64_t n, const float *weight, const float *bias,
    ThreadPool *pool = nullptr);

/// GELU in its exact form, x * Phi(x), in place.
void gelu(float *x, int64_t n, ThreadPool *pool = nullptr);
float geluValue(float x);

/// Softmax of each of `rows` rows of `n` values, in place.
void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool = nullptr);

float dot(const float *a, const float *b, int64_t n);
/// Dot product of row `row` of `w` with x.
float rowDot(const Tensor &w, int64_t row, const float *x);

/// y = W x + bias for one input vector; W has one row per output. `bias` may be null.
void matVec(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool);

/// Y[rows][outputs] = X[rows][inputs] W^T + bias, with cblas_sgemm. `scratch` holds the weight
/// as floats when it is stored in another type.
void linear(const Tensor &w, const float *x, int64_t rows, const float *bias, float *y, ThreadPool &pool,
    std::vector<float> &scratch);

/// Converts all of `w` to floats (in parallel) into `out`; returns the floats to use (`w`'s own for
/// f32 tensors).
const float *weightAsFloats(const Tensor &w, std::vector<float> &out, ThreadPool &pool);

/// Multi-head attention with one query per position: out[q][h*d..] = softmax(Q_h K_h^T * scale) V_h.
/// Q is [queries][width], K and V [keys][width] (rows of `stride` floats); `causal` hides keys after
/// the query's own position (query i sees keys 0..keyOffset+i).
void attention(const float *q, int64_t queries, const float *k, const float *v, int64_t keys, int64_t stride,
    int heads, int64_t headSize, float *out, bool causal, int64_t keyOffset, ThreadPool &pool,
    std::vector<float> &scores);

/// Sets the number of threads OpenBLAS uses.
void setBlasThreads(int threads);

} // namespace speechengine
