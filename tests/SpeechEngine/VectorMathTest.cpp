#include "SpeechEngine/VectorMath.h"
#include "SpeechEngine/MatrixProducts.h"

#include "KernelInputs.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace speechengine;

TEST(VectorMath, LayerNormMatchesTheDefinition)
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

TEST(VectorMath, GeluIsTheExactForm)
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

TEST(VectorMath, SoftmaxRowsSumToOne)
{
    std::vector<float> x { 1.0f, 2.0f, 3.0f, 1000.0f, 1000.0f, -INFINITY };
    softmaxRows(x.data(), 2, 3, 3);
    EXPECT_NEAR(x[0] + x[1] + x[2], 1.0f, 1e-6);
    EXPECT_NEAR(x[2] / x[1], std::exp(1.0f), 1e-4);
    EXPECT_FLOAT_EQ(x[3], 0.5f);
    EXPECT_FLOAT_EQ(x[5], 0.0f);
}

TEST(VectorMath, VectorisedExponentialIsAccurate)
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
