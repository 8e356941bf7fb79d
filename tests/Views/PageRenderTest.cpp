#include "PageFixtures.h"
#include "ViewFixture.h"

#include <QImage>
#include <QQuickItem>
#include <QtMath>

#include <gtest/gtest.h>

TEST(PageRender, EveryFixtureDrawsItsPageWithoutWarningsInLightAndDark)
{
    ASSERT_FALSE(pageFixtures().empty());
    for (const PageFixture &fixture : pageFixtures()) {
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(
                qPrintable(fixture.name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))));
            QStringList messages;
            const QImage image = renderPage(fixture, dark, messages);
            EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
            ASSERT_FALSE(image.isNull());
            // The overlay card has its own size and its own dark colours.
            if (!fixture.rootView.isEmpty())
                continue;
            // A part of a page is drawn at its own size, a page as wide as the popover and as tall
            // as it wants to be, up to the screen's height.
            const qreal ratio = image.devicePixelRatio();
            const int around = fixture.onDesktop ? 2 * desktopMargin : 0;
            const QSize size = image.size() / ratio - QSize(around, around);
            if (fixture.view.isEmpty()) {
                EXPECT_EQ(size.width(), 340);
                EXPECT_GT(size.height(), 100);
                EXPECT_LE(size.height(), ViewFixture::popoverMaxHeight);
                // The popover's edge stands apart from its page: darker in light, lighter in dark.
                const int margin = qRound(around / 2 * ratio);
                const QRect popover
                    = QRect(QPoint(0, 0), image.size()).adjusted(margin, margin, -margin, -margin);
                const QPoint middle = popover.center();
                const int in = 1;
                const std::pair<QPoint, QPoint> edges[] = {
                    { { popover.left(), middle.y() }, { popover.left() + in, middle.y() } },
                    { { popover.right(), middle.y() }, { popover.right() - in, middle.y() } },
                    { { middle.x(), popover.top() }, { middle.x(), popover.top() + in } },
                    { { middle.x(), popover.bottom() }, { middle.x(), popover.bottom() - in } },
                };
                for (const auto &[edge, inside] : edges) {
                    const int step = qGray(image.pixel(edge)) - qGray(image.pixel(inside));
                    EXPECT_TRUE(dark ? step > 20 : step < -20)
                        << "no edge at " << edge.x() << "," << edge.y() << ": " << step;
                }
            } else {
                EXPECT_EQ(size, fixture.viewSize);
            }
            // The page draws something on its background.
            const QRgb corner = image.pixel(0, image.height() - 1);
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; y += 4) {
                for (int x = 0; x < image.width() && !drawn; x += 4)
                    drawn = image.pixel(x, y) != corner;
            }
            EXPECT_TRUE(drawn);
            // Light pages are light, dark pages dark.
            EXPECT_EQ(qGray(corner) < 128, dark);
        }
    }
}

TEST(PageRender, AStepThatFindsNothingFailsThePictureAndSaysWhat)
{
    struct Case {
        const char *what;
        std::function<void(ViewFixture &)> shown;
        QString message;
    };
    const Case cases[] = {
        { "an item that never shows",
            [](ViewFixture &f) { f.waitForItem(QStringLiteral("noSuchItem"), 100); },
            QStringLiteral("no item \"noSuchItem\" showed") },
        { "a click on no item", [](ViewFixture &f) { f.click(f.find(QStringLiteral("noSuchButton"))); },
            QStringLiteral("a click on an item that is not there") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PageFixture fixture { .name = QStringLiteral("main"), .shown = c.shown };
        QStringList messages;
        const QImage image = renderPage(fixture, false, messages);
        EXPECT_FALSE(image.isNull()) << "drawn all the same, to be looked at";
        EXPECT_EQ(messages, QStringList { c.message });
    }
}
