#include "SpeechEngine/MelSpectrogram.h"
#include "SpeechEngine/SpeechEngine.h"
#include "TestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace speechengine;

namespace {

std::vector<float> filtersFromHeader(int &bins)
{
    const auto bytes = readBytes(whisperHeaderPath());
    int32_t rows, columns;
    std::memcpy(&rows, bytes.data() + 48, 4);
    std::memcpy(&columns, bytes.data() + 52, 4);
    bins = rows;
    std::vector<float> filters(size_t(rows * columns));
    std::memcpy(filters.data(), bytes.data() + 56, filters.size() * 4);
    return filters;
}

} // namespace

TEST(MelSpectrogram, PureToneMatchesAnIndependentComputation)
{
    int bins = 0;
    const std::vector<float> filters = filtersFromHeader(bins);
    ASSERT_EQ(bins, 80);
    const std::vector<float> samples = sine(440.0f, 1.0);
    const MelSpectrogram mel = computeMelSpectrogram(samples, filters, bins);
    EXPECT_EQ(mel.frames, 100);
    ASSERT_EQ(mel.values.size(), size_t((100 + 3000) * bins));

    // The textbook recipe in double precision: reflect-pad by 200, periodic Hann, DFT, power,
    // filter bank, log10. Frames 0..119 cover the tone and the start of the silence after it.
    const int frames = 120;
    auto sampleAt = [&](int64_t i) -> double {
        if (i < 0)
            i = -i;
        return i < int64_t(samples.size()) ? samples[size_t(i)] : 0.0;
    };
    std::vector<double> logMel(size_t(frames * bins));
    double largest = -1e30;
    for (int t = 0; t < frames; ++t) {
        std::vector<double> power(201);
        for (int k = 0; k <= 200; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < 400; ++n) {
                const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 400);
                const double x = w * sampleAt(int64_t(t) * 160 + n - 200);
                re += x * std::cos(2 * std::numbers::pi * k * n / 400);
                im -= x * std::sin(2 * std::numbers::pi * k * n / 400);
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int m = 0; m < bins; ++m) {
            double sum = 0;
            for (int k = 0; k <= 200; ++k)
                sum += filters[size_t(m * 201 + k)] * power[size_t(k)];
            logMel[size_t(t * bins + m)] = std::log10(std::max(sum, 1e-10));
            largest = std::max(largest, logMel[size_t(t * bins + m)]);
        }
    }
    for (int t = 0; t < frames; ++t) {
        for (int m = 0; m < bins; ++m) {
            const double expected = (std::max(logMel[size_t(t * bins + m)], largest - 8.0) + 4.0) / 4.0;
            ASSERT_NEAR(mel.frame(t)[m], expected, 2e-3) << "frame " << t << " bin " << m;
        }
    }
    // Deep in the silence every value sits at the floor.
    EXPECT_NEAR(mel.frame(2000)[10], (largest - 8.0 + 4.0) / 4.0, 1e-4);
}

TEST(MelSpectrogram, FftMatchesTheDiscreteFourierTransform)
{
    // Single bins, a constant, noise and an impulse at the end: each factor of the mixed radix
    // and each twiddle shows in one of them.
    std::vector<std::pair<const char *, std::vector<float>>> frames;
    const auto make = [](auto value) {
        std::vector<float> f(400);
        for (int n = 0; n < 400; ++n)
            f[size_t(n)] = float(value(n));
        return f;
    };
    frames.emplace_back("bin 1", make([](int n) { return std::cos(2 * std::numbers::pi * n / 400); }));
    frames.emplace_back("bin 37", make([](int n) { return std::sin(2 * std::numbers::pi * 37 * n / 400); }));
    frames.emplace_back("constant", make([](int) { return 0.25; }));
    frames.emplace_back("impulse", make([](int n) { return n == 399 ? 1.0 : 0.0; }));
    uint32_t state = 5;
    frames.emplace_back("noise", make([&](int) {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) - 0.5;
    }));
    for (const auto &[name, frame] : frames) {
        SCOPED_TRACE(name);
        std::vector<float> power(201);
        powerSpectrum(frame.data(), power.data());
        double total = 0;
        std::vector<double> expected(201);
        for (int k = 0; k <= 200; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < 400; ++n) {
                re += frame[size_t(n)] * std::cos(2 * std::numbers::pi * double((k * n) % 400) / 400);
                im -= frame[size_t(n)] * std::sin(2 * std::numbers::pi * double((k * n) % 400) / 400);
            }
            expected[size_t(k)] = re * re + im * im;
            total += expected[size_t(k)];
        }
        for (int k = 0; k <= 200; ++k)
            ASSERT_NEAR(power[size_t(k)], expected[size_t(k)], 1e-5 * total + 1e-6) << "bin " << k;
    }
}

TEST(MelSpectrogram, ThreadsGiveTheSameValues)
{
    int bins = 0;
    const std::vector<float> filters = filtersFromHeader(bins);
    const std::vector<float> samples = sine(300.0f, 3.3);
    ThreadPool pool(3);
    EXPECT_EQ(computeMelSpectrogram(samples, filters, bins, &pool).values,
        computeMelSpectrogram(samples, filters, bins).values);
}

TEST(MelSpectrogram, EmptyInputGivesOnlyTheSilentWindow)
{
    int bins = 0;
    const std::vector<float> filters = filtersFromHeader(bins);
    const MelSpectrogram mel = computeMelSpectrogram({}, filters, bins);
    EXPECT_EQ(mel.frames, 0);
    EXPECT_EQ(mel.values.size(), size_t(3000 * bins));
    for (float v : mel.values)
        ASSERT_TRUE(std::isfinite(v));
}
