#pragma once

#include "SpeechEngine/SpeechEngine.h"
#include "SpeechEngine/Tensor.h"

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace speechengine {

/// Where the reader takes the bytes of a model file from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Bytes not read yet.
    virtual uint64_t remaining() const = 0;
    /// Reads exactly `count` bytes; the caller has checked `remaining()`.
    virtual void read(void *dst, size_t count) = 0;
    /// Passes over `count` bytes; the caller has checked `remaining()`.
    virtual void skip(uint64_t count) = 0;
};

class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const std::filesystem::path &file);
    ~FileByteSource() override;
    uint64_t remaining() const override { return m_size - m_position; }
    void read(void *dst, size_t count) override;
    void skip(uint64_t count) override;

private:
    std::FILE *m_file = nullptr;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::byte> bytes)
        : m_bytes(bytes)
    { }
    uint64_t remaining() const override { return m_bytes.size() - m_position; }
    void read(void *dst, size_t count) override;
    void skip(uint64_t count) override { m_position += size_t(count); }

private:
    std::span<const std::byte> m_bytes;
    size_t m_position = 0;
};

/// The weights of one multi-head attention: the projections of queries, keys (without a bias),
/// values and output.
struct AttentionWeights {
    const Tensor *query, *queryBias, *key, *value, *valueBias, *out, *outBias;
};

struct EncoderLayer {
    const Tensor *attnLnWeight, *attnLnBias;
    AttentionWeights attention;
    const Tensor *mlpLnWeight, *mlpLnBias, *mlp0, *mlp0Bias, *mlp2, *mlp2Bias;
};

struct DecoderLayer {
    const Tensor *attnLnWeight, *attnLnBias;
    AttentionWeights attention;
    const Tensor *crossLnWeight, *crossLnBias;
    AttentionWeights crossAttention;
    const Tensor *mlpLnWeight, *mlpLnBias, *mlp0, *mlp0Bias, *mlp2, *mlp2Bias;
};

/// Everything a ggml Whisper file holds, checked for consistency.
class ModelWeights {
public:
    /// What `read` takes from the file.
    enum class Contents {
        everything,
        /// The head, the vocabulary and the tensor records with their shapes, but no tensor data:
        /// the file is checked as a whole, and the tensors hold no values.
        layout,
    };

    /// Reads and checks a whole file; throws `ModelError` with a German message.
    static std::unique_ptr<ModelWeights> read(ByteSource &source, Contents contents = Contents::everything);

    Hyperparameters hparams;
    SpecialTokens special;
    int melFftBins = 0;
    std::vector<float> melFilters; ///< melBins x melFftBins, row by row
    std::vector<std::string> vocabulary;
    std::map<std::string, Tensor, std::less<>> tensors;

    const Tensor *encoderPositions = nullptr;
    const Tensor *conv1Weight = nullptr, *conv1Bias = nullptr;
    const Tensor *conv2Weight = nullptr, *conv2Bias = nullptr;
    std::vector<EncoderLayer> encoderLayers;
    const Tensor *encoderLnWeight = nullptr, *encoderLnBias = nullptr;

    const Tensor *decoderPositions = nullptr;
    const Tensor *tokenEmbedding = nullptr;
    std::vector<DecoderLayer> decoderLayers;
    const Tensor *decoderLnWeight = nullptr, *decoderLnBias = nullptr;

private:
    void bindTensors(Contents contents);
};

/// Whisper's language codes in token order.
std::span<const char *const> whisperLanguageCodes();

} // namespace speechengine
