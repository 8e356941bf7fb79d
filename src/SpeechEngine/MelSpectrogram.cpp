#include "SpeechEngine/MelSpectrogram.h"

#include "SpeechEngine/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace speechengine {

namespace {

constexpr int kFftBins = kFftSize / 2 + 1;
using Complex = std::complex<float>;

// 400 = 2 * 2 * 2 * 2 * 5 * 5: a mixed-radix transform in place of a padded radix-2 one, whose
// bins would fall on other frequencies.
constexpr std::array<int, 6> kFactors { 2, 2, 2, 2, 5, 5 };

const std::array<Complex, kFftSize> &twiddles()
{
    static const std::array<Complex, kFftSize> table = [] {
        std::array<Complex, kFftSize> t;
        for (int i = 0; i < kFftSize; ++i) {
            const double angle = -2.0 * std::numbers::pi * i / kFftSize;
            t[size_t(i)] = Complex(float(std::cos(angle)), float(std::sin(angle)));
        }
        return t;
    }();
    return table;
}

// Decimation in time: `n` outputs from the inputs at in[0], in[stride], ...; the first factor
// splits the input into `p` interleaved sub-sequences whose transforms are combined by size-p
// DFTs with twiddles.
void fft(const float *in, int64_t stride, Complex *out, int n, const int *factor)
{
    if (n == 1) {
        out[0] = Complex(in[0], 0.0f);
        return;
    }
    const int p = *factor;
    const int m = n / p;
    for (int r = 0; r < p; ++r)
        fft(in + r * stride, stride * p, out + r * m, m, factor + 1);
    // Each output k + q m is a size-p DFT over r of the sub-transforms' k-th values, each first
    // turned by e^(-2 pi i r k / n).
    const auto &w = twiddles();
    const int unit = kFftSize / n;
    const int turn = kFftSize / p;
    Complex turned[5];
    for (int k = 0; k < m; ++k) {
        turned[0] = out[k];
        for (int r = 1; r < p; ++r)
            turned[r] = w[size_t(r * k * unit)] * out[r * m + k];
        if (p == 2) {
            out[k] = turned[0] + turned[1];
            out[m + k] = turned[0] - turned[1];
            continue;
        }
        for (int q = 0; q < p; ++q) {
            Complex sum = turned[0];
            for (int r = 1; r < p; ++r)
                sum += w[size_t((r * q) % p * turn)] * turned[r];
            out[q * m + k] = sum;
        }
    }
}

const std::array<float, kFftSize> &hannWindow()
{
    static const std::array<float, kFftSize> window = [] {
        std::array<float, kFftSize> w;
        for (int n = 0; n < kFftSize; ++n)
            w[size_t(n)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize));
        return w;
    }();
    return window;
}

} // namespace

void powerSpectrum(const float *frame, float *power)
{
    std::array<Complex, kFftSize> spectrum;
    fft(frame, 1, spectrum.data(), kFftSize, kFactors.data());
    for (int k = 0; k < kFftBins; ++k)
        power[k] = std::norm(spectrum[size_t(k)]);
}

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

    // One frame per hop; the frame centred past the end is dropped. Frames of pure silence (most
    // of the 30 s after the input) have no energy: their values are the logarithm of the floor.
    const int64_t totalFrames = padded / kHop;
    const int64_t lastSounding = (int64_t(samples.size()) + 2 * half) / kHop;
    const float silent = std::log10(1e-10f);
    mel.values.assign(size_t(totalFrames * bins), silent);
    const auto &window = hannWindow();
    auto body = [&](int64_t begin, int64_t end) {
        std::array<float, kFftSize> frame;
        std::array<float, kFftBins> power;
        for (int64_t f = begin; f < std::min(end, lastSounding + 1); ++f) {
            const float *source = signal.data() + f * kHop;
            for (int n = 0; n < kFftSize; ++n)
                frame[size_t(n)] = source[n] * window[size_t(n)];
            powerSpectrum(frame.data(), power.data());
            float *out = mel.values.data() + f * bins;
            for (int m = 0; m < bins; ++m)
                out[m] = std::log10(
                    std::max(dot(filters.data() + m * kFftBins, power.data(), kFftBins), 1e-10f));
        }
    };
    if (pool)
        pool->parallelFor(totalFrames, 64, body);
    else
        body(0, totalFrames);

    const float largest = *std::max_element(mel.values.begin(), mel.values.end());
    const float floor = largest - 8.0f;
    for (float &v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

} // namespace speechengine
