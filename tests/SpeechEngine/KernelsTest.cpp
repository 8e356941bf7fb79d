#include "SpeechEngine/Kernels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace speechengine;

namespace {

std::vector<float> randomValues(size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (float &x : v)
        x = d(random);
    return v;
}

Tensor f32Tensor(int64_t inputs, int64_t outputs, const std::vector<float> &values)
{
    Tensor t;
    t.type = TensorType::F32;
    t.nDims = 2;
    t.ne[0] = inputs;
    t.ne[1] = outputs;
    t.byteCount = values.size() * 4;
    t.data = allocateAligned(t.byteCount);
    std::memcpy(t.data.get(), values.data(), t.byteCount);
    return t;
}

Tensor f16Tensor(int64_t inputs, int64_t outputs, const std::vector<float> &values)
{
    Tensor t = f32Tensor(inputs, outputs, values);
    t.type = TensorType::F16;
    t.byteCount = values.size() * 2;
    t.data = allocateAligned(t.byteCount);
    auto *halves = reinterpret_cast<uint16_t *>(t.data.get());
    for (size_t i = 0; i < values.size(); ++i)
        halves[i] = floatToHalf(values[i]);
    return t;
}

// The identity of n x n as f32 weights: `linear` with it hands the inputs through unchanged (a
// product with ones and zeros is exact), so what it adds shows on its own.
Tensor identity(int64_t n)
{
    std::vector<float> values(size_t(n * n), 0.0f);
    for (int64_t i = 0; i < n; ++i)
        values[size_t(i * n + i)] = 1.0f;
    return f32Tensor(n, n, values);
}

// Straightforward attention, one head after the other.
std::vector<float> naiveAttention(const std::vector<float> &q, const std::vector<float> &k,
    const std::vector<float> &v, int64_t queries, int64_t keys, int heads, int64_t headSize)
{
    const int64_t width = heads * headSize;
    std::vector<float> out(size_t(queries * width), 0.0f);
    for (int h = 0; h < heads; ++h) {
        for (int64_t i = 0; i < queries; ++i) {
            std::vector<double> s(static_cast<size_t>(keys));
            double largest = -INFINITY;
            for (int64_t j = 0; j < keys; ++j) {
                double d = 0;
                for (int64_t c = 0; c < headSize; ++c)
                    d += double(q[size_t(i * width + h * headSize + c)])
                        * k[size_t(j * width + h * headSize + c)];
                s[size_t(j)] = d / std::sqrt(double(headSize));
                largest = std::max(largest, s[size_t(j)]);
            }
            double sum = 0;
            for (int64_t j = 0; j < keys; ++j)
                sum += std::exp(s[size_t(j)] - largest);
            for (int64_t j = 0; j < keys; ++j) {
                const double p = std::exp(s[size_t(j)] - largest) / sum;
                for (int64_t c = 0; c < headSize; ++c)
                    out[size_t(i * width + h * headSize + c)]
                        += float(p * v[size_t(j * width + h * headSize + c)]);
            }
        }
    }
    return out;
}

} // namespace

TEST(Kernels, LayerNormMatchesTheDefinition)
{
    const int64_t rows = 3, n = 37;
    const auto x = randomValues(size_t(rows * n), 1, 5.0f);
    const auto w = randomValues(size_t(n), 2);
    const auto b = randomValues(size_t(n), 3);
    std::vector<float> y(x.size());
    ThreadPool pool(3);
    layerNorm(x.data(), y.data(), rows, n, w.data(), b.data(), &pool);
    for (int64_t r = 0; r < rows; ++r) {
        double mean = 0, var = 0;
        for (int64_t i = 0; i < n; ++i)
            mean += x[size_t(r * n + i)];
        mean /= n;
        for (int64_t i = 0; i < n; ++i)
            var += (x[size_t(r * n + i)] - mean) * (x[size_t(r * n + i)] - mean);
        var /= n;
        for (int64_t i = 0; i < n; ++i) {
            const double expected
                = (x[size_t(r * n + i)] - mean) / std::sqrt(var + 1e-5) * w[size_t(i)] + b[size_t(i)];
            EXPECT_NEAR(y[size_t(r * n + i)], expected, 1e-4);
        }
    }
}

TEST(Kernels, GeluIsTheExactForm)
{
    const struct {
        float x, y;
    } cases[] = { { 0.0f, 0.0f }, { 1.0f, 0.8413447f }, { -1.0f, -0.1586553f }, { 3.0f, 2.9959502f },
        { -5.0f, -1.4333e-06f } };
    for (const auto &c : cases)
        EXPECT_NEAR(geluValue(c.x), c.y, 1e-6) << c.x;
    // The vector form the batched product applies, over many values (in rows that are no multiple
    // of the vector width), against the definition in double precision.
    const int64_t n = 100;
    std::vector<float> v;
    for (float x = -12.0f; x <= 12.0f; x += 0.0137f)
        v.push_back(x);
    v.resize((v.size() + n - 1) / n * n, 0.5f);
    std::vector<float> y(v.size());
    ThreadPool pool(2);
    linear(identity(n), v.data(), int64_t(v.size()) / n, nullptr, y.data(), pool, true);
    for (size_t i = 0; i < v.size(); ++i) {
        const double x = v[i];
        const double exact = 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
        ASSERT_NEAR(y[i], exact, 1e-7 * std::max(1.0, std::fabs(x)) + 1e-7) << x;
    }
}

TEST(Kernels, AttentionMatchesStraightforwardCode)
{
    // Head sizes of the test models (32), of Whisper (64) and another; query counts within one
    // block of 64 queries and across blocks, with a partial block at the end.
    const int heads = 3;
    ThreadPool pool(4);
    const struct {
        int64_t queries, keys;
    } cases[] = { { 20, 20 }, { 70, 70 }, { 140, 33 } };
    for (const int64_t headSize : { 8, 32, 64 }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.queries) + " queries, " + std::to_string(c.keys)
                + " keys, head size " + std::to_string(headSize));
            const int64_t width = heads * headSize;
            const auto q = randomValues(size_t(c.queries * width), 4);
            const auto k = randomValues(size_t(c.keys * width), 5);
            const auto v = randomValues(size_t(c.keys * width), 6);
            std::vector<float> out(size_t(c.queries * width));
            attention(
                q.data(), c.queries, k.data(), v.data(), c.keys, width, heads, headSize, out.data(), pool);
            const auto expected = naiveAttention(q, k, v, c.queries, c.keys, heads, headSize);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-5) << i;
        }
    }
}

TEST(Kernels, ProductsAgreeWithPlainLoopsForEachWeightType)
{
    // Small shapes, and shapes that cross the tiles of rows and outputs the batched product is cut
    // into (with partial tiles at both ends).
    struct Shape {
        int64_t inputs, outputs, rows;
    };
    ThreadPool pool(4);
    for (const Shape shape : { Shape { 96, 40, 7 }, Shape { 64, 300, 300 } }) {
        const auto [inputs, outputs, rows] = shape;
        const auto w = randomValues(size_t(inputs * outputs), 7);
        const auto x = randomValues(size_t(rows * inputs), 8);
        const auto bias = randomValues(size_t(outputs), 9);
        for (const Tensor &t : { f32Tensor(inputs, outputs, w), f16Tensor(inputs, outputs, w) }) {
            SCOPED_TRACE(std::string(typeName(t.type)) + ", " + std::to_string(outputs) + " outputs");
            const float tolerance = t.type == TensorType::F32 ? 1e-4f : 2e-2f;
            std::vector<float> batch(static_cast<size_t>(rows * outputs));
            std::vector<float> single(static_cast<size_t>(outputs));
            linear(t, x.data(), rows, bias.data(), batch.data(), pool);
            matVec(t, x.data(), bias.data(), single.data(), pool);
            for (int64_t r = 0; r < rows; ++r) {
                for (int64_t o = 0; o < outputs; ++o) {
                    double expected = bias[size_t(o)];
                    for (int64_t i = 0; i < inputs; ++i)
                        expected += double(w[size_t(o * inputs + i)]) * x[size_t(r * inputs + i)];
                    ASSERT_NEAR(batch[size_t(r * outputs + o)], expected, tolerance) << r << ", " << o;
                    if (r == 0) {
                        ASSERT_NEAR(single[size_t(o)], expected, tolerance);
                    }
                }
            }
        }
    }
}

TEST(Kernels, SoftmaxRowsSumToOne)
{
    std::vector<float> x { 1.0f, 2.0f, 3.0f, 1000.0f, 1000.0f, -INFINITY };
    softmaxRows(x.data(), 2, 3, 3);
    EXPECT_NEAR(x[0] + x[1] + x[2], 1.0f, 1e-6);
    EXPECT_NEAR(x[2] / x[1], std::exp(1.0f), 1e-4);
    EXPECT_FLOAT_EQ(x[3], 0.5f);
    EXPECT_FLOAT_EQ(x[5], 0.0f);
}

TEST(Kernels, ThreadPoolCoversEveryIndexOnce)
{
    ThreadPool pool(4);
    for (int64_t count : { 1, 5, 1000, 4097 }) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        pool.parallelFor(count, 7, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                hits[size_t(i)]++;
        });
        for (const auto &h : hits)
            ASSERT_EQ(h.load(), 1);
    }
}

TEST(Kernels, VectorisedExponentialIsAccurate)
{
    std::vector<float> x;
    for (float v = -87.0f; v <= 80.0f; v += 0.37f)
        x.push_back(v);
    x.push_back(-200.0f);
    x.push_back(-INFINITY);
    std::vector<float> e = x;
    const float sum = expShifted(e.data(), int64_t(e.size()), 0.0f);
    double expectedSum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = std::exp(double(x[i]));
        expectedSum += expected;
        if (x[i] < -87.5f)
            EXPECT_EQ(e[i], 0.0f) << x[i];
        else
            EXPECT_NEAR(e[i] / expected, 1.0, 1e-6) << x[i];
    }
    EXPECT_NEAR(sum / expectedSum, 1.0, 1e-5);
}

TEST(Kernels, SelfAttentionStepOverHalfPrecisionTokenCache)
{
    // The decoder's token cache in half precision, position by position; head sizes of the vector
    // code (32, 64) and of the plain code (16).
    const int heads = 3;
    const int64_t keys = 21;
    ThreadPool pool(2);
    for (const int64_t headSize : { 16, 32, 64 }) {
        SCOPED_TRACE("head size " + std::to_string(headSize));
        const int64_t width = heads * headSize;
        const auto q = randomValues(size_t(width), 15);
        auto k = randomValues(size_t(keys * width), 16);
        auto v = randomValues(size_t(keys * width), 17);
        std::vector<uint16_t> kHalves(k.size()), vHalves(v.size());
        floatsToHalves(k.data(), kHalves.data(), int64_t(k.size()), pool);
        floatsToHalves(v.data(), vHalves.data(), int64_t(v.size()), pool);
        for (size_t i = 0; i < k.size(); ++i) {
            k[i] = halfToFloat(kHalves[i]);
            v[i] = halfToFloat(vHalves[i]);
        }
        std::vector<float> out(static_cast<size_t>(width));
        std::vector<float> scores;
        selfAttentionStep(
            q.data(), kHalves.data(), vHalves.data(), keys, width, heads, headSize, out.data(), pool, scores);
        const auto expected = naiveAttention(q, k, v, 1, keys, heads, headSize);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-5) << i;
    }
}

TEST(Kernels, CrossAttentionStepOverHalfPrecisionKeysAndValues)
{
    // Key counts below, across and past the vector code's blocks of 32 and 8 keys.
    const int heads = 2;
    ThreadPool pool(3);
    for (const int64_t keys : { 25, 75 }) {
        for (const int64_t headSize : { 6, 16, 64 }) {
            SCOPED_TRACE(std::to_string(keys) + " keys, head size " + std::to_string(headSize));
            const int64_t width = heads * headSize;
            const auto q = randomValues(size_t(width), 10);
            auto k = randomValues(size_t(keys * width), 11);
            auto v = randomValues(size_t(keys * width), 12);
            std::vector<uint16_t> kByChannel(k.size()), vByChannel(v.size());
            transposeToHalves(k.data(), keys, width, kByChannel.data(), pool);
            transposeToHalves(v.data(), keys, width, vByChannel.data(), pool);
            for (int64_t j = 0; j < keys; ++j) {
                for (int64_t c = 0; c < width; ++c) {
                    const size_t i = size_t(j * width + c);
                    ASSERT_EQ(kByChannel[size_t(c * keys + j)], floatToHalf(k[i]));
                    k[i] = halfToFloat(floatToHalf(k[i]));
                    v[i] = halfToFloat(floatToHalf(v[i]));
                }
            }
            std::vector<float> out(static_cast<size_t>(width));
            std::vector<float> scores;
            crossAttentionStep(q.data(), kByChannel.data(), vByChannel.data(), keys, heads, headSize,
                out.data(), pool, scores);
            const auto expected = naiveAttention(q, k, v, 1, keys, heads, headSize);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-5) << i;
        }
    }
}

TEST(Kernels, BlockFormatRowsMultiplyLikeTheirValues)
{
    // Random blocks (any bit pattern is a valid block once the scales are sane): the product of
    // each row with the activations quantised to 8 bits must equal the product of its dequantized
    // values with the dequantized activations, in the vector code and in the plain code; and stay
    // close to the product with the activations themselves. Odd block counts take the tails of
    // the two-block loops, counts past eight the eight-block rounds of the AVX-512 code and their
    // tails. Every vector code this processor has is checked, not only the one in use.
    ThreadPool pool(2);
    std::mt19937 random(14);
    struct Shape {
        int64_t inputs, outputs;
    };
    // The last shape has two tiles of outputs in the batched product.
    for (const auto [inputs, outputs] :
        { Shape { 32, 9 }, Shape { 96, 9 }, Shape { 128, 9 }, Shape { 320, 9 }, Shape { 544, 140 } }) {
        auto x = randomValues(size_t(inputs), 13);
        x[5] = 0.0f;
        for (TensorType type : { TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1 }) {
            SCOPED_TRACE(std::string(typeName(type)) + ", " + std::to_string(inputs) + " inputs");
            Tensor t;
            t.type = type;
            t.nDims = 2;
            t.ne[0] = inputs;
            t.ne[1] = outputs;
            t.byteCount = size_t(outputs * inputs / 32 * blockBytes(type));
            t.data = allocateAligned(t.byteCount);
            for (size_t i = 0; i < t.byteCount; ++i)
                t.data[i] = std::byte(uint8_t(random()));
            for (size_t block = 0; block < t.byteCount; block += size_t(blockBytes(type))) {
                const uint16_t d = floatToHalf(0.01f + float(random() % 100) / 1000.0f);
                std::memcpy(t.data.get() + block, &d, 2);
                if (type == TensorType::Q5_1) {
                    const uint16_t m = floatToHalf(-float(random() % 100) / 100.0f);
                    std::memcpy(t.data.get() + block + 2, &m, 2);
                }
            }
            QuantizedVector q;
            q.quantize(x.data(), inputs);
            std::vector<float> xq(static_cast<size_t>(inputs));
            for (int64_t i = 0; i < inputs; ++i)
                xq[size_t(i)] = float(q.values[size_t(i)]) * q.scales[size_t(i / 32)];

            // The batched product widens the blocks to floats with vector code: value for value
            // what `dequantize` gives, which the identity as its input hands through (row i of
            // the result holds input i of every output).
            const Tensor unit = identity(inputs);
            std::vector<float> widened(size_t(inputs * outputs));
            linear(t, unit.f32(), inputs, nullptr, widened.data(), pool);
            std::vector<float> plain(size_t(inputs * outputs));
            dequantize(type, t.data.get(), inputs * outputs, plain.data());
            for (int64_t o = 0; o < outputs; ++o) {
                for (int64_t i = 0; i < inputs; ++i)
                    ASSERT_EQ(widened[size_t(i * outputs + o)], plain[size_t(o * inputs + i)])
                        << o << ", " << i;
            }

            std::vector<float> y(static_cast<size_t>(outputs));
            matVec(t, x.data(), nullptr, y.data(), pool);
            std::vector<float> values(static_cast<size_t>(inputs));
            for (int64_t o = 0; o < outputs; ++o) {
                dequantize(type, t.row(o), inputs, values.data());
                double exact = 0.0, ofQuantized = 0.0, magnitude = 0.0;
                for (int64_t i = 0; i < inputs; ++i) {
                    exact += double(values[size_t(i)]) * x[size_t(i)];
                    ofQuantized += double(values[size_t(i)]) * xq[size_t(i)];
                    magnitude += std::fabs(double(values[size_t(i)]) * x[size_t(i)]);
                }
                EXPECT_NEAR(y[size_t(o)], ofQuantized, 1e-4) << o;
                EXPECT_NEAR(rowDotQuantizedPlain(t, o, q), ofQuantized, 1e-4) << o;
                for (VectorCode code : availableVectorCodes())
                    EXPECT_NEAR(rowDotQuantized(t, o, q, code), ofQuantized, 1e-4)
                        << o << ", code " << int(code);
                // 8 bits keep about 0.4 % of each block's largest value.
                EXPECT_NEAR(y[size_t(o)], exact, 0.01 * magnitude) << o;
            }
        }
    }
}

TEST(Kernels, ActivationsQuantiseToEightBitsPerBlock)
{
    std::vector<float> x = randomValues(96, 21);
    std::fill(x.begin() + 32, x.begin() + 64, 0.0f); // a silent block
    x[70] = -3.0f; // the largest value of the last block, negative
    QuantizedVector q;
    q.quantize(x.data(), 96);
    ASSERT_EQ(q.values.size(), 96u);
    ASSERT_EQ(q.scales.size(), 3u);
    EXPECT_EQ(q.scales[1], 0.0f);
    EXPECT_FLOAT_EQ(q.scales[2], 3.0f / 127.0f);
    EXPECT_EQ(q.values[70], -127);
    for (size_t b = 0; b < 3; ++b) {
        int sum = 0;
        for (size_t j = 0; j < 32; ++j) {
            const size_t i = 32 * b + j;
            sum += q.values[i];
            EXPECT_LE(std::fabs(float(q.values[i]) * q.scales[b] - x[i]), q.scales[b] * 0.5f + 1e-7f) << i;
        }
        EXPECT_FLOAT_EQ(q.sums[b], q.scales[b] * float(sum));
    }
}

TEST(Kernels, ThreadPoolSurvivesLateWorkersBetweenLoops)
{
    // More threads than cores, and loops whose sizes alternate: a worker that the system wakes
    // late for one loop must never run a range of it after the next loop has begun.
    ThreadPool pool(int(std::thread::hardware_concurrency()) * 2);
    int64_t total = 0;
    for (int round = 0; round < 20000; ++round) {
        const int64_t count = round % 2 == 0 ? 3 : 700;
        std::vector<int> hits(static_cast<size_t>(count), 0);
        pool.parallelFor(count, 1, [&hits](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                hits[size_t(i)]++;
        });
        for (int h : hits)
            total += h;
    }
    EXPECT_EQ(total, 10000 * (3 + 700));
}
