#include "SpeechEngine/ModelWeights.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace speechengine {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
constexpr int kFftBins = 201;
constexpr int kAudioContext = 1500;
constexpr uint32_t kLongestPiece = 1024;
constexpr int kLongestName = 255;
constexpr int64_t kLargestDimension = int64_t(1) << 28;
constexpr int64_t kMostValues = int64_t(1) << 40;

constexpr std::array<const char *, 100> kLanguages = { "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",
    "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",
    "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",
    "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",
    "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw",
    "ln", "ha", "ba", "jw", "su", "yue" };

[[noreturn]] void broken(const std::string &reason)
{
    throw ModelError(
        ModelError::Kind::damaged, "Die Modelldatei ist beschädigt oder kein Whisper-Modell: " + reason);
}

class Reader {
public:
    explicit Reader(ByteSource &source)
        : m_source(source)
    { }

    void bytes(void *dst, uint64_t count, const char *what)
    {
        if (count > m_source.remaining())
            broken(std::string("die Datei endet mitten in ") + what);
        m_source.read(dst, size_t(count));
    }

    void skip(uint64_t count, const char *what)
    {
        if (count > m_source.remaining())
            broken(std::string("die Datei endet mitten in ") + what);
        m_source.skip(count);
    }

    int32_t i32(const char *what)
    {
        unsigned char b[4];
        bytes(b, 4, what);
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }

    float f32(const char *what)
    {
        const int32_t bits = i32(what);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }

    uint64_t remaining() const { return m_source.remaining(); }

private:
    ByteSource &m_source;
};

void checkRange(int32_t value, int32_t low, int32_t high, const char *name)
{
    if (value < low || value > high)
        broken(std::string("unmöglicher Wert für ") + name + " (" + std::to_string(value) + ")");
}

SpecialTokens specialTokensFor(int32_t vocabularySize)
{
    SpecialTokens t;
    if (vocabularySize == 51864) {
        t.endOfText = 50256;
        t.startOfTranscript = 50257;
        t.translate = 50357;
        t.firstLanguage = t.translate;
        t.languageCount = 0;
    } else {
        t.languageCount = vocabularySize - 51765 - 1;
        t.endOfText = 50257;
        t.startOfTranscript = 50258;
        t.firstLanguage = 50259;
        t.translate = 50357 + (t.languageCount - 98);
    }
    t.transcribe = t.translate + 1;
    t.startOfLm = t.translate + 2;
    t.previous = t.translate + 3;
    t.noSpeech = t.translate + 4;
    t.noTimestamps = t.translate + 5;
    t.firstTimestamp = t.translate + 6;
    return t;
}

} // namespace

std::span<const char *const> whisperLanguageCodes()
{
    return kLanguages;
}

FileByteSource::FileByteSource(const std::filesystem::path &file)
{
    std::error_code error;
    m_size = std::filesystem::file_size(file, error);
    if (error)
        throw ModelError(
            ModelError::Kind::unreadable, "Die Modelldatei kann nicht gelesen werden: " + file.string());
    m_file = std::fopen(file.c_str(), "rb");
    if (!m_file)
        throw ModelError(
            ModelError::Kind::unreadable, "Die Modelldatei kann nicht geöffnet werden: " + file.string());
}

FileByteSource::~FileByteSource()
{
    if (m_file)
        std::fclose(m_file);
}

void FileByteSource::read(void *dst, size_t count)
{
    if (std::fread(dst, 1, count, m_file) != count)
        throw ModelError(
            ModelError::Kind::unreadable, "Die Modelldatei kann nicht gelesen werden (Lesefehler).");
    m_position += count;
}

void FileByteSource::skip(uint64_t count)
{
    // The caller keeps the position inside the file, whose size fits off_t.
    if (fseeko(m_file, off_t(count), SEEK_CUR) != 0)
        throw ModelError(
            ModelError::Kind::unreadable, "Die Modelldatei kann nicht gelesen werden (Lesefehler).");
    m_position += count;
}

void MemoryByteSource::read(void *dst, size_t count)
{
    std::memcpy(dst, m_bytes.data() + m_position, count);
    m_position += count;
}

std::unique_ptr<ModelWeights> ModelWeights::read(ByteSource &source, Contents contents)
{
    Reader in(source);
    auto weights = std::make_unique<ModelWeights>();

    uint32_t magic;
    in.bytes(&magic, 4, "der Kennung");
    if (magic != kMagic)
        broken("falsche Kennung am Dateianfang");

    Hyperparameters &hp = weights->hparams;
    hp.vocabularySize = in.i32("den Kopfdaten");
    hp.audioContext = in.i32("den Kopfdaten");
    hp.audioState = in.i32("den Kopfdaten");
    hp.audioHeads = in.i32("den Kopfdaten");
    hp.audioLayers = in.i32("den Kopfdaten");
    hp.textContext = in.i32("den Kopfdaten");
    hp.textState = in.i32("den Kopfdaten");
    hp.textHeads = in.i32("den Kopfdaten");
    hp.textLayers = in.i32("den Kopfdaten");
    hp.melBins = in.i32("den Kopfdaten");
    hp.fileType = in.i32("den Kopfdaten");

    checkRange(hp.vocabularySize, 51864, 51866, "n_vocab");
    checkRange(hp.audioContext, kAudioContext, kAudioContext, "n_audio_ctx");
    checkRange(hp.audioState, 1, 8192, "n_audio_state");
    checkRange(hp.audioHeads, 1, hp.audioState, "n_audio_head");
    checkRange(hp.audioLayers, 1, 256, "n_audio_layer");
    checkRange(hp.textContext, 8, 4096, "n_text_ctx");
    checkRange(hp.textState, hp.audioState, hp.audioState, "n_text_state");
    checkRange(hp.textHeads, 1, hp.textState, "n_text_head");
    checkRange(hp.textLayers, 1, 256, "n_text_layer");
    checkRange(hp.melBins, 1, 512, "n_mels");
    if (hp.audioState % hp.audioHeads != 0 || hp.textState % hp.textHeads != 0)
        broken("die Breite ist nicht durch die Zahl der Köpfe teilbar");
    weights->special = specialTokensFor(hp.vocabularySize);

    const int32_t filterRows = in.i32("der Mel-Filterbank");
    const int32_t filterColumns = in.i32("der Mel-Filterbank");
    if (filterRows != hp.melBins || filterColumns != kFftBins)
        broken("die Mel-Filterbank passt nicht zu n_mels");
    weights->melFftBins = filterColumns;
    weights->melFilters.resize(size_t(filterRows) * size_t(filterColumns));
    in.bytes(weights->melFilters.data(), weights->melFilters.size() * 4, "der Mel-Filterbank");

    const int32_t pieces = in.i32("dem Vokabular");
    checkRange(pieces, 1, weights->special.endOfText, "die Größe des Vokabulars");
    weights->vocabulary.reserve(size_t(pieces));
    for (int32_t i = 0; i < pieces; ++i) {
        const uint32_t length = uint32_t(in.i32("dem Vokabular"));
        if (length > kLongestPiece)
            broken("unmögliche Länge eines Vokabulareintrags");
        std::string piece(length, '\0');
        in.bytes(piece.data(), length, "dem Vokabular");
        weights->vocabulary.push_back(std::move(piece));
    }

    while (in.remaining() > 0) {
        Tensor tensor;
        tensor.nDims = in.i32("einem Tensorkopf");
        const int32_t nameLength = in.i32("einem Tensorkopf");
        const int32_t type = in.i32("einem Tensorkopf");
        checkRange(tensor.nDims, 1, 3, "die Dimensionen eines Tensors");
        checkRange(nameLength, 1, kLongestName, "die Namenslänge eines Tensors");
        int64_t values = 1;
        for (int d = 0; d < tensor.nDims; ++d) {
            const int32_t size = in.i32("einem Tensorkopf");
            // Checked before multiplying, so that the product of three sizes cannot overflow.
            if (size < 1 || size > kLargestDimension || values > kMostValues / size)
                broken("unmögliche Tensorgröße");
            tensor.ne[d] = size;
            values *= size;
        }
        tensor.name.resize(size_t(nameLength));
        in.bytes(tensor.name.data(), uint64_t(nameLength), "einem Tensornamen");
        if (!isSupportedType(type))
            throw ModelError(ModelError::Kind::unsupported,
                "Das Modell nutzt einen nicht unterstützten Tensortyp (" + std::to_string(type)
                    + ") im Tensor " + tensor.name + ".");
        tensor.type = TensorType(type);
        if (tensor.ne[0] % blockValues(tensor.type) != 0)
            broken("Tensor " + tensor.name + " passt nicht in Blöcke");
        tensor.byteCount = size_t(values / blockValues(tensor.type) * blockBytes(tensor.type));
        if (tensor.byteCount > in.remaining())
            broken("die Daten des Tensors " + tensor.name + " sind abgeschnitten");
        if (contents == Contents::everything) {
            tensor.data = allocateAligned(tensor.byteCount);
            in.bytes(tensor.data.get(), tensor.byteCount, "Tensordaten");
        } else {
            in.skip(tensor.byteCount, "Tensordaten");
        }
        std::string name = tensor.name;
        if (!weights->tensors.emplace(std::move(name), std::move(tensor)).second)
            broken("ein Tensor kommt doppelt vor");
    }

    weights->bindTensors(contents);
    return weights;
}

namespace {

std::string shapeText(std::span<const int64_t> ne)
{
    std::string text = "{";
    for (size_t d = 0; d < ne.size(); ++d)
        text += (d ? ", " : "") + std::to_string(ne[d]);
    return text + "}";
}

} // namespace

void ModelWeights::bindTensors(Contents contents)
{
    const int64_t S = hparams.audioState;
    const int64_t T = hparams.textState;
    const int64_t M = hparams.melBins;

    // Rank and sizes both: a matrix stored with a spare dimension of 1 has the right number of
    // values, but the kernels read its rows by the last dimension.
    auto shaped = [&](const std::string &name, std::initializer_list<int64_t> shape) -> Tensor & {
        auto it = tensors.find(name);
        if (it == tensors.end())
            broken("Tensor fehlt: " + name);
        Tensor &t = it->second;
        const std::span<const int64_t> expected(shape.begin(), shape.size());
        const std::span<const int64_t> stored(t.ne, size_t(t.nDims));
        if (!std::equal(stored.begin(), stored.end(), expected.begin(), expected.end()))
            broken("Tensor " + name + " hat die falsche Form " + shapeText(stored) + " statt "
                + shapeText(expected));
        return t;
    };
    // Vectors (biases, norms, positions) are used as f32; a file may store them as f16.
    auto vector = [&](const std::string &name, std::initializer_list<int64_t> shape) -> const Tensor * {
        Tensor &t = shaped(name, shape);
        if (contents == Contents::everything && t.type != TensorType::F32) {
            const std::vector<float> values = t.toFloats();
            t.data = allocateAligned(values.size() * 4);
            std::memcpy(t.data.get(), values.data(), values.size() * 4);
            t.byteCount = values.size() * 4;
            t.type = TensorType::F32;
        }
        return &t;
    };
    auto matrix = [&](const std::string &name, std::initializer_list<int64_t> shape) -> const Tensor * {
        return &shaped(name, shape);
    };
    auto attention = [&](const std::string &prefix, int64_t width) {
        AttentionWeights a {};
        a.query = matrix(prefix + ".query.weight", { width, width });
        a.queryBias = vector(prefix + ".query.bias", { width });
        a.key = matrix(prefix + ".key.weight", { width, width });
        a.value = matrix(prefix + ".value.weight", { width, width });
        a.valueBias = vector(prefix + ".value.bias", { width });
        a.out = matrix(prefix + ".out.weight", { width, width });
        a.outBias = vector(prefix + ".out.bias", { width });
        return a;
    };

    encoderPositions = vector("encoder.positional_embedding", { S, hparams.audioContext });
    conv1Weight = matrix("encoder.conv1.weight", { 3, M, S });
    conv1Bias = vector("encoder.conv1.bias", { 1, S });
    conv2Weight = matrix("encoder.conv2.weight", { 3, S, S });
    conv2Bias = vector("encoder.conv2.bias", { 1, S });
    for (int i = 0; i < hparams.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i) + ".";
        EncoderLayer l {};
        l.attnLnWeight = vector(p + "attn_ln.weight", { S });
        l.attnLnBias = vector(p + "attn_ln.bias", { S });
        l.attention = attention(p + "attn", S);
        l.mlpLnWeight = vector(p + "mlp_ln.weight", { S });
        l.mlpLnBias = vector(p + "mlp_ln.bias", { S });
        l.mlp0 = matrix(p + "mlp.0.weight", { S, 4 * S });
        l.mlp0Bias = vector(p + "mlp.0.bias", { 4 * S });
        l.mlp2 = matrix(p + "mlp.2.weight", { 4 * S, S });
        l.mlp2Bias = vector(p + "mlp.2.bias", { S });
        encoderLayers.push_back(l);
    }
    encoderLnWeight = vector("encoder.ln_post.weight", { S });
    encoderLnBias = vector("encoder.ln_post.bias", { S });

    decoderPositions = vector("decoder.positional_embedding", { T, hparams.textContext });
    tokenEmbedding = matrix("decoder.token_embedding.weight", { T, hparams.vocabularySize });
    for (int i = 0; i < hparams.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i) + ".";
        DecoderLayer l {};
        l.attnLnWeight = vector(p + "attn_ln.weight", { T });
        l.attnLnBias = vector(p + "attn_ln.bias", { T });
        l.attention = attention(p + "attn", T);
        l.crossLnWeight = vector(p + "cross_attn_ln.weight", { T });
        l.crossLnBias = vector(p + "cross_attn_ln.bias", { T });
        l.crossAttention = attention(p + "cross_attn", T);
        l.mlpLnWeight = vector(p + "mlp_ln.weight", { T });
        l.mlpLnBias = vector(p + "mlp_ln.bias", { T });
        l.mlp0 = matrix(p + "mlp.0.weight", { T, 4 * T });
        l.mlp0Bias = vector(p + "mlp.0.bias", { 4 * T });
        l.mlp2 = matrix(p + "mlp.2.weight", { 4 * T, T });
        l.mlp2Bias = vector(p + "mlp.2.bias", { T });
        decoderLayers.push_back(l);
    }
    decoderLnWeight = vector("decoder.ln.weight", { T });
    decoderLnBias = vector("decoder.ln.bias", { T });
}

} // namespace speechengine
