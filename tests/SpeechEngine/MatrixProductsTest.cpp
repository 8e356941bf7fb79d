#include "SpeechEngine/MatrixProducts.h"

#include "KernelInputs.h"

#include <gtest/gtest.h>

using namespace speechengine;

TEST(MatrixProducts, ProductsAgreeWithPlainLoopsForEachWeightType)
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
