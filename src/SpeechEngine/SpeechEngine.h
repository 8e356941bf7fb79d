#pragma once

// The on-device Whisper engine: reads ggml Whisper model files and turns 16 kHz mono samples into
// text on the CPU (OpenBLAS for the large products, plain threads for the rest). No Qt.
//
// Usage:
//
//     #include "SpeechEngine/SpeechEngine.h"
//
//     // Load once (slow: reads the whole file), then share the model freely.
//     std::shared_ptr<const speechengine::Model> model =
//         speechengine::Model::loadFolder("models/ggml/openai_whisper-small_216MB");
//
//     // One transcriber per concurrent run; it keeps the buffers of one run.
//     speechengine::Transcriber transcriber(model);
//     speechengine::TranscribeParams params; // the fixed decoding options, see below
//     params.language = "de";                // "" or an unknown code: detect the language
//     params.stopToken = jthread.get_stop_token();
//     std::vector<speechengine::WindowResult> results = transcriber.transcribe(samples, params);
//     for (const auto &result : results)
//         std::cout << result.text << '\n';
//
// Threading: a `Model` is immutable after loading; any number of threads and transcribers may use
// it at once. A `Transcriber` is used by one thread at a time. Callbacks run on the thread that
// called `transcribe`. Errors are exceptions: `ModelError` for files that cannot be used,
// `TranscriptionCancelled` when the stop token fired or the abort callback returned true.
// Each run spreads its work over `TranscribeParams::threads` threads of its own and sets OpenBLAS,
// process-wide, to one thread per call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace speechengine {

/// Sample rate every input must have (Hz).
inline constexpr int kSampleRate = 16000;

/// A model file that cannot be read or used. The message is German and names the problem.
class ModelError : public std::runtime_error {
public:
    enum class Kind {
        /// The file cannot be opened or read; it may be fine.
        unreadable,
        /// The bytes are not a Whisper model: a wrong head, an impossible or missing tensor, a
        /// file cut short.
        damaged,
        /// A well-formed file that uses what the engine cannot compute (a tensor type).
        unsupported,
    };

    ModelError(Kind kind, const std::string &message)
        : std::runtime_error(message)
        , m_kind(kind)
    { }

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

/// The run was stopped through the stop token or the abort callback.
class TranscriptionCancelled : public std::runtime_error {
public:
    TranscriptionCancelled();
};

/// Sizes of a Whisper network, as stored in the file head.
struct Hyperparameters {
    int32_t vocabularySize = 0; ///< n_vocab: 51864 (English only), 51865 or 51866
    int32_t audioContext = 0; ///< positions of the encoder output (1500)
    int32_t audioState = 0; ///< encoder width
    int32_t audioHeads = 0;
    int32_t audioLayers = 0;
    int32_t textContext = 0; ///< longest token sequence of the decoder (448)
    int32_t textState = 0; ///< decoder width
    int32_t textHeads = 0;
    int32_t textLayers = 0;
    int32_t melBins = 0; ///< 80, or 128 for large-v3
    int32_t fileType = 0; ///< main weight type (modulo 1000) and quantisation version
};

/// The ids of the special tokens; they follow the stored vocabulary.
struct SpecialTokens {
    int32_t endOfText = 0;
    int32_t startOfTranscript = 0;
    int32_t firstLanguage = 0; ///< equal to `translate` for English-only models
    int32_t languageCount = 0;
    int32_t translate = 0;
    int32_t transcribe = 0;
    int32_t startOfLm = 0;
    int32_t previous = 0;
    int32_t noSpeech = 0;
    int32_t noTimestamps = 0;
    int32_t firstTimestamp = 0; ///< timestamp k (k x 0.02 s) is firstTimestamp + k
};

class ModelWeights;

/// A loaded Whisper model. Immutable and safe to share between threads.
class Model {
public:
    /// Loads the file "ggml-model.bin" of a model folder. Throws `ModelError`.
    static std::shared_ptr<const Model> loadFolder(const std::filesystem::path &folder);
    /// Loads a ggml Whisper file. Throws `ModelError`.
    static std::shared_ptr<const Model> loadFile(const std::filesystem::path &file);
    /// Reads a ggml Whisper file already in memory (the bytes are copied). Throws `ModelError`.
    static std::shared_ptr<const Model> loadBytes(std::span<const std::byte> bytes);

    /// Checks a ggml Whisper file as loading it would (the head, the vocabulary, every tensor's
    /// name, type, shape and extent) without reading the weights: a few hundred kilobytes of a
    /// file of hundreds of megabytes. A file that passes loads unless it cannot be read. Throws
    /// `ModelError`.
    static void checkFile(const std::filesystem::path &file);
    /// The same check of bytes in memory.
    static void checkBytes(std::span<const std::byte> bytes);

    ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    const Hyperparameters &hyperparameters() const;
    const SpecialTokens &specialTokens() const;
    bool isMultilingual() const;
    /// The bytes of a token of the stored vocabulary; empty for special and timestamp tokens.
    std::string_view tokenBytes(int32_t token) const;
    /// The language token of a code such as "de"; -1 when the model does not know the code.
    int32_t languageToken(std::string_view code) const;
    /// The code of a language token ("de"); empty for other tokens.
    std::string_view languageCode(int32_t token) const;

    /// Internal: the network weights.
    const ModelWeights &weights() const { return *m_weights; }

private:
    explicit Model(std::unique_ptr<ModelWeights> weights);
    std::unique_ptr<ModelWeights> m_weights;
};

/// Decoding options. The defaults are the options the program always uses.
struct TranscribeParams {
    /// Language code such as "de"; empty (or a code the model does not know): detect it once from
    /// the first window. English-only models ignore it.
    std::string language;
    /// Sampling temperature of the first attempt (0: greedy).
    float temperature = 0.0f;
    /// Added to the temperature on each fallback.
    float temperatureIncrement = 0.2f;
    /// Number of fallbacks after the first attempt (0: never fall back).
    int temperatureFallbackCount = 5;
    /// Most tokens sampled per 30-second window.
    int sampleLength = 224;
    /// At a temperature above 0, sample from this many most probable tokens.
    int topK = 5;
    /// Fall back when the text's bytes over their zlib-compressed size exceed this (<= 0: off).
    float compressionRatioThreshold = 2.4f;
    /// Fall back when the average log-probability of the sampled tokens is below this.
    float logProbThreshold = -1.0f;
    /// Fall back when the log-probability of the first sampled token is below this.
    float firstTokenLogProbThreshold = -1.5f;
    /// A window whose no-speech probability is above this and whose average log-probability is
    /// below `logProbThreshold` gives no text (> 1: off).
    float noSpeechThreshold = 0.6f;
    /// Latest first timestamp of a window (seconds); negative: no limit.
    float maxInitialTimestamp = -1.0f;
    /// Decode text only: the prompt ends with the no-timestamps token, no timestamp is sampled and
    /// every window covers its full 30 seconds. For comparing with other implementations.
    bool withoutTimestamps = false;
    /// Suppress a blank and end-of-text as the first text token.
    bool suppressBlank = false;
    /// Seed of the sampler used at temperatures above 0 (fixed so that runs repeat).
    uint64_t seed = 0;
    /// Worker threads; 0: one per hardware thread, at most 8.
    int threads = 0;
    /// Checked between steps; a stop request ends the run with `TranscriptionCancelled`.
    std::stop_token stopToken;
    /// Optional, called between steps; returning true ends the run like a stop request.
    std::function<bool()> abortCallback;
    /// Optional, called after each window with the fraction of the input done (0 to 1).
    std::function<void(float)> progressCallback;
};

/// The outcome of one 30-second window (or the part of it that was decoded).
struct WindowResult {
    /// The window's text, without special or timestamp tokens, trimmed of blanks at both ends.
    std::string text;
    /// Code of the language the window was decoded in ("" for English-only models).
    std::string language;
    double startSeconds = 0.0; ///< start of the window in the input
    double endSeconds = 0.0; ///< where the next window starts
    /// The sampled tokens, timestamps included, end-of-text excluded.
    std::vector<int32_t> tokens;
    /// Probability of each of `tokens` when it was chosen (after the decoding rules).
    std::vector<float> tokenProbs;
    float temperature = 0.0f; ///< temperature of the attempt that was kept
    float averageLogProb = 0.0f; ///< over the sampled tokens and end-of-text
    float compressionRatio = 0.0f;
    float noSpeechProb = 0.0f;
    bool skippedAsSilence = false; ///< no text because the window was judged silent
};

class TranscriberState;

/// The state of one run (buffers, key/value caches). Reuse it for many runs of one model.
class Transcriber {
public:
    explicit Transcriber(std::shared_ptr<const Model> model);
    ~Transcriber();
    Transcriber(const Transcriber &) = delete;
    Transcriber &operator=(const Transcriber &) = delete;

    /// Transcribes 16 kHz mono samples (any length; empty gives no window). Returns one result per
    /// decoded window that has text, in order; silent windows give none. Throws
    /// `TranscriptionCancelled` when stopped.
    ///
    /// A transcriber keeps its buffers (a few hundred megabytes for the small model) between
    /// runs: reusing one for the next run of the same model saves their setup.
    std::vector<WindowResult> transcribe(std::span<const float> samples, const TranscribeParams &params);

    /// Frees the buffers and threads of the last run; the next run sets them up again. For a
    /// transcriber kept for reuse that has been idle a while.
    void releaseBuffers();
    /// Whether the buffers of a run are set up: false before the first run and after
    /// `releaseBuffers`.
    bool holdsBuffers() const;

    /// Timings of the last run, in seconds.
    struct Timings {
        double mel = 0.0;
        double encode = 0.0;
        double decode = 0.0;
        int decodedTokens = 0;
        int encodedWindows = 0;
        /// Of `decode`: the time inside the decoder's single-token steps (prompt tokens included)
        /// and their number; the rest is sampling and the decoding rules.
        double decoderSteps = 0.0;
        int decoderStepCount = 0;
    };
    Timings lastTimings() const;

    /// Internal, for tests and tools: the per-run machinery.
    TranscriberState &state() { return *m_state; }

private:
    std::shared_ptr<const Model> m_model;
    std::unique_ptr<TranscriberState> m_state;
};

} // namespace speechengine
