/*
 * Draws tray icons in memory and checks them pixel by pixel, then drives a controller that is
 * attached to a QSystemTrayIcon. render() brings each picture to one pixel format and
 * maxDifference() reduces two pictures to a single number, which both the comparisons with stored
 * images and the comparisons between frames or states rely on. Other tests probe single pixels at
 * fixed places, so they depend on the icon's geometry. The controller tests compare what the tray
 * holds with a fresh drawing, and need waitUntil() for the animation to move on.
 */
#include "App/MenuBarStatusController.h"
#include "App/MenuBarStatusIconRenderer.h"
#include "TestSupport.h"

#include <QDir>
#include <QSet>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Icons are pictures; no display is needed to draw them.
const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

using Tone = MenuBarStatusIconRenderer::PanelTone;

// The size is in points and is multiplied by the scale: 18 at 2.0 gives 36 pixels a side. ARGB32
// is not premultiplied, so colour channels can be read without regard to the alpha beside them.
QImage render(
    const MenuBarStatus &status, int frame, int size = 18, qreal scale = 1.0, Tone panel = Tone::unknown)
{
    return MenuBarStatusIconRenderer::makeImage(status, frame, QSize(size, size), scale, panel)
        .convertToFormat(QImage::Format_ARGB32);
}

// Largest difference of any channel between two images of the same size; -1 when the sizes differ.
int maxDifference(const QImage &a, const QImage &b)
{
    // QImage::size() counts pixels and ignores the device pixel ratio, so a drawing at scale 2.0
    // compares with a plain 36 pixel PNG. An image that failed to load has size 0 x 0 and ends
    // here.
    if (a.size() != b.size())
        return -1;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Channels are not added up: a pixel that is off by 2 in red and by 5 in alpha counts
            // as 5.
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    }
    return worst;
}

// The name is both the stem of the PNG under StatusIcon and, with its hyphens replaced, the name
// of the test, so it must be unique in the list.
struct ReferenceCase {
    const char *name;
    MenuBarStatus status;
    int frame;
    int size;
    qreal scale;
    Tone panel;
};

class StatusIconReference : public ::testing::TestWithParam<ReferenceCase> { };

} // namespace

TEST_P(StatusIconReference, MatchesTheCheckedInImage)
{
    const ReferenceCase &c = GetParam();
    const QImage actual = render(c.status, c.frame, c.size, c.scale, c.panel);
    const QString file = QStringLiteral("StatusIcon/%1.png").arg(QLatin1String(c.name));
    const QImage expected = QImage(testDataPath(file)).convertToFormat(QImage::Format_ARGB32);
    const int difference = maxDifference(actual, expected);
    // A deviation of up to 2 steps out of 255 passes. The -1 for a missing reference or one of
    // another size needs its own check, since it is below the limit.
    if (difference < 0 || difference > 2) {
        const QString written
            = QDir::temp().filePath(QStringLiteral("dictane-%1.png").arg(QLatin1String(c.name)));
        // This has to come before FAIL(), which returns from the test at once.
        actual.save(written);
        FAIL() << "differs from tests/Data/" << file.toStdString() << " by " << difference
               << "; the drawn icon is in " << written.toStdString();
    }
}

// A new case needs its PNG in pixels, not points: 36 x 36 for 18 at 2.0, and 22 x 22 for the last
// case.
INSTANTIATE_TEST_SUITE_P(Frames, StatusIconReference,
    ::testing::Values(ReferenceCase { "idle", MenuBarStatus::idle(), 0, 18, 1.0, Tone::unknown },
        ReferenceCase { "recording-textImprover-2", MenuBarStatus::recording(WorkflowType::textImprover), 2,
            18, 2.0, Tone::unknown },
        ReferenceCase { "processing-translate-0", MenuBarStatus::processing(WorkflowType::translate), 0, 18,
            2.0, Tone::unknown },
        ReferenceCase { "processing-summarize-3", MenuBarStatus::processing(WorkflowType::summarize), 3, 18,
            2.0, Tone::dark },
        ReferenceCase {
            "success", MenuBarStatus::success(WorkflowType::emojiText), 0, 18, 2.0, Tone::unknown },
        ReferenceCase { "error", MenuBarStatus::error(std::nullopt), 0, 18, 2.0, Tone::unknown },
        ReferenceCase { "recording-transcription-1-light",
            MenuBarStatus::recording(WorkflowType::transcription), 1, 22, 1.0, Tone::light }),
    [](const auto &info) {
        // GoogleTest takes only letters, digits and underscores in these names, so
        // "recording-textImprover-2" becomes "recording_textImprover_2".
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
        // Runs from 0 to 1 and is multiplied by 255 for the comparison with the pixel's alpha.
        double opacity;
    };
    // Recording goes 1.0, 0.7, 0.5, 0.7 and starts over. Frame 7 of processing stands for frame 3,
    // as 7 modulo 4 is 3. The still states are given frames other than 0 to show that the frame
    // has no effect on them.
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
        // An opacity of 0.7 means 178.5, so alpha values from 177 to 180 pass.
        const int alpha = qAlpha(render(c.status, c.frame).pixel(6, 6));
        EXPECT_NEAR(alpha, c.opacity * 255, 1.5) << "frame " << c.frame << " kind " << int(c.status.kind());
    }
}

TEST(StatusIconRenderer, FramesRepeatEveryFourAndDiffer)
{
    const auto status = MenuBarStatus::processing(WorkflowType::textImprover);
    // Frame 5 is frame 1 of the second round, so not one channel may differ.
    EXPECT_EQ(maxDifference(render(status, 5, 18, 2.0), render(status, 1, 18, 2.0)), 0);
    // Neighbouring frames are compared because 1 and 3 share the same base opacity. The step from
    // 0.65 to 0.5 alone changes the alpha by about 38, well above the limit of 20.
    for (int frame = 1; frame < 4; ++frame)
        EXPECT_GT(maxDifference(render(status, frame, 18, 2.0), render(status, frame - 1, 18, 2.0)), 20)
            << frame;
    // The workflow shows in the badge.
    EXPECT_GT(maxDifference(render(MenuBarStatus::recording(WorkflowType::translate), 0, 18, 2.0),
                  render(MenuBarStatus::recording(WorkflowType::summarize), 0, 18, 2.0)),
        100);
}

TEST(StatusIconRenderer, StaysSquareAndSharpInTheTraysSlot)
{
    const QImage image = MenuBarStatusIconRenderer::makeImage(
        MenuBarStatus::idle(), 0, QSize(24, 24), 1.5, MenuBarStatusIconRenderer::PanelTone::dark);
    // 24 points at 1.5 make 36 pixels, and the image has to carry the ratio so that it is still
    // shown 24 points wide.
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 1.5);

    // A slot of 22 x 30 gets a round mark in its middle, not an oval: the disc spans as many
    // pixels across as down, and the slot's extra height stays clear above and below.
    const QImage slot = render(MenuBarStatus::idle(), 0, 22).copy();
    // The mark is 22 pixels high in a slot of 30, which leaves 4 clear rows at each end: 0 to 3
    // and 26 to 29. Rows 2 and 27 are probed below.
    const QImage tall = MenuBarStatusIconRenderer::makeImage(MenuBarStatus::idle(), 0, QSize(22, 30), 1.0)
                            .convertToFormat(QImage::Format_ARGB32);
    // Counts the pixels that are more than half opaque along the middle row or the middle column,
    // which gives the disc's width or height without its soft edge.
    const auto extent = [](const QImage &icon, bool across) {
        int count = 0;
        const int length = across ? icon.width() : icon.height();
        for (int i = 0; i < length; ++i) {
            const QRgb pixel = across ? icon.pixel(i, icon.height() / 2) : icon.pixel(icon.width() / 2, i);
            count += qAlpha(pixel) > 128;
        }
        return count;
    };
    EXPECT_EQ(extent(tall, true), extent(tall, false));
    EXPECT_EQ(extent(tall, true), extent(slot, true));
    EXPECT_EQ(qAlpha(tall.pixel(11, 2)), 0);
    EXPECT_EQ(qAlpha(tall.pixel(11, 27)), 0);

    // A larger tray gets the same picture, larger.
    const QImage small = render(MenuBarStatus::idle(), 0, 18);
    const QImage large = render(MenuBarStatus::idle(), 0, 36);
    // Pixel (3, 9) of 18 and pixel (6, 18) of 36 are the same spot of the picture, so both must be
    // solid.
    EXPECT_EQ(qAlpha(small.pixel(3, 9)), 255);
    EXPECT_EQ(qAlpha(large.pixel(6, 18)), 255);
    EXPECT_EQ(qAlpha(large.pixel(1, 1)), 0);
}

TEST(StatusIconRenderer, BadgesTellTheStateApartByColourAndStandClearOfTheMark)
{
    const MenuBarStatus states[] = { MenuBarStatus::recording(WorkflowType::transcription),
        MenuBarStatus::processing(WorkflowType::summarize), MenuBarStatus::success(std::nullopt),
        MenuBarStatus::error(WorkflowType::translate) };
    QList<QRgb> colours;
    for (const MenuBarStatus &status : states) {
        // At 36 pixels one point is two: the badge's disc is left of its symbol's middle, the clear
        // gap between badge and disc up and left of the badge.
        const QImage icon = render(status, 1, 36);
        // The expected colour comes from the renderer itself. The test therefore checks that the
        // badge is painted in the colour badgeColor() names, not which colour that is.
        const QColor expected = MenuBarStatusIconRenderer::badgeColor(status);
        // QColor built from a QRgb drops the alpha, so only the colour of the pixel counts from
        // here on.
        const QColor badge(icon.pixel(21, 27));
        // hueF() runs from 0 to 1 round the colour circle, so 0.04 allows about 14 degrees.
        EXPECT_NEAR(badge.hueF(), expected.hueF(), 0.04) << int(status.kind());
        colours.append(badge.rgb());
        // Up and left of the badge the disc is cleared away (where an activity's ring pulses).
        if (!status.isActive()) {
            EXPECT_EQ(qAlpha(icon.pixel(19, 19)), 0) << int(status.kind());
        }
    }
    // The set folds equal colours into one, so a size of 4 means that no two states share a badge
    // colour.
    EXPECT_EQ(QSet<QRgb>(colours.begin(), colours.end()).size(), 4);
    EXPECT_FALSE(MenuBarStatusIconRenderer::badgeColor(MenuBarStatus::idle()).isValid());

    // The outline contrasts with the panel where its tone is known, and is light otherwise.
    const auto rim
        = [](Tone panel) { return QColor(render(MenuBarStatus::idle(), 0, 36, 1.0, panel).pixel(18, 2)); };
    // Pixel (18, 2) is at the top middle of the 36 pixel icon, on the outline. A light panel gets
    // the darker outline.
    EXPECT_LT(rim(Tone::light).lightness(), rim(Tone::dark).lightness());
    EXPECT_EQ(rim(Tone::unknown), rim(Tone::dark));
}

TEST(MenuBarStatusController, TooltipsUseTheFixedWorkflowNames)
{
    // A status without a workflow leaves the name out and keeps the colon, as in "Dictane:
    // Fertig"; idle has a sentence of its own.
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
    // The literals hold umlauts in UTF-8, hence the explicit decoding.
    for (const auto &[status, tooltip] : cases)
        EXPECT_EQ(MenuBarStatusController::tooltip(status), QString::fromUtf8(tooltip));
}

TEST(MenuBarStatusController, IdleInAWaylandSessionTheTooltipSaysLimitedNotReady)
{
    EXPECT_EQ(MenuBarStatusController::tooltip(MenuBarStatus::idle(), true),
        QString::fromUtf8("Dictane ist eingeschränkt — Wayland-Sitzung: nur mit X11-Programmen"));
    // The Wayland flag changes the idle text alone; for these states the result must be the same
    // with and without it.
    for (const MenuBarStatus &status : { MenuBarStatus::recording(WorkflowType::textImprover),
             MenuBarStatus::processing(WorkflowType::translate), MenuBarStatus::success(std::nullopt),
             MenuBarStatus::error(WorkflowType::emojiText) })
        EXPECT_EQ(MenuBarStatusController::tooltip(status, true), MenuBarStatusController::tooltip(status));
}

TEST(MenuBarStatusController, AnimatesRecordingAndProcessingOnly)
{
    // The tray is never shown, so the test needs no tray host: icon and tooltip are read back from
    // the object.
    QSystemTrayIcon tray;
    MenuBarStatusController controller;
    // Attaching has to set tooltip and icon by itself, as no update() comes before the checks that
    // follow.
    controller.attach(&tray);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Dictane ist bereit"));
    EXPECT_FALSE(controller.animationInterval());
    // The expected picture is drawn with the controller's own panel tone, because the outline
    // depends on it.
    EXPECT_EQ(
        maxDifference(tray.icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32),
            render(MenuBarStatus::idle(), 0, 18, 1.0, controller.panelTone())),
        0);

    controller.update(MenuBarStatus::recording(WorkflowType::textImprover));
    EXPECT_EQ(controller.animationInterval(), std::optional(120ms));
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Dictane+: Aufnahme läuft"));
    // Frame 3 takes three steps of 120 ms, about 360 ms, during which waitUntil() must let the
    // timer fire.
    ASSERT_TRUE(waitUntil([&] { return controller.animationFrame() == 3; }));
    // The tray shows the frame the controller is at.
    const QImage shown = tray.icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32);
    // No events are handled between taking the picture and reading the frame, so the two belong
    // together.
    const int frame = controller.animationFrame();
    EXPECT_EQ(maxDifference(shown,
                  render(MenuBarStatus::recording(WorkflowType::textImprover), frame, 18, 1.0,
                      controller.panelTone())),
        0);

    controller.update(MenuBarStatus::processing(WorkflowType::textImprover));
    // A change of kind starts the animation from the beginning, even for the same workflow.
    EXPECT_EQ(controller.animationFrame(), 0);
    EXPECT_EQ(controller.animationInterval(), std::optional(180ms));

    for (const MenuBarStatus &still :
        { MenuBarStatus::success(std::nullopt), MenuBarStatus::error(std::nullopt), MenuBarStatus::idle() }) {
        // Goes through processing each time, so that each still state has a running animation to
        // stop.
        controller.update(MenuBarStatus::processing(WorkflowType::translate));
        controller.update(still);
        EXPECT_FALSE(controller.animationInterval());
        EXPECT_EQ(controller.animationFrame(), 0);
    }
}

TEST(MenuBarStatusController, OutlivesItsTrayIcon)
{
    // Declared outside the block so that the tray is destroyed first while the controller is still
    // attached to it.
    MenuBarStatusController controller;
    {
        QSystemTrayIcon tray;
        controller.attach(&tray);
    }
    controller.update(MenuBarStatus::recording(WorkflowType::transcription));
    // Reaching frame 1 shows that the animation timer fires, and gets past its tray update, with
    // the tray gone.
    EXPECT_TRUE(waitUntil([&] { return controller.animationFrame() == 1; }));
}
