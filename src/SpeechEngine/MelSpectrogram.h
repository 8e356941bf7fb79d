#pragma once

#include "SpeechEngine/ThreadPool.h"

#include <cstdint>
#include <span>
#include <vector>

namespace speechengine {

/// Whisper's log-mel spectrogram: frames of 400 samples every 160 samples (10 ms).
struct MelSpectrogram {
    int64_t frames = 0; ///< frames of the input itself (samples / 160)
    int bins = 0;
    /// frames + 3000 rows (30 s of silence follow the input) of `bins` values, frame by frame.
    std::vector<float> values;

    const float *frame(int64_t index) const { return values.data() + index * bins; }
};

inline constexpr int kFftSize = 400;
inline constexpr int kHop = 160;
inline constexpr int kWindowFrames = 3000;
inline constexpr int64_t kWindowSamples = 480000;

/// The power spectrum |X_k|^2, k = 0..200, of one frame of 400 samples (no window applied).
void powerSpectrum(const float *frame, float *power);

/// Computes the spectrogram with a filter bank of `bins` rows of 201 weights, on the pool's threads
/// when one is given.
MelSpectrogram computeMelSpectrogram(
    std::span<const float> samples, std::span<const float> filters, int bins, ThreadPool *pool = nullptr);

} // namespace speechengine
