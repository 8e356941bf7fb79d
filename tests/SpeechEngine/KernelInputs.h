#pragma once

#include "SpeechEngine/Tensor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// `n` values drawn evenly from [-scale, scale], the same for the same seed.
std::vector<float> randomValues(size_t n, unsigned seed, float scale = 1.0f);

/// A weight of `outputs` rows of `inputs` values, stored as f32 or f16.
speechengine::Tensor f32Tensor(int64_t inputs, int64_t outputs, const std::vector<float> &values);
speechengine::Tensor f16Tensor(int64_t inputs, int64_t outputs, const std::vector<float> &values);

/// The identity of n x n as f32 weights: `linear` with it hands the inputs through unchanged (a
/// product with ones and zeros is exact), so what it adds shows on its own.
speechengine::Tensor identity(int64_t n);
