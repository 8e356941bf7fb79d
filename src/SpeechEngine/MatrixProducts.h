#pragma once

#include "SpeechEngine/Tensor.h"
#include "SpeechEngine/ThreadPool.h"

#include <cstdint>
#include <span>

namespace speechengine {

// Products of the weights with activations, spread over the threads: one vector at a time for the
// decoder's steps, and batches of rows for the encoder and the decoder's window, on OpenBLAS.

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

/// Sets the number of threads OpenBLAS uses (the engine runs it single-threaded inside its own
/// threads).
void setBlasThreads(int threads);

} // namespace speechengine
