/*
 * Builds reproducible random inputs and small two-dimensional weight tensors for the kernel tests;
 * the f16 and identity builders both go through f32Tensor.
 */
#include "KernelInputs.h"

#include <cstring>
#include <random>

using namespace speechengine;

std::vector<float> randomValues(size_t n, unsigned seed, float scale)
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
    // The size comes from values, not from the shape, so values must hold inputs * outputs floats.
    t.byteCount = values.size() * 4;
    t.data = allocateAligned(t.byteCount);
    std::memcpy(t.data.get(), values.data(), t.byteCount);
    return t;
}

Tensor f16Tensor(int64_t inputs, int64_t outputs, const std::vector<float> &values)
{
    Tensor t = f32Tensor(inputs, outputs, values);
    // The shape set by f32Tensor stays; type, size and buffer are replaced, at two bytes a value.
    t.type = TensorType::F16;
    t.byteCount = values.size() * 2;
    t.data = allocateAligned(t.byteCount);
    auto *halves = reinterpret_cast<uint16_t *>(t.data.get());
    for (size_t i = 0; i < values.size(); ++i)
        halves[i] = floatToHalf(values[i]);
    return t;
}

Tensor identity(int64_t n)
{
    std::vector<float> values(size_t(n * n), 0.0f);
    // For n = 3 the ones land at 0, 4 and 8.
    for (int64_t i = 0; i < n; ++i)
        values[size_t(i * n + i)] = 1.0f;
    return f32Tensor(n, n, values);
}
