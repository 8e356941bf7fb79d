#include "PageFixtures.h"
#include "ViewFixture.h"
#include "Views/ColorContrast.h"
#include "Views/Symbols.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <functional>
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
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput")
        || item->inherits("QQuickTextEdit");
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
        if (isText(item) && !item->property("text").toString().trimmed().isEmpty()
            && ViewFixture::effectiveOpacity(item) > 0)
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
            .disabled
            = !item->isEnabled() || item->property("color").value<QColor>().rgba() == disabledStyle.rgba(),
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
                least = std::min(
                    least, ColorContrast::ratio(ColorContrast::over(drawn[i].colour, opaque), opaque));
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

namespace {

/// Renders the fixture of that name, light or dark, and hands the still page to `inspect`.
void inspectFixture(
    const QString &name, bool dark, const std::function<void(QQuickWindow &, const QImage &)> &inspect)
{
    const auto fixture = std::find_if(
        pageFixtures().begin(), pageFixtures().end(), [&](const PageFixture &f) { return f.name == name; });
    ASSERT_NE(fixture, pageFixtures().end()) << qPrintable(name);
    QStringList messages;
    bool seen = false;
    renderPage(*fixture, dark, messages, [&](QQuickWindow &window, const QImage &image) {
        seen = true;
        inspect(window, image);
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
}

/// The first shown text item of the window that reads `text`.
QQuickItem *textReading(QQuickWindow &window, const QString &text)
{
    for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
        if (item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

/// The item's rectangle in the picture's pixels.
QRect pixelsOf(const QQuickItem *item, qreal scale)
{
    const QRectF area = ViewFixture::sceneRect(item);
    return QRect(QPoint(qFloor(area.left() * scale), qFloor(area.top() * scale)),
        QPoint(qCeil(area.right() * scale) - 1, qCeil(area.bottom() * scale) - 1));
}

/// The pixels of `area` that differ between the two pictures: what an item drew.
QRect changedPixels(const QImage &with, const QImage &without, const QRect &area)
{
    QRect changed;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}

/// The window drawn anew with `item` faded out, and as it was.
QImage without(QQuickWindow &window, QQuickItem *item)
{
    const qreal opacity = item->opacity();
    item->setOpacity(0);
    QCoreApplication::processEvents();
    const QImage image = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    item->setOpacity(opacity);
    QCoreApplication::processEvents();
    return image;
}

} // namespace

TEST(PageRender, AMaskedKeyScrollsByWholeBulletsNoneCutAtTheFieldsEdge)
{
    for (const QString &name : { QStringLiteral("settings-access-no-key-store"),
             QStringLiteral("settings-access-key-not-stored") }) {
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(qPrintable(name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))));
            inspectFixture(name, dark, [&](QQuickWindow &window, const QImage &drawn) {
                const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
                QQuickItem *field
                    = ViewFixture::findVisible(window.contentItem(), QStringLiteral("keyField"));
                ASSERT_NE(field, nullptr);
                const qreal scale = image.devicePixelRatio();
                const QRect box = pixelsOf(field, scale);
                // Across the middle of the bullets, from the field's inner edge: runs of ink.
                const int y = box.center().y();
                const int from = box.left() + qCeil(field->property("leftPadding").toReal() * scale) - 2;
                const int to = box.right() - qCeil(field->property("rightPadding").toReal() * scale);
                const QColor fill = image.pixelColor(box.left() + 4, box.top() + 4);
                QList<int> runs;
                int run = 0;
                for (int x = from; x <= to + 1; ++x) {
                    const bool ink = x <= to && ColorContrast::ratio(image.pixelColor(x, y), fill) > 2.0;
                    if (ink) {
                        ++run;
                    } else if (run > 0) {
                        runs.append(run);
                        run = 0;
                    }
                }
                ASSERT_GE(runs.size(), 6) << "the key overflows the field in this picture";
                QList<int> sorted = runs;
                std::sort(sorted.begin(), sorted.end());
                const int whole = sorted.at(sorted.size() / 2);
                EXPECT_GE(runs.first(), whole - 1)
                    << "the first bullet is " << runs.first() << " of " << whole << " pixels wide";
            });
        }
    }
}

TEST(PageRender, APathBreaksOnlyWhereItsLineIsFull)
{
    // A path or web address, as the text shows it (its joiners included), without the sentence's
    // full stop.
    static const QRegularExpression pathPattern(
        QStringLiteral("(?:^|(?<=[\\s(]))((?:~/|/|https?://)[^\\s]*[^\\s.,;:!?)\\x{2060}])"));
    for (const QString &name : { QStringLiteral("access-home"),
             QStringLiteral("settings-access-no-key-store"), QStringLiteral("history-damaged") }) {
        SCOPED_TRACE(qPrintable(name));
        int paths = 0;
        inspectFixture(name, false, [&](QQuickWindow &window, const QImage &) {
            for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
                if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit"))
                    continue;
                const QString text = item->property("text").toString();
                const QRegularExpressionMatch path = pathPattern.match(text);
                if (!path.hasMatch() || item->property("wrapMode").toInt() == 0)
                    continue;
                ++paths;
                // The text laid out as the item lays it out.
                const QFont font = item->property("font").value<QFont>();
                const qreal width = item->width() - item->property("leftPadding").toReal()
                    - item->property("rightPadding").toReal();
                QTextOption option;
                option.setWrapMode(QTextOption::WrapMode(item->property("wrapMode").toInt()));
                QTextLayout layout(text, font);
                layout.setTextOption(option);
                layout.beginLayout();
                QList<QTextLine> lines;
                for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                    line.setLineWidth(width);
                    lines.append(line);
                }
                layout.endLayout();
                ASSERT_EQ(lines.size(), item->property("lineCount").toInt()) << qPrintable(text);
                const QFontMetricsF metrics(font);
                const int end = path.capturedEnd(1);
                for (const QTextLine &line : lines) {
                    const int next = line.textStart() + line.textLength();
                    if (next <= path.capturedStart(1) || next >= end)
                        continue;
                    // A break inside the path: the line had no room for its next character.
                    EXPECT_GT(line.naturalTextWidth() + metrics.horizontalAdvance(text.at(next)), width - 0.5)
                        << "\"" << qPrintable(text.left(next).remove(QChar(0x2060))) << "\" breaks at "
                        << line.naturalTextWidth() << " of " << width;
                }
            }
        });
        EXPECT_GT(paths, 0);
    }
}

TEST(PageRender, AHeadingCutToASliverByTheEdgeOfAScrollingPageLeavesNoMarks)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        inspectFixture(QStringLiteral("settings-customize-instruction"), dark,
            [&](QQuickWindow &window, const QImage &) {
                QQuickItem *scroller
                    = ViewFixture::findVisible(window.contentItem(), QStringLiteral("settingsScroller"));
                QQuickItem *heading = textReading(window, QStringLiteral("Firmen-Wörterbuch"));
                ASSERT_TRUE(scroller && heading);
                // The heading's top one point above the body's lower edge: only its umlaut dots
                // would show.
                auto *content = scroller->property("contentItem").value<QQuickItem *>();
                const qreal top = heading->mapToItem(content, QPointF(0, 0)).y();
                scroller->setProperty("contentY", top - scroller->height() + 1);
                QCoreApplication::processEvents();
                const QImage drawn = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
                const QImage bare = without(window, heading);
                const qreal scale = drawn.devicePixelRatio();
                const QRect area = pixelsOf(heading, scale).intersected(pixelsOf(scroller, scale));
                ASSERT_FALSE(area.isEmpty()) << "the heading reaches into the body";
                double strongest = 1;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x)
                        strongest = std::max(
                            strongest, ColorContrast::ratio(drawn.pixelColor(x, y), bare.pixelColor(x, y)));
                }
                EXPECT_LT(strongest, 1.25) << "marks of the heading stand out at " << strongest << ":1";
            });
    }
}

TEST(PageRender, TheCheckMarkBesideFertigStandsOnTheHeadingsLine)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        inspectFixture(
            QStringLiteral("file-import-done"), dark, [&](QQuickWindow &window, const QImage &drawn) {
                const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
                QQuickItem *icon = ViewFixture::findVisible(window.contentItem(), QStringLiteral("doneIcon"));
                QQuickItem *title
                    = ViewFixture::findVisible(window.contentItem(), QStringLiteral("doneTitle"));
                ASSERT_TRUE(icon && title);
                const qreal scale = image.devicePixelRatio();
                const QRect mark = changedPixels(image, without(window, icon), pixelsOf(icon, scale));
                // The capital F that opens the heading: from its top to the baseline.
                QRect letter = pixelsOf(title, scale);
                letter.setWidth(qCeil(
                    QFontMetricsF(title->property("font").value<QFont>()).horizontalAdvance(u'F') * scale));
                letter.setHeight(
                    qCeil(QFontMetricsF(title->property("font").value<QFont>()).height() * scale));
                const QRect capital = changedPixels(image, without(window, title), letter);
                ASSERT_FALSE(mark.isEmpty() || capital.isEmpty());
                const qreal offset = (QRectF(mark).center().y() - QRectF(capital).center().y()) / scale;
                EXPECT_LE(std::abs(offset), 0.75)
                    << "the mark's middle lies " << offset << " points below the heading's";
            });
    }
}

TEST(PageRender, ADropDownsListStandsOffTheDarkPageByItsEdge)
{
    inspectFixture(
        QStringLiteral("settings-model-picker"), true, [&](QQuickWindow &window, const QImage &drawn) {
            const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
            QQuickItem *surface
                = ViewFixture::findVisible(window.contentItem(), QStringLiteral("pickerSurface"));
            ASSERT_NE(surface, nullptr);
            const qreal scale = image.devicePixelRatio();
            const QRect box = pixelsOf(surface, scale);
            // Along the list's left edge, at its middle: the page beside it, and the edge.
            const int y = box.center().y();
            const QColor page = image.pixelColor(box.left() - 4, y);
            double edge = 1;
            for (int x = box.left(); x < box.left() + qCeil(scale); ++x)
                edge = std::max(edge, ColorContrast::ratio(image.pixelColor(x, y), page));
            EXPECT_GE(edge, 3.0) << "the list's edge stands off the page at " << edge << ":1";
        });
}
