/*
 * Checks the batched and single-query attention functions against a slow reference written as
 * plain loops in double precision. Each test draws seeded random queries, keys and values, runs
 * one library function on a thread pool and compares its output with naiveAttention, element by
 * element, within 1e-5. The two step tests first convert keys and values to half precision and
 * then give the reference the same rounded numbers, so only the attention arithmetic is compared.
 */
#include "SpeechEngine/Attention.h"
#include "SpeechEngine/HalfPrecision.h"
#include "SpeechEngine/Tensor.h"

#include "KernelInputs.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace speechengine;

namespace {

// Straightforward attention, one head after the other.
std::vector<float> naiveAttention(const std::vector<float> &q, const std::vector<float> &k,
    const std::vector<float> &v, int64_t queries, int64_t keys, int heads, int64_t headSize)
{
    // Heads lie side by side in a row of width floats, so element c of head h in row i sits at i *
    // width + h * headSize + c. With 3 heads of size 8, row 2, head 1, element 3 is 48 + 8 + 3 =
    // 59.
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
            // Subtracting the largest score leaves the softmax unchanged, as the common factor
            // cancels in the division, but makes the biggest term exp(0) = 1. For finite scores no
            // term overflows and the sum is at least 1.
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

TEST(Attention, ManyQueriesMatchStraightforwardCode)
{
    // Head sizes of the test models (32), of Whisper (64) and another; query counts within one
    // block of 64 queries and across blocks, with a partial block at the end.
    const int heads = 3;
    ThreadPool pool(4);
    // With blocks of 64, 70 queries split into 64 + 6 and 140 into 64 + 64 + 12. The last case has
    // unequal counts, so mixing up queries and keys would show.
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

TEST(Attention, SelfAttentionStepOverHalfPrecisionTokenCache)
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
        // Storing a value between 0.5 and 1 as a half can shift it by up to 2^-12, about 2.4e-4,
        // far more than the 1e-5 allowed below. Reading the halves back into k and v keeps that
        // rounding out of the comparison.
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

TEST(Attention, CrossAttentionStepOverHalfPrecisionKeysAndValues)
{
    // Key counts below, across and past the vector code's blocks of 32 and 8 keys.
    const int heads = 2;
    ThreadPool pool(3);
    // 75 keys make two blocks of 32, one of 8 and 3 left over; 25 make three blocks of 8 and 1
    // left over.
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
                    // k and v are ordered by key, the halves by channel: with 25 keys and width
                    // 12, channel 3 of key 2 moves from 2 * 12 + 3 = 27 to 3 * 25 + 2 = 77. The
                    // check runs before k[i] is overwritten, so it sees the value that was
                    // converted.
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
