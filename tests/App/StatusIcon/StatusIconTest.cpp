#include "App/MenuBarStatusController.h"
#include "App/MenuBarStatusIconRenderer.h"
#include "TestSupport.h"

#include <QDir>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Icons are pictures; no display is needed to draw them.
const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

QImage render(
    const MenuBarStatus &status, int frame, int size = 18, qreal scale = 1.0, QColor glyph = Qt::black)
{
    return MenuBarStatusIconRenderer::makeImage(status, frame, QSize(size, size), scale, glyph)
        .convertToFormat(QImage::Format_ARGB32);
}

// Largest difference of any channel between two images of the same size; -1 when the sizes differ.
int maxDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    }
    return worst;
}

struct ReferenceCase {
    const char *name;
    MenuBarStatus status;
    int frame;
    int size;
    qreal scale;
    QColor glyph;
};

class StatusIconReference : public ::testing::TestWithParam<ReferenceCase> { };

} // namespace

TEST_P(StatusIconReference, MatchesTheCheckedInImage)
{
    const ReferenceCase &c = GetParam();
    const QImage actual = render(c.status, c.frame, c.size, c.scale, c.glyph);
    const QString file = QStringLiteral("StatusIcon/%1.png").arg(QLatin1String(c.name));
    const QImage expected = QImage(testDataPath(file)).convertToFormat(QImage::Format_ARGB32);
    const int difference = maxDifference(actual, expected);
    if (difference < 0 || difference > 2) {
        const QString written
            = QDir::temp().filePath(QStringLiteral("dictane-%1.png").arg(QLatin1String(c.name)));
        actual.save(written);
        FAIL() << "differs from tests/Data/" << file.toStdString() << " by " << difference
               << "; the drawn icon is in " << written.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, StatusIconReference,
    ::testing::Values(ReferenceCase { "idle", MenuBarStatus::idle(), 0, 18, 1.0, Qt::black },
        ReferenceCase { "recording-textImprover-2", MenuBarStatus::recording(WorkflowType::textImprover), 2,
            18, 2.0, Qt::black },
        ReferenceCase { "processing-translate-0", MenuBarStatus::processing(WorkflowType::translate), 0, 18,
            2.0, Qt::black },
        ReferenceCase { "processing-summarize-3", MenuBarStatus::processing(WorkflowType::summarize), 3, 18,
            2.0, Qt::black },
        ReferenceCase { "success", MenuBarStatus::success(WorkflowType::emojiText), 0, 18, 2.0, Qt::black },
        ReferenceCase { "error", MenuBarStatus::error(std::nullopt), 0, 18, 2.0, Qt::black },
        ReferenceCase { "recording-transcription-1-light",
            MenuBarStatus::recording(WorkflowType::transcription), 1, 22, 1.0, Qt::white }),
    [](const auto &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(StatusIconRenderer, BaseIconPulsesWithTheFrame)
{
    // Pixel (6, 6) lies inside the base disc and clear of the badge and its ring.
    struct Case {
        MenuBarStatus status;
        int frame;
        double opacity;
    };
    const Case cases[] = {
        { MenuBarStatus::idle(), 0, 1.0 },
        { MenuBarStatus::success(std::nullopt), 2, 1.0 },
        { MenuBarStatus::error(WorkflowType::translate), 3, 1.0 },
        { MenuBarStatus::recording(WorkflowType::emojiText), 0, 1.0 },
        { MenuBarStatus::recording(WorkflowType::emojiText), 1, 0.7 },
        { MenuBarStatus::recording(WorkflowType::emojiText), 2, 0.5 },
        { MenuBarStatus::recording(WorkflowType::emojiText), 3, 0.7 },
        { MenuBarStatus::processing(WorkflowType::dampfAblassen), 0, 0.85 },
        { MenuBarStatus::processing(WorkflowType::dampfAblassen), 1, 0.65 },
        { MenuBarStatus::processing(WorkflowType::dampfAblassen), 2, 0.5 },
        { MenuBarStatus::processing(WorkflowType::dampfAblassen), 7, 0.65 },
    };
    for (const Case &c : cases) {
        const int alpha = qAlpha(render(c.status, c.frame).pixel(6, 6));
        EXPECT_NEAR(alpha, c.opacity * 255, 1.5) << "frame " << c.frame << " kind " << int(c.status.kind());
    }
}

TEST(StatusIconRenderer, FramesRepeatEveryFourAndDiffer)
{
    const auto status = MenuBarStatus::processing(WorkflowType::textImprover);
    EXPECT_EQ(maxDifference(render(status, 5, 18, 2.0), render(status, 1, 18, 2.0)), 0);
    for (int frame = 1; frame < 4; ++frame)
        EXPECT_GT(maxDifference(render(status, frame, 18, 2.0), render(status, frame - 1, 18, 2.0)), 20)
            << frame;
    // The workflow shows in the badge.
    EXPECT_GT(maxDifference(render(MenuBarStatus::recording(WorkflowType::translate), 0, 18, 2.0),
                  render(MenuBarStatus::recording(WorkflowType::summarize), 0, 18, 2.0)),
        100);
}

TEST(StatusIconRenderer, DrawsAtTheTraysPixelsInOneColour)
{
    const QImage image = MenuBarStatusIconRenderer::makeImage(
        MenuBarStatus::recording(WorkflowType::transcription), 0, QSize(24, 24), 1.5, QColor(250, 250, 250));
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 1.5);
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb pixel = plain.pixel(x, y);
            if (qAlpha(pixel) == 255) {
                ++opaque;
                EXPECT_EQ(QColor(pixel), QColor(250, 250, 250));
            }
        }
    }
    EXPECT_GT(opaque, 20);
    // The picture scales with the tray: a larger tray gets the same picture, not a smaller one.
    const QImage small = render(MenuBarStatus::idle(), 0, 18);
    const QImage large = render(MenuBarStatus::idle(), 0, 36);
    EXPECT_EQ(qAlpha(small.pixel(9, 9)), 255);
    EXPECT_EQ(qAlpha(large.pixel(18, 18)), 255);
    EXPECT_EQ(qAlpha(large.pixel(6, 18)), 0);
}

TEST(MenuBarStatusController, TooltipsUseTheFixedWorkflowNames)
{
    const std::pair<MenuBarStatus, const char *> cases[] = {
        { MenuBarStatus::idle(), "Dictane ist bereit" },
        { MenuBarStatus::recording(WorkflowType::textImprover), "Dictane+: Aufnahme läuft" },
        { MenuBarStatus::processing(WorkflowType::translate), "Dictane Übersetzen: Verarbeitung läuft" },
        { MenuBarStatus::processing(WorkflowType::localTranscription), "Dictane Lokal: Verarbeitung läuft" },
        { MenuBarStatus::success(WorkflowType::dampfAblassen), "Dictane $%&!: Fertig" },
        { MenuBarStatus::success(std::nullopt), "Dictane: Fertig" },
        { MenuBarStatus::error(WorkflowType::emojiText), "Dictane :): Fehler" },
        { MenuBarStatus::error(std::nullopt), "Dictane: Fehler" },
        { MenuBarStatus::recording(WorkflowType::summarize), "Dictane TL;DR: Aufnahme läuft" },
    };
    for (const auto &[status, tooltip] : cases)
        EXPECT_EQ(MenuBarStatusController::tooltip(status), QString::fromUtf8(tooltip));
}

TEST(MenuBarStatusController, AnimatesRecordingAndProcessingOnly)
{
    QSystemTrayIcon tray;
    MenuBarStatusController controller;
    controller.attach(&tray);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Dictane ist bereit"));
    EXPECT_FALSE(controller.animationInterval());
    EXPECT_EQ(
        maxDifference(tray.icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32),
            render(MenuBarStatus::idle(), 0, 18, 1.0, MenuBarStatusController::glyphColor())),
        0);

    controller.update(MenuBarStatus::recording(WorkflowType::textImprover));
    EXPECT_EQ(controller.animationInterval(), std::optional(120ms));
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Dictane+: Aufnahme läuft"));
    ASSERT_TRUE(waitUntil([&] { return controller.animationFrame() == 3; }));
    // The tray shows the frame the controller is at.
    const QImage shown = tray.icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32);
    const int frame = controller.animationFrame();
    EXPECT_EQ(maxDifference(shown,
                  render(MenuBarStatus::recording(WorkflowType::textImprover), frame, 18, 1.0,
                      MenuBarStatusController::glyphColor())),
        0);

    controller.update(MenuBarStatus::processing(WorkflowType::textImprover));
    EXPECT_EQ(controller.animationFrame(), 0);
    EXPECT_EQ(controller.animationInterval(), std::optional(180ms));

    for (const MenuBarStatus &still :
        { MenuBarStatus::success(std::nullopt), MenuBarStatus::error(std::nullopt), MenuBarStatus::idle() }) {
        controller.update(MenuBarStatus::processing(WorkflowType::translate));
        controller.update(still);
        EXPECT_FALSE(controller.animationInterval());
        EXPECT_EQ(controller.animationFrame(), 0);
    }
}

TEST(MenuBarStatusController, OutlivesItsTrayIcon)
{
    MenuBarStatusController controller;
    {
        QSystemTrayIcon tray;
        controller.attach(&tray);
    }
    controller.update(MenuBarStatus::recording(WorkflowType::transcription));
    EXPECT_TRUE(waitUntil([&] { return controller.animationFrame() == 1; }));
}
