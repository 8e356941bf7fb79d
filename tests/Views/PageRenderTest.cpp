#include "PageFixtures.h"
#include "ViewFixture.h"
#include "Views/ColorContrast.h"
#include "Views/Symbols.h"

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>

#include <algorithm>
#include <map>
#include <memory>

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

namespace {

/// A text as a page draws it: its colour with every opacity above it laid in, and the least
/// contrast it reaches against the surfaces its glyphs lie on, as the window drew them.
struct DrawnText {
    QString text;
    QString path;
    QColor colour;
    double ratio = 0;
    bool disabled = false;
    bool symbol = false;
    /// An icon that is all a control shows (a history row's copy button): it must be made out.
    /// One beside its text adds to the text and is not measured.
    bool alone = false;
};

bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

bool isSymbol(const QQuickItem *item)
{
    return item->property("font").value<QFont>().family() == Symbols::fontFamily();
}

bool hasVisibleWords(const QQuickItem *item)
{
    if (!item->isVisible())
        return false;
    if (isText(item) && !isSymbol(item) && !item->property("text").toString().trimmed().isEmpty())
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), hasVisibleWords);
}

/// Whether an icon stands beside words: inside the control it belongs to, or beside it in its
/// row where it belongs to no control.
bool labelled(const QQuickItem *icon)
{
    const QQuickItem *owner = icon->parentItem();
    while (owner && !owner->activeFocusOnTab() && owner->parentItem())
        owner = owner->parentItem();
    if (owner && owner->activeFocusOnTab())
        return hasVisibleWords(owner);
    return true;
}

/// Every visible text of the window with the contrast it is drawn at. The window is drawn once
/// more with the texts faded out: the pixels that change are the glyphs, and what stays beneath
/// them is the surface they lie on, whatever draws it.
std::vector<DrawnText> drawnTexts(QQuickWindow &window, const QImage &drawnWithTexts)
{
    const QImage withTexts = drawnWithTexts.convertToFormat(QImage::Format_ARGB32);
    std::vector<QQuickItem *> texts;
    for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
        if (isText(item) && !item->property("text").toString().trimmed().isEmpty() && ViewFixture::effectiveOpacity(item) > 0)
            texts.push_back(item);
    }
    // What cannot be used now: a disabled control, or a text in the theme's disabled style (a row
    // that the keyboard still reaches to hear why it cannot start).
    QColor disabledStyle;
    if (QQuickItem *root = window.contentItem()->childItems().value(0); root && qmlEngine(root)) {
        QQmlComponent probe(qmlEngine(root));
        probe.setData("import QtQuick\nimport Dictane\nQtObject { property color c: Theme.disabledText }\n",
            QUrl(QStringLiteral("qrc:/qt/qml/Dictane/DisabledStyleProbe.qml")));
        std::unique_ptr<QObject> style(probe.create());
        if (style)
            disabledStyle = style->property("c").value<QColor>();
        else
            ADD_FAILURE() << qPrintable(probe.errorString());
    }
    std::vector<DrawnText> drawn;
    for (QQuickItem *item : texts) {
        QColor colour = item->property("color").value<QColor>();
        colour.setAlphaF(float(colour.alphaF() * ViewFixture::effectiveOpacity(item)));
        drawn.push_back({ .text = item->property("text").toString().left(48),
            .path = ViewFixture::itemPath(item),
            .colour = colour,
            .disabled = !item->isEnabled() || item->property("color").value<QColor>().rgba() == disabledStyle.rgba(),
            .symbol = isSymbol(item),
            .alone = isSymbol(item) && !labelled(item) });
    }
    for (QQuickItem *item : texts)
        item->setOpacity(0);
    QCoreApplication::processEvents();
    const QImage surfaces = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    const qreal scale = withTexts.devicePixelRatio();
    for (size_t i = 0; i < texts.size(); ++i) {
        const QRectF area = texts[i]->mapRectToScene(texts[i]->boundingRect());
        const QRect pixels = QRect(qFloor(area.left() * scale), qFloor(area.top() * scale),
            qCeil(area.width() * scale), qCeil(area.height() * scale))
                                 .intersected(withTexts.rect())
                                 .intersected(surfaces.rect());
        std::map<QRgb, int> beneath;
        int glyphPixels = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb surface = surfaces.pixel(x, y);
                if (withTexts.pixel(x, y) == surface || qAlpha(surface) == 0)
                    continue;
                ++beneath[surface];
                ++glyphPixels;
            }
        }
        // Clipped away or scrolled out of the window: not drawn.
        double least = 21;
        for (const auto &[surface, count] : beneath) {
            // A few pixels of an edge beneath a glyph are no surface it lies on.
            if (count * 10 < glyphPixels)
                continue;
            // The overlay's translucent card lies on a desktop of any colour: on white and on
            // black.
            const QColor colour = QColor::fromRgba(surface);
            for (const QColor desktop : { QColor(Qt::white), QColor(Qt::black) }) {
                const QColor opaque = ColorContrast::over(colour, desktop);
                least = std::min(least, ColorContrast::ratio(ColorContrast::over(drawn[i].colour, opaque), opaque));
                if (colour.alpha() == 255)
                    break;
            }
        }
        drawn[i].ratio = least;
    }
    return drawn;
}

} // namespace

TEST(PageRender, EveryTextAsDrawnReadsOnItsSurfaceInLightAndDark)
{
    for (const PageFixture &fixture : pageFixtures()) {
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(
                qPrintable(fixture.name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))));
            QStringList messages;
            int measured = 0;
            renderPage(fixture, dark, messages, [&](QQuickWindow &window, const QImage &image) {
                for (const DrawnText &text : drawnTexts(window, image)) {
                    ++measured;
                    // Text reads at 4.5:1, what cannot be used now and an icon that is all its
                    // control shows at 3:1; an icon beside words adds to them.
                    if (text.symbol && !text.alone)
                        continue;
                    const double minimum = text.disabled || text.symbol ? 3.0 : 4.5;
                    EXPECT_GE(text.ratio, minimum)
                        << '"' << qPrintable(text.text) << "\" (" << qPrintable(text.path) << ") "
                        << qPrintable(text.colour.name(QColor::HexArgb));
                }
            });
            EXPECT_GT(measured, 0);
        }
    }
}

TEST(PageRender, TheRingOfARoundControlIsRound)
{
    const auto fixture = std::find_if(pageFixtures().begin(), pageFixtures().end(),
        [](const PageFixture &f) { return f.name == QStringLiteral("workflow-recording"); });
    ASSERT_NE(fixture, pageFixtures().end());
    QStringList messages;
    bool seen = false;
    renderPage(*fixture, false, messages, [&](QQuickWindow &window, const QImage &) {
        QQuickItem *stop = ViewFixture::findVisible(window.contentItem(), QStringLiteral("stopButton"));
        ASSERT_NE(stop, nullptr);
        QQuickItem *ring = ViewFixture::findAll(stop, QStringLiteral("focusRing")).value(0);
        ASSERT_NE(ring, nullptr);
        seen = true;
        EXPECT_DOUBLE_EQ(ring->width(), ring->height());
        EXPECT_GE(ring->property("radius").toReal() * 2, ring->height());
    });
    EXPECT_TRUE(seen);
}
