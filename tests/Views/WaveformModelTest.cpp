/*
 * Checks the model behind a row of waveform bars by driving it by hand: a level is set, tick moves
 * the row on by one, and the levels, phase and row data are read back. Where the exact level
 * matters, the random source is replaced by a function with a known result. No event loop runs, so
 * the model's timer adds no ticks of its own.
 */
#include "Views/WaveformModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Style = WaveformModel::Style;

// The draw is what the random source returns, and expected is the newest level after the second
// tick.
struct TickCase {
    const char *name;
    Style style;
    float audioLevel;
    double draw;
    double expected;
};

class WaveformTick : public ::testing::TestWithParam<TickCase> { };

TEST_P(WaveformTick, DropsTheOldestAndAppendsTheClampedNewLevel)
{
    const TickCase &c = GetParam();
    WaveformModel model;
    model.setStyle(c.style);
    const auto &shape = WaveformModel::shape(c.style);
    double askedLow = 0;
    double askedHigh = 0;
    // Set before the first tick, so that both ticks use the fixed draw. It also notes the range
    // asked for, which must be the jitter on both sides of zero.
    model.setRandomSource([&](double low, double high) {
        askedLow = low;
        askedHigh = high;
        return c.draw;
    });
    // A marker in the second place shows that exactly the oldest level goes.
    model.setAudioLevel(0.5f);
    model.tick();
    const QList<double> before = model.levels();
    model.setAudioLevel(c.audioLevel);
    model.tick();

    ASSERT_EQ(model.levels().size(), shape.barCount);
    EXPECT_EQ(model.levels().mid(0, shape.barCount - 1), before.mid(1));
    // A new level is the audio level plus the draw plus the wobble, kept between the resting level
    // and 1. Popover at 0.5 gives 0.5 + 0.01 + sin(0.30) × 0.03 ≈ 0.5189. The tolerance allows for
    // float input such as 0.4f, which is not exactly 0.4.
    EXPECT_NEAR(model.levels().last(), c.expected, 1e-6);
    EXPECT_DOUBLE_EQ(askedLow, -shape.jitter);
    EXPECT_DOUBLE_EQ(askedHigh, shape.jitter);
    EXPECT_NEAR(model.phase(), 2 * shape.phaseStep, 1e-12);
}

// The second tick's wobble is sin(2 × step) × amplitude.
INSTANTIATE_TEST_SUITE_P(Levels, WaveformTick,
    ::testing::Values(TickCase { "popoverSilenceClampsToRest", Style::popover, 0, -0.06, 0.03 },
        TickCase { "popoverFullLevelClampsToOne", Style::popover, 1, 0.06, 1.0 },
        TickCase { "popoverMidLevel", Style::popover, 0.5f, 0.01, 0.51 + std::sin(0.30) * 0.03 },
        TickCase { "overlaySilenceClampsToRest", Style::overlay, 0, -0.08, 0.05 },
        TickCase { "overlayFullLevelClampsToOne", Style::overlay, 1, 0.08, 1.0 },
        TickCase { "overlayMidLevel", Style::overlay, 0.4f, -0.02, 0.38 + std::sin(0.36) * 0.04 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WaveformModel, StartsAtRestWithTheStylesBarCount)
{
    WaveformModel model;
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_EQ(model.levels(), QList<double>(40, 0.03));
    model.setStyle(Style::overlay);
    EXPECT_EQ(model.rowCount(), 48);
    EXPECT_EQ(model.levels(), QList<double>(48, 0.05));
}

struct BarCase {
    Style style;
    double level;
    double height;
    double opacity;
};

TEST(WaveformModel, BarsGrowWithTheLevelAndNeverVanish)
{
    // The height is the level times the full height, with a floor: 0.03 × 40 = 1.2 is raised to 2,
    // while 0.12 × 72 = 8.64 stays. The opacity is 0.25 + 0.75 × level for the popover and 0.35 +
    // 0.65 × level for the overlay.
    const BarCase cases[] = {
        { Style::popover, 0.03, 2, 0.2725 },
        { Style::popover, 0.5, 20, 0.625 },
        { Style::popover, 1, 40, 1 },
        { Style::overlay, 0.05, 4, 0.3825 },
        { Style::overlay, 0.12, 8.64, 0.428 },
        { Style::overlay, 1, 72, 1 },
    };
    for (const BarCase &c : cases) {
        WaveformModel model;
        model.setStyle(c.style);
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(model.barHeight(c.level), c.height, 1e-9);
        EXPECT_NEAR(model.barOpacity(c.level), c.opacity, 1e-9);
    }
}

TEST(WaveformModel, OverlayGradientRunsFromTealToBlue)
{
    WaveformModel model;
    model.setStyle(Style::overlay);
    auto colorAt = [&](int row) { return model.data(model.index(row), WaveformModel::colorRole).value<QColor>(); };
    EXPECT_EQ(colorAt(0), WaveformModel::overlayTeal());
    EXPECT_EQ(colorAt(47), WaveformModel::overlayBlue());
    // Row 47 of 95 is the exact middle, 47 / 94 = 0.5; an even count such as 48 has no such row.
    const QColor middle = WaveformModel::gradientColor(47, 95);
    EXPECT_NEAR(middle.redF(), 0.086 + 0.212 * 0.5, 1e-3);
    EXPECT_NEAR(middle.greenF(), 0.718 - 0.165 * 0.5, 1e-3);
    EXPECT_NEAR(middle.blueF(), 0.682 + 0.283 * 0.5, 1e-3);
}

TEST(WaveformModel, RunsOneTimerAndKeepsTheLevelsWhenStopped)
{
    WaveformModel model;
    QSignalSpy runningChanges(&model, &WaveformModel::runningChanged);
    model.setRunning(true);
    // The second call changes nothing, so it must not signal again.
    model.setRunning(true);
    EXPECT_TRUE(model.running());
    EXPECT_EQ(runningChanges.size(), 1);

    model.setRandomSource([](double, double high) { return high; });
    model.setAudioLevel(0.7f);
    model.tick();
    const QList<double> levels = model.levels();
    model.setRunning(false);
    EXPECT_FALSE(model.running());
    EXPECT_EQ(model.levels(), levels);
}

TEST(WaveformModel, ResetReturnsToTheRestingRowAndTheWobblesStart)
{
    WaveformModel model;
    model.setStyle(Style::overlay);
    model.setAudioLevel(0.9f);
    model.tick();
    model.tick();
    // Made after the ticks, so that only the signal from reset is counted: one for the whole row,
    // not one for each bar.
    QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
    model.reset();
    EXPECT_EQ(model.levels(), QList<double>(48, 0.05));
    EXPECT_EQ(model.phase(), 0);
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(model.data(model.index(47), WaveformModel::heightRole).toDouble(), 4);
}

} // namespace
