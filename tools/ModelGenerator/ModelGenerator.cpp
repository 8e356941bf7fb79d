#include "ModelGenerator/ModelGenerator.h"

#include "SpeechEngine/Tensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

namespace modelgenerator {

using speechengine::floatToHalf;
using speechengine::TensorType;

namespace {

constexpr int kHeaderPrefix = 4 + 11 * 4; // magic and hyper-parameters
constexpr int kAudioContext = 1500;

TensorType typeFromName(const std::string &name)
{
    if (name == "f32")
        return TensorType::F32;
    if (name == "f16")
        return TensorType::F16;
    if (name == "q8_0")
        return TensorType::Q8_0;
    if (name == "q5_0")
        return TensorType::Q5_0;
    if (name == "q5_1")
        return TensorType::Q5_1;
    throw std::runtime_error("unknown tensor type " + name);
}

// The file type of the head counts the formats in another order than the tensor records (q8_0 7,
// q5_0 8, q5_1 9); quantised files add their quantisation version times 1000. Readers size their
// tensors from it, so it has to be the one that other tools write.
int32_t fileTypeOf(TensorType type)
{
    constexpr int32_t kQuantisationVersion = 2;
    switch (type) {
    case TensorType::F32:
        return 0;
    case TensorType::F16:
        return 1;
    case TensorType::Q8_0:
        return kQuantisationVersion * 1000 + 7;
    case TensorType::Q5_0:
        return kQuantisationVersion * 1000 + 8;
    case TensorType::Q5_1:
        return kQuantisationVersion * 1000 + 9;
    default:
        throw std::runtime_error("unsupported type");
    }
}

class Writer {
public:
    explicit Writer(const std::filesystem::path &path)
        : m_out(path, std::ios::binary)
    {
        if (!m_out)
            throw std::runtime_error("cannot write " + path.string());
    }
    void bytes(const void *data, size_t count)
    {
        m_out.write(static_cast<const char *>(data), std::streamsize(count));
    }
    void i32(int32_t value)
    {
        const unsigned char b[4]
            = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
        bytes(b, 4);
    }
    void u16(uint16_t value)
    {
        const unsigned char b[2] = { uint8_t(value), uint8_t(value >> 8) };
        bytes(b, 2);
    }
    void finish()
    {
        m_out.flush();
        if (!m_out)
            throw std::runtime_error("writing the model failed");
    }

private:
    std::ofstream m_out;
};

void writeQ8(Writer &w, const float *x)
{
    float amax = 0.0f;
    for (int j = 0; j < 32; ++j)
        amax = std::max(amax, std::fabs(x[j]));
    const float d = amax / 127.0f;
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    w.u16(floatToHalf(d));
    int8_t q[32];
    for (int j = 0; j < 32; ++j)
        q[j] = int8_t(std::lround(x[j] * id));
    w.bytes(q, 32);
}

void writeQ5(Writer &w, const float *x, bool withMin)
{
    float d, m = 0.0f;
    int offset;
    if (withMin) {
        float lo = x[0], hi = x[0];
        for (int j = 1; j < 32; ++j) {
            lo = std::min(lo, x[j]);
            hi = std::max(hi, x[j]);
        }
        d = (hi - lo) / 31.0f;
        m = lo;
        offset = 0;
    } else {
        float amax = 0.0f, signedMax = 0.0f;
        for (int j = 0; j < 32; ++j) {
            if (std::fabs(x[j]) > amax) {
                amax = std::fabs(x[j]);
                signedMax = x[j];
            }
        }
        d = signedMax / -16.0f;
        offset = 16;
    }
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    uint32_t qh = 0;
    uint8_t qs[16] = {};
    for (int j = 0; j < 32; ++j) {
        int q = int(std::lround((x[j] - m) * id)) + offset;
        q = std::clamp(q, 0, 31);
        if (j < 16)
            qs[j] = uint8_t(q & 15);
        else
            qs[j - 16] |= uint8_t((q & 15) << 4);
        qh |= uint32_t(q >> 4) << j;
    }
    w.u16(floatToHalf(d));
    if (withMin)
        w.u16(floatToHalf(m));
    const unsigned char h[4] = { uint8_t(qh), uint8_t(qh >> 8), uint8_t(qh >> 16), uint8_t(qh >> 24) };
    w.bytes(h, 4);
    w.bytes(qs, 16);
}

class ModelWriter {
public:
    ModelWriter(Writer &writer, TensorType matrixType, TensorType convType, uint64_t seed)
        : m_writer(writer)
        , m_matrixType(matrixType)
        , m_convType(convType)
        , m_random(seed)
    { }

    float uniform(float limit)
    {
        // From raw bits, so that every platform generates the same model.
        const double unit = double(m_random() >> 11) * 0x1.0p-53;
        return float((2.0 * unit - 1.0) * limit);
    }

    void tensor(
        const std::string &name, std::vector<int32_t> ne, TensorType type, const std::vector<float> &values)
    {
        m_writer.i32(int32_t(ne.size()));
        m_writer.i32(int32_t(name.size()));
        m_writer.i32(int32_t(type));
        for (int32_t n : ne)
            m_writer.i32(n);
        m_writer.bytes(name.data(), name.size());
        switch (type) {
        case TensorType::F32:
            for (float v : values) {
                int32_t bits;
                std::memcpy(&bits, &v, 4);
                m_writer.i32(bits);
            }
            break;
        case TensorType::F16:
            for (float v : values)
                m_writer.u16(floatToHalf(v));
            break;
        case TensorType::Q8_0:
            for (size_t i = 0; i < values.size(); i += 32)
                writeQ8(m_writer, values.data() + i);
            break;
        case TensorType::Q5_0:
        case TensorType::Q5_1:
            for (size_t i = 0; i < values.size(); i += 32)
                writeQ5(m_writer, values.data() + i, type == TensorType::Q5_1);
            break;
        default:
            throw std::runtime_error("unsupported type");
        }
    }

    void matrix(const std::string &name, int inputs, int outputs)
    {
        std::vector<float> values(size_t(inputs) * size_t(outputs));
        const float limit = std::sqrt(3.0f / float(inputs));
        for (float &v : values)
            v = uniform(limit);
        tensor(name, { inputs, outputs }, m_matrixType, values);
    }

    void vector(const std::string &name, int count, float centre, float spread)
    {
        std::vector<float> values(static_cast<size_t>(count));
        for (float &v : values)
            v = centre + uniform(spread);
        tensor(name, { count }, TensorType::F32, values);
    }

    void convolution(const std::string &name, int inputs, int outputs)
    {
        std::vector<float> values(size_t(3) * size_t(inputs) * size_t(outputs));
        const float limit = std::sqrt(3.0f / float(3 * inputs));
        for (float &v : values)
            v = uniform(limit);
        tensor(name + ".weight", { 3, inputs, outputs }, m_convType, values);
        std::vector<float> bias(static_cast<size_t>(outputs));
        for (float &v : bias)
            v = uniform(0.02f);
        tensor(name + ".bias", { 1, outputs }, TensorType::F32, bias);
    }

    void norm(const std::string &name, int count)
    {
        vector(name + ".weight", count, 1.0f, 0.1f);
        vector(name + ".bias", count, 0.0f, 0.02f);
    }

    void linear(const std::string &name, int inputs, int outputs, bool bias = true)
    {
        matrix(name + ".weight", inputs, outputs);
        if (bias)
            vector(name + ".bias", outputs, 0.0f, 0.02f);
    }

    void attention(const std::string &name, int state)
    {
        linear(name + ".query", state, state);
        linear(name + ".key", state, state, false);
        linear(name + ".value", state, state);
        linear(name + ".out", state, state);
    }

    void mlp(const std::string &prefix, int state)
    {
        norm(prefix + "mlp_ln", state);
        linear(prefix + "mlp.0", state, 4 * state);
        linear(prefix + "mlp.2", 4 * state, state);
    }

    void tokenEmbedding(int state, int vocabulary)
    {
        std::vector<float> values(size_t(state) * size_t(vocabulary));
        for (float &v : values)
            v = uniform(0.1f);
        tensor("decoder.token_embedding.weight", { state, vocabulary }, m_matrixType, values);
    }

    void positions(const std::string &name, int state, int count, bool sinusoidal)
    {
        std::vector<float> values(size_t(state) * size_t(count));
        const int half = state / 2;
        for (int t = 0; t < count; ++t) {
            for (int i = 0; i < state; ++i) {
                float &v = values[size_t(t) * size_t(state) + size_t(i)];
                if (!sinusoidal) {
                    v = uniform(0.05f);
                    continue;
                }
                const double increment = std::log(10000.0) / double(half - 1);
                const double scaled = t * std::exp(-increment * (i % half));
                v = float(i < half ? std::sin(scaled) : std::cos(scaled));
            }
        }
        tensor(name, { state, count }, TensorType::F32, values);
    }

private:
    Writer &m_writer;
    TensorType m_matrixType;
    TensorType m_convType;
    std::mt19937_64 m_random;
};

} // namespace

GeneratorOptions tinySizes()
{
    return GeneratorOptions {};
}

GeneratorOptions smallSizes()
{
    return GeneratorOptions { .state = 768, .heads = 12, .audioLayers = 12, .textLayers = 12 };
}

GeneratorOptions largeV3Sizes()
{
    return GeneratorOptions { .state = 1280, .heads = 20, .audioLayers = 32, .textLayers = 32 };
}

GeneratorOptions largeV3TurboSizes()
{
    return GeneratorOptions { .state = 1280, .heads = 20, .audioLayers = 32, .textLayers = 4 };
}

GeneratorOptions sizesNamed(const std::string &name)
{
    if (name == "tiny")
        return tinySizes();
    if (name == "small")
        return smallSizes();
    if (name == "large-v3")
        return largeV3Sizes();
    if (name == "large-v3-turbo")
        return largeV3TurboSizes();
    throw std::runtime_error("unknown sizes " + name);
}

std::vector<float> melFilterBank(int bins)
{
    constexpr int kFftBins = 201;
    constexpr double kSampleRate = 16000.0;
    // Slaney's scale: linear below 1 kHz (3 mels per 200 Hz), logarithmic above.
    constexpr double kLinearStep = 200.0 / 3.0;
    constexpr double kLogStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const auto toMel = [&](double hz) {
        return hz < kLogStart ? hz / kLinearStep : kLogStart / kLinearStep + std::log(hz / kLogStart) / logStep;
    };
    const auto toHz = [&](double mel) {
        const double logStartMel = kLogStart / kLinearStep;
        return mel < logStartMel ? mel * kLinearStep : kLogStart * std::exp(logStep * (mel - logStartMel));
    };
    // bins + 2 edges evenly spaced in mels from 0 Hz to the Nyquist frequency.
    std::vector<double> edges(size_t(bins) + 2);
    const double top = toMel(kSampleRate / 2.0);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHz(top * double(i) / double(bins + 1));
    std::vector<float> bank(size_t(bins) * kFftBins);
    for (int m = 0; m < bins; ++m) {
        const double lower = edges[size_t(m)], centre = edges[size_t(m) + 1], upper = edges[size_t(m) + 2];
        const double area = 2.0 / (upper - lower);
        for (int k = 0; k < kFftBins; ++k) {
            const double hz = k * kSampleRate / 400.0;
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            bank[size_t(m) * kFftBins + size_t(k)] = float(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return bank;
}

void writeLargeV3Header(const std::filesystem::path &multilingualHeader, const std::filesystem::path &output)
{
    std::ifstream in(multilingualHeader, std::ios::binary);
    const std::vector<char> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (head.size() < kHeaderPrefix + 8)
        throw std::runtime_error("cannot read the header " + multilingualHeader.string());
    int32_t hparams[11], filterBins, fftBins;
    std::memcpy(hparams, head.data() + 4, sizeof hparams);
    std::memcpy(&filterBins, head.data() + kHeaderPrefix, 4);
    std::memcpy(&fftBins, head.data() + kHeaderPrefix + 4, 4);
    const size_t vocabularyAt = kHeaderPrefix + 8 + size_t(filterBins) * size_t(fftBins) * 4;
    if (hparams[0] != 51865 || fftBins != 201 || head.size() < vocabularyAt)
        throw std::runtime_error("not a multilingual header: " + multilingualHeader.string());

    constexpr int kBins = 128;
    Writer writer(output);
    writer.bytes(head.data(), 4);
    // One more language than the other multilingual models; the sizes are the large ones, the
    // file type f16.
    const GeneratorOptions sizes = largeV3Sizes();
    for (int32_t v : { 51866, kAudioContext, sizes.state, sizes.heads, sizes.audioLayers, sizes.textContext,
             sizes.state, sizes.heads, sizes.textLayers, kBins, 1 })
        writer.i32(v);
    writer.i32(kBins);
    writer.i32(fftBins);
    for (float v : melFilterBank(kBins)) {
        int32_t bits;
        std::memcpy(&bits, &v, 4);
        writer.i32(bits);
    }
    writer.bytes(head.data() + vocabularyAt, head.size() - vocabularyAt);
    writer.finish();
}

void generateModel(
    const std::filesystem::path &header, const GeneratorOptions &options, const std::filesystem::path &output)
{
    std::ifstream in(header, std::ios::binary);
    const std::vector<char> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (head.size() < kHeaderPrefix + 8)
        throw std::runtime_error("cannot read the header " + header.string());
    int32_t hparams[11];
    std::memcpy(hparams, head.data() + 4, sizeof hparams);
    const int32_t vocabulary = hparams[0];
    const int32_t mels = hparams[9];
    if (options.state % 32 != 0 || options.heads <= 0 || options.state % options.heads != 0)
        throw std::runtime_error("the state must be a multiple of 32 and of the head count");

    const TensorType matrixType = typeFromName(options.type);
    // Convolution kernels are f16 in f16 and quantised files, f32 in f32 files: the sizes other
    // readers expect.
    const TensorType convType = matrixType == TensorType::F32 ? TensorType::F32 : TensorType::F16;

    Writer writer(output);
    writer.bytes(head.data(), 4);
    const int32_t S = options.state;
    for (int32_t v : { vocabulary, kAudioContext, S, options.heads, options.audioLayers, options.textContext,
             S, options.heads, options.textLayers, mels, fileTypeOf(matrixType) })
        writer.i32(v);
    writer.bytes(head.data() + kHeaderPrefix, head.size() - kHeaderPrefix);

    ModelWriter model(writer, matrixType, convType, options.seed);
    model.positions("encoder.positional_embedding", S, kAudioContext, true);
    model.convolution("encoder.conv1", mels, S);
    model.convolution("encoder.conv2", S, S);
    for (int i = 0; i < options.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i) + ".";
        model.norm(p + "attn_ln", S);
        model.attention(p + "attn", S);
        model.mlp(p, S);
    }
    model.norm("encoder.ln_post", S);

    model.positions("decoder.positional_embedding", S, options.textContext, false);
    model.tokenEmbedding(S, vocabulary);
    for (int i = 0; i < options.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i) + ".";
        model.norm(p + "attn_ln", S);
        model.attention(p + "attn", S);
        model.norm(p + "cross_attn_ln", S);
        model.attention(p + "cross_attn", S);
        model.mlp(p, S);
    }
    model.norm("decoder.ln", S);
    writer.finish();
}

} // namespace modelgenerator
