#include "SpeechEngine/WeightFormats.h"
#include "SpeechEngine/MatrixProducts.h"

#include "KernelInputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace speechengine;

TEST(WeightFormats, BlockFormatRowsMultiplyLikeTheirValues)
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

TEST(WeightFormats, ActivationsQuantiseToEightBitsPerBlock)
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
