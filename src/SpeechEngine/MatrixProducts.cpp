#include "SpeechEngine/MatrixProducts.h"

#include "SpeechEngine/Simd.h"
#include "SpeechEngine/VectorMath.h"
#include "SpeechEngine/WeightFormats.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>

namespace speechengine {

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
                    widenRows(w, o0 * rowsPerOutput, (o0 + oCount) * rowsPerOutput, widened.data());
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

void setBlasThreads(int threads)
{
    openblas_set_num_threads(threads);
}

} // namespace speechengine
