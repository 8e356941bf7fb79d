#include "PageFixtures.h"
#include "ViewFixture.h"

#include <QImage>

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
            const QSize size = image.size() / image.devicePixelRatio();
            if (fixture.view.isEmpty()) {
                EXPECT_EQ(size.width(), 340);
                EXPECT_GT(size.height(), 100);
                EXPECT_LE(size.height(), ViewFixture::popoverMaxHeight);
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
