#include "SpeechEngine/MelSpectrogram.h"

#include "SpeechEngine/Kernels.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>
#include <numbers>

namespace speechengine {

namespace {

constexpr int kFftBins = kFftSize / 2 + 1;
constexpr int64_t kChunkFrames = 2048;

// The periodic Hann window folded into the DFT basis: column 2k is the real part of bin k,
// column 2k + 1 the imaginary part.
const std::vector<float> &windowedBasis()
{
    static const std::vector<float> basis = [] {
        std::vector<float> b(size_t(kFftSize) * 2 * kFftBins);
        for (int n = 0; n < kFftSize; ++n) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
            for (int k = 0; k < kFftBins; ++k) {
                // n * k taken modulo the size keeps the angle small and exact.
                const double angle = 2.0 * std::numbers::pi * double((n * k) % kFftSize) / kFftSize;
                b[size_t(n) * 2 * kFftBins + 2 * k] = float(window * std::cos(angle));
                b[size_t(n) * 2 * kFftBins + 2 * k + 1] = float(-window * std::sin(angle));
            }
        }
        return b;
    }();
    return basis;
}

} // namespace

MelSpectrogram computeMelSpectrogram(
    std::span<const float> samples, std::span<const float> filters, int bins, ThreadPool *pool)
{
    MelSpectrogram mel;
    mel.bins = bins;
    mel.frames = int64_t(samples.size()) / kHop;

    // The signal: the samples, 30 s of silence, then 200 samples of reflection at both ends.
    const int64_t padded = int64_t(samples.size()) + kWindowSamples;
    const int64_t half = kFftSize / 2;
    std::vector<float> signal(size_t(padded + 2 * half), 0.0f);
    std::copy(samples.begin(), samples.end(), signal.begin() + half);
    auto at = [&](int64_t i) { return i < int64_t(samples.size()) ? samples[size_t(i)] : 0.0f; };
    for (int64_t i = 1; i <= half; ++i) {
        signal[size_t(half - i)] = at(i);
        signal[size_t(half + padded - 1 + i)] = at(padded - 1 - i);
    }

    // One frame per hop; the frame centred past the end is dropped.
    const int64_t totalFrames = padded / kHop;
    mel.values.assign(size_t(totalFrames * bins), 0.0f);
    const std::vector<float> &basis = windowedBasis();
    auto product = [&](int64_t rows, int64_t columns, int64_t depth, const float *a, const float *b,
                       bool transposeB, float *c) {
        if (pool) {
            gemm(*pool, rows, columns, depth, a, b, transposeB, c);
            return;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, int(rows),
            int(columns), int(depth), 1.0f, a, int(depth), b, transposeB ? int(depth) : int(columns), 0.0f, c,
            int(columns));
    };

    // Chunks of frames bound the buffers.
    std::vector<float> spectrum(size_t(kChunkFrames * 2 * kFftBins));
    std::vector<float> power(size_t(kChunkFrames * kFftBins));
    std::vector<float> framed(size_t(kChunkFrames * kFftSize));
    for (int64_t chunk = 0; chunk * kChunkFrames < totalFrames; ++chunk) {
        const int64_t first = chunk * kChunkFrames;
        const int64_t count = std::min(kChunkFrames, totalFrames - first);
        for (int64_t f = 0; f < count; ++f) {
            const float *source = signal.data() + (first + f) * kHop;
            std::copy(source, source + kFftSize, framed.begin() + f * kFftSize);
        }
        product(count, 2 * kFftBins, kFftSize, framed.data(), basis.data(), false, spectrum.data());
        for (int64_t i = 0; i < count * kFftBins; ++i) {
            const float re = spectrum[size_t(2 * i)];
            const float im = spectrum[size_t(2 * i + 1)];
            power[size_t(i)] = re * re + im * im;
        }
        product(count, bins, kFftBins, power.data(), filters.data(), true, mel.values.data() + first * bins);
    }

    float largest = -std::numeric_limits<float>::infinity();
    for (float &v : mel.values) {
        v = std::log10(std::max(v, 1e-10f));
        largest = std::max(largest, v);
    }
    const float floor = largest - 8.0f;
    for (float &v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

} // namespace speechengine
