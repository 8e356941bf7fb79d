#pragma once

#include "SpeechEngine/Tensor.h"
#include "SpeechEngine/ThreadPool.h"

#include <cstdint>
#include <span>
#include <vector>

namespace speechengine {

/// y = (x - mean) / sqrt(var + 1e-5) * weight + bias over `n` values, for each of `rows` rows.
void layerNorm(const float *x, float *y, int64_t rows, int64_t n, const float *weight, const float *bias,
    ThreadPool *pool = nullptr);

/// GELU, x * Phi(x), with Phi by std::erf. `linear` applies it in vector code, which takes Phi to
/// within 1e-7.
float geluValue(float x);

/// Softmax of each of `rows` rows of `n` values, in place.
void softmaxRows(float *x, int64_t rows, int64_t n, int64_t stride, ThreadPool *pool = nullptr);

/// In place: x[i] = e^(x[i] - shift) (vectorised, relative error about 2e-7); returns the sum.
float expShifted(float *x, int64_t n, float shift);

float dot(const float *a, const float *b, int64_t n);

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
/// Dot product of row `row` of `w` (a type that `takesQuantizedInput`) with a quantised vector.
float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x);
/// The same in plain code, whatever the processor has: for checking the vector code.
float rowDotQuantizedPlain(const Tensor &w, int64_t row, const QuantizedVector &x);

/// The instruction sets the products have code for.
enum class VectorCode {
    plain,
    avx2, ///< AVX2, FMA and F16C
    avx512, ///< AVX-512 (F, BW, VL) with VNNI, for q5_0 and q5_1; q8_0 takes the AVX2 code
};
/// The codes this processor can run, `plain` first.
std::vector<VectorCode> availableVectorCodes();
/// The last of `availableVectorCodes`: the one the kernels use unless told otherwise.
VectorCode bestVectorCode();
/// `rowDotQuantized` with the given code (one of `availableVectorCodes`): for checking each.
float rowDotQuantized(const Tensor &w, int64_t row, const QuantizedVector &x, VectorCode code);

/// y = W x + bias for one input vector; W has one row per output. `bias` may be null.
void matVec(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool);
/// The same, followed by GELU.
void matVecGelu(const Tensor &w, const float *x, const float *bias, float *y, ThreadPool &pool);

/// One y = W x + bias of `matVecs`.
struct MatVecJob {
    const Tensor *weight;
    const float *x;
    const float *bias; ///< may be null
    float *y;
    bool gelu = false; ///< y = GELU(W x + bias)
};
/// Several independent matrix-vector products in one parallel loop.
void matVecs(std::span<const MatVecJob> jobs, ThreadPool &pool);

/// Y[rows][outputs] = X[rows][inputs] W^T + bias, followed by GELU when `withGelu`. Computed on
/// tiles of rows and outputs; weights in other types are widened to floats a tile at a time.
void linear(const Tensor &w, const float *x, int64_t rows, const float *bias, float *y, ThreadPool &pool,
    bool withGelu = false);

/// Multi-head attention without a mask: out[q][h*d..] = softmax(Q_h K_h^T * scale) V_h, with Q
/// [queries][width] and K, V [keys][width] (rows of `stride` floats): the encoder's.
void attention(const float *q, int64_t queries, const float *k, const float *v, int64_t keys, int64_t stride,
    int heads, int64_t headSize, float *out, ThreadPool &pool);

/// Half-precision helpers: the decoder keeps the cross-attention keys and values of a window in
/// half precision, which halves the memory each step reads.
float dotHalves(const uint16_t *a, const float *b, int64_t n);
void axpyHalves(float a, const uint16_t *x, float *y, int64_t n);
void floatsToHalves(const float *src, uint16_t *dst, int64_t n, ThreadPool &pool);

/// `attention` for one query over all of `count` keys and values in half precision, stored position
/// by position (rows of `stride` values): a decoder step over its token cache.
void selfAttentionStep(const float *q, const uint16_t *keys, const uint16_t *values, int64_t count,
    int64_t stride, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores);

/// dst[c][r] = src[r][c] in half precision (src has `rows` rows of `columns` floats).
void transposeToHalves(const float *src, int64_t rows, int64_t columns, uint16_t *dst, ThreadPool &pool);

/// `attention` for one query, no mask, over keys and values in half precision stored channel by
/// channel ([width][keys], as `transposeToHalves` writes them).
void crossAttentionStep(const float *q, const uint16_t *keysByChannel, const uint16_t *valuesByChannel,
    int64_t keys, int heads, int64_t headSize, float *out, ThreadPool &pool, std::vector<float> &scores);

/// Sets the number of threads OpenBLAS uses (the engine runs it single-threaded inside its own
/// threads).
void setBlasThreads(int threads);

} // namespace speechengine
