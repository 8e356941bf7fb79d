#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace modelgenerator {

/// Sizes and weight type of a generated Whisper model. The mel filters and the vocabulary come
/// from a header file (a Whisper file without tensors); everything else is seeded noise shaped
/// like a trained network (sinusoidal encoder positions, unit layer norms).
struct GeneratorOptions {
    int state = 384; ///< n_audio_state = n_text_state (a multiple of 32)
    int heads = 6; ///< heads of encoder and decoder
    int audioLayers = 4;
    int textLayers = 4;
    int textContext = 448;
    /// Type of the weight matrices: "f32", "f16", "q8_0", "q5_0" or "q5_1". Convolutions are f16
    /// (f32 in an f32 file); biases, norms and positions f32.
    std::string type = "f16";
    uint64_t seed = 1;
};

/// The sizes of Whisper tiny, small, large-v3 and large-v3-turbo. The large sizes need a header
/// with 128 mel bins (`writeLargeV3Header`).
GeneratorOptions tinySizes();
GeneratorOptions smallSizes();
GeneratorOptions largeV3Sizes();
GeneratorOptions largeV3TurboSizes();
/// Sizes by name ("tiny", "small", "large-v3", "large-v3-turbo"); throws std::runtime_error for
/// others.
GeneratorOptions sizesNamed(const std::string &name);

/// The mel filter bank of Whisper's front end: `bins` triangular filters over the 201 bins of a
/// 400-point FFT at 16 kHz, on the Slaney mel scale with area normalisation; bins x 201, row by row.
std::vector<float> melFilterBank(int bins);

/// Writes the header of a large-v3 model (n_vocab 51866, 128 mel bins, the computed filter bank)
/// with the vocabulary of a multilingual header.
void writeLargeV3Header(const std::filesystem::path &multilingualHeader, const std::filesystem::path &output);

/// Writes a ggml Whisper file; throws std::runtime_error when the header cannot be read or the
/// file cannot be written.
void generateModel(const std::filesystem::path &header, const GeneratorOptions &options,
    const std::filesystem::path &output);

} // namespace modelgenerator
