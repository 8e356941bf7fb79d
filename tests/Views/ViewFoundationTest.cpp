/*
 * Tests the view helpers that decide how things look: symbol glyphs, hotkey labels and menu order,
 * theme colours and their contrast, line breaks in texts with paths, and where a tooltip goes. The
 * plain tests call the helpers directly. Those on ThemeTest set the application's palette, load a
 * small QML object whose properties read the Theme, and compare the values. The contrast test
 * there takes its colour pairs from a table of QML expressions and measures them with
 * ColorContrast, which has a test of its own.
 */
#include "App/QmlViews.h"
#include "Views/ColorContrast.h"
#include "Views/Symbols.h"
#include "Views/TextWrap.h"
#include "Views/ToolTipPlacement.h"
#include "Views/WorkflowCatalog.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QRegularExpression>
#include <QFontMetricsF>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

/// Every symbol name the module's QML files draw, with the file that names it.
std::vector<std::pair<QString, QString>> symbolsInQml()
{
    // Returns one entry for each match, so a name used twice appears twice. Only a quoted literal
    // directly after "symbol:" counts; a name worked out by an expression is not collected.
    std::vector<std::pair<QString, QString>> found;
    // The closing quote is written \" because a bare one after the bracket would form )" and end
    // the raw string early. To the regular expression it is just a quote. For symbol: "gear" the
    // first capture is gear.
    const QRegularExpression symbolProperty(QStringLiteral(R"(\bsymbol:\s*"([^"]+)\")"));
    QDirIterator files(QStringLiteral(":/qt/qml/Dictane"), { QStringLiteral("*.qml") });
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch &match : symbolProperty.globalMatch(text))
            found.emplace_back(match.captured(1), path);
    }
    return found;
}

} // namespace

TEST(Symbols, EveryNameDrawsAGlyphOfTheBundledFont)
{
    QFile resource(Symbols::fontResource());
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << "the icon font is compiled into the resources";
    // The glyphs are looked up in the font's own data, so no installed font can stand in for a
    // missing one. The 16 is a pixel size and does not affect which characters are supported.
    const QRawFont font(resource.readAll(), 16);
    ASSERT_TRUE(font.isValid());
    const QStringList names = Symbols::names();
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names)
        EXPECT_TRUE(font.supportsCharacter(*Symbols::codePoint(name))) << qPrintable(name);

    Symbols symbols;
    EXPECT_EQ(Symbols::fontFamily(), QStringLiteral("Material Icons"));
    EXPECT_EQ(symbols.glyph(QStringLiteral("gear")), QString(QChar(0xe8b8)));
    EXPECT_TRUE(symbols.glyph(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Symbols, EverySymbolThePagesAndTheCatalogNameIsInTheTable)
{
    auto used = symbolsInQml();
    for (const WorkflowType type : allWorkflowTypes())
        used.emplace_back(workflowTraits(type).symbol, QStringLiteral("the workflow catalog"));
    for (const auto &[name, where] : used)
        EXPECT_TRUE(Symbols::codePoint(name).has_value()) << qPrintable(name) << " in " << qPrintable(where);
}

TEST(WorkflowCatalog, HotkeyLabelsAreOneCapWithGermanKeyNames)
{
    const std::pair<WorkflowType, const char *> cases[] = {
        { WorkflowType::transcription, "Strg+Alt+T" },
        { WorkflowType::localTranscription, "Strg+Alt+L" },
        { WorkflowType::textImprover, "Strg+Alt+R" },
        { WorkflowType::dampfAblassen, "Strg+Alt+C" },
        { WorkflowType::emojiText, "Strg+Alt+E" },
        { WorkflowType::summarize, "Strg+Alt+S" },
        { WorkflowType::translate, "Strg+Alt+U" },
    };
    for (const auto &[type, label] : cases) {
        EXPECT_EQ(hotkeyLabel(type), QString::fromLatin1(label)) << qPrintable(rawValue(type));
        EXPECT_EQ(workflowTraits(type).hotkeyLabel, QString::fromLatin1(label));
        EXPECT_FALSE(hotkeyLabel(type).contains(QStringLiteral(" + "))) << "one key cap";
    }
}

TEST(WorkflowCatalog, ListsTheMainMenuInOrderAndFindsTypesByName)
{
    WorkflowCatalog catalog;
    QQmlListProperty<WorkflowInfo> menu = catalog.mainMenu();
    // A wrong count ends the test here, since the loop below asks for the entries 0 to 5.
    ASSERT_EQ(menu.count(&menu), 6);
    const auto expected = mainMenuWorkflowTypes();
    for (qsizetype i = 0; i < 6; ++i)
        EXPECT_EQ(menu.at(&menu, i)->type(), expected[static_cast<std::size_t>(i)]);

    WorkflowInfo *local = catalog.named(QStringLiteral("localTranscription"));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->builtInName(), QStringLiteral("Dictane Lokal"));
    EXPECT_EQ(local->symbol(), QStringLiteral("lock.shield.fill"));
    EXPECT_EQ(local->colorName(), QStringLiteral("green"));
    EXPECT_EQ(catalog.of(WorkflowType::translate)->tagline(), QStringLiteral("Sprich. Übersetzt rein."));
    // Names are matched with their case: the capital T finds nothing, and neither does a null
    // string. Both give a null pointer, which a caller has to check.
    EXPECT_EQ(catalog.named(QStringLiteral("Transcription")), nullptr);
    EXPECT_EQ(catalog.named(QString()), nullptr);
}

// Gives each test its own QML engine and a way to load QML text into it. A new fixture is built
// for every test, so no bindings carry over. The palette belongs to the whole application and
// would reach the next test, so TearDown resets it.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareQmlEngine(engine); }
    void TearDown() override { QGuiApplication::setPalette(QPalette()); }

    // Builds the text as if it were a file in the Dictane module and returns null when it has
    // errors. ASSERT macros need a function that returns void, so this one only records the
    // failure and the caller must check the pointer. The caller owns the object and has to let it
    // go before the engine, which a local variable in a test does.
    std::unique_ptr<QObject> load(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Dictane/ThemeProbe.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << qPrintable(component.errorString());
        return object;
    }

    static void usePalette(QColor window, QColor text)
    {
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(palette);
    }

    QQmlEngine engine;
};

// The probe is loaded once and its properties are bindings, so a later palette reaches it only if
// Theme announces the change. No event loop runs between setting a palette and reading a value, so
// the update must be done by the time the palette is set.
TEST_F(ThemeTest, FollowsThePaletteIntoDarkModeAndBack)
{
    usePalette(QColor(0xf0, 0xf0, 0xf0), Qt::black);
    auto probe = load("import QtQuick\nimport Dictane\nQtObject {\n"
                      "  property bool dark: Theme.dark\n"
                      "  property color blue: Theme.blue\n"
                      "  property color orange: Theme.named('orange')\n"
                      "  property color secondary: Theme.secondary\n"
                      "  property real small: Theme.font(10.5, Font.Normal).pointSize\n"
                      "  property real normal: Theme.font(11, Font.Normal).pointSize\n"
                      "}\n");
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->property("dark").toBool());
    const QColor lightBlue = probe->property("blue").value<QColor>();
    const QColor lightOrange = probe->property("orange").value<QColor>();
    const QColor lightSecondary = probe->property("secondary").value<QColor>();
    // rgb() leaves out the alpha. Secondary must be the text colour itself and differ only in its
    // opacity, which the next two checks bound.
    EXPECT_EQ(lightSecondary.rgb(), QColor(Qt::black).rgb());
    EXPECT_GT(lightSecondary.alphaF(), 0.5) << "secondary text stays readable";
    EXPECT_LT(lightSecondary.alphaF(), 0.9);
    EXPECT_LT(probe->property("small").toReal(), probe->property("normal").toReal())
        << "10.5 stays apart from 11";

    usePalette(QColor(0x28, 0x28, 0x28), Qt::white);
    EXPECT_TRUE(probe->property("dark").toBool());
    EXPECT_NE(probe->property("blue").value<QColor>(), lightBlue);
    EXPECT_NE(probe->property("orange").value<QColor>(), lightOrange);
    EXPECT_EQ(probe->property("secondary").value<QColor>().rgb(), QColor(Qt::white).rgb());

    usePalette(QColor(0xf0, 0xf0, 0xf0), Qt::black);
    EXPECT_FALSE(probe->property("dark").toBool());
    EXPECT_EQ(probe->property("blue").value<QColor>(), lightBlue);
}

// The ratio is (lighter + 0.05) / (darker + 0.05) on luminances from 0 to 1, so black on white
// gives 1.05 / 0.05 = 21 and equal colours give 1. The greys 0x77 and 0x76 lie just below and just
// above 4.5, the limit for text in the theme test.
TEST(ColorContrast, MeasuresAsTheAccessibilityGuidelinesDo)
{
    struct Case {
        QColor foreground;
        QColor background;
        double ratio;
    };
    const Case cases[] = {
        { Qt::black, Qt::white, 21.0 },
        { Qt::white, Qt::white, 1.0 },
        { QColor(0x77, 0x77, 0x77), Qt::white, 4.48 },
        { QColor(0x76, 0x76, 0x76), Qt::white, 4.54 },
        { QColor(0x00, 0x7a, 0xff), Qt::white, 4.02 },
        // Half-transparent black on white is the grey it looks like.
        { QColor(0, 0, 0, 128), Qt::white, 4.00 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.foreground.name(QColor::HexArgb) + QLatin1Char(' ') + c.background.name()));
        EXPECT_NEAR(ColorContrast::ratio(c.foreground, c.background), c.ratio, 0.01);
        // Swapping two opaque colours must not change the ratio. A translucent one has no fixed
        // colour to serve as a background, so in that case white takes its place and the result is
        // white on white, 1.0.
        EXPECT_NEAR(
            ColorContrast::ratio(c.background, c.foreground.alpha() == 255 ? c.foreground : Qt::white),
            c.foreground.alpha() == 255 ? c.ratio : 1.0, 0.01)
            << "either way round";
    }

    // The least opacity that reads, and a colour drawn towards the text until it reads.
    const double opacity = ColorContrast::opacityFor(Qt::black, Qt::white, 0.3, 4.5);
    // Black at opacity a on white looks like a grey of 255 × (1 − a). The contrast passes 4.5
    // between the greys 0x77 and 0x76, so the answer lies near 0.535. That is above the 0.3 asked
    // for, and one hundredth less no longer reads.
    QColor at(Qt::black);
    at.setAlphaF(float(opacity));
    EXPECT_GE(ColorContrast::ratio(at, Qt::white), 4.5);
    at.setAlphaF(float(opacity - 0.01));
    EXPECT_LT(ColorContrast::ratio(at, Qt::white), 4.5);
    EXPECT_EQ(ColorContrast::opacityFor(Qt::black, Qt::white, 0.9, 4.5), 0.9) << "a strong style stays";
    const QColor orange = ColorContrast::readable(QColor(0xf0, 0x8c, 0x00), Qt::black, Qt::white, 4.5);
    EXPECT_GE(ColorContrast::ratio(orange, Qt::white), 4.5);
    EXPECT_LT(ColorContrast::ratio(orange, Qt::white), 4.7) << "no darker than it must be";
    EXPECT_GT(orange.red(), orange.blue()) << "still orange";
    // Black already reads on white, so it comes back untouched, although drawing it towards the
    // white text colour would make it worse.
    EXPECT_EQ(ColorContrast::readable(Qt::black, Qt::white, Qt::white, 4.5), QColor(Qt::black));
}

namespace {

/// A desktop's colours: its window, text and field background.
struct DesktopPalette {
    const char *name;
    QColor window;
    QColor text;
    QColor base;
};

/// Light and dark desktops as they come: the review renders' own, and common desktops' defaults.
const DesktopPalette desktops[] = {
    { "renders, light", QColor(0xf2, 0xf2, 0xf4), QColor(0x1c, 0x1c, 0x1e), QColor(0xff, 0xff, 0xff) },
    { "renders, dark", QColor(0x26, 0x26, 0x28), QColor(0xf2, 0xf2, 0xf4), QColor(0x1e, 0x1e, 0x20) },
    { "Fusion", QColor(0xef, 0xef, 0xef), QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff) },
    { "Breeze", QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), QColor(0xfc, 0xfc, 0xfc) },
    { "Breeze Dark", QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29) },
    { "Adwaita", QColor(0xf6, 0xf5, 0xf4), QColor(0x2e, 0x34, 0x36), QColor(0xff, 0xff, 0xff) },
    { "Adwaita Dark", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x2d, 0x2d, 0x2d) },
};

/// A colour of the theme on a surface it is drawn on, as QML expressions, and the least contrast
/// it must keep there.
struct ThemePair {
    // Both strings are pasted as they are into color properties, so each must be a complete QML
    // expression. The background has to come out opaque, because contrast is measured against a
    // solid colour; the test stops if it does not.
    QString foreground;
    QString background;
    double minimum;
};

// Crosses five general surfaces with eleven foregrounds, which makes 55 pairs, then adds 16 that
// belong to particular controls. Text in use must reach 4.5; disabled text and the focus ring need
// only 3.0.
std::vector<ThemePair> themePairs()
{
    const QString window = QStringLiteral("Theme.windowBackground");
    const auto over
        = [&](const QString &top, const QString &bottom = QStringLiteral("Theme.windowBackground")) {
              return QStringLiteral("Contrast.over(%1, %2)").arg(top, bottom);
          };
    // Every surface that text lies on.
    const QStringList surfaces = {
        window, QStringLiteral("Theme.controlBackground"),
        over(QStringLiteral("Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, "
                            "Theme.controlBackground.b, 0.5)")), // the main page's header
        over(QStringLiteral("Theme.textAt(0.06)")), // a hovered history row, a card
        over(QStringLiteral("Theme.namedAt('orange', 0.1)")), // a hint banner
    };
    std::vector<ThemePair> pairs;
    for (const QString &surface : surfaces) {
        for (const char *text : { "primary", "secondary", "tertiary", "quaternary", "greenText", "orangeText",
                 "blueText", "redText" })
            pairs.push_back({ QStringLiteral("Theme.") + QLatin1String(text), surface, 4.5 });
        pairs.push_back({ QStringLiteral("Theme.disabledText"), surface, 3.0 });
        // The two opacities are multiplied because a disabled label is dimmed on top of the
        // opacity that primary text already has.
        pairs.push_back({ QStringLiteral("Theme.textAt(Theme.primaryOpacity * Theme.disabledOpacity)"),
            surface, 3.0 }); // the label of a control that cannot be used now
        pairs.push_back({ QStringLiteral("Theme.focusRing"), surface, 3.0 });
    }
    // What floats and what is pressed carries the primary text.
    for (const QString &surface : { QStringLiteral("Theme.raisedBackground"),
             over(QStringLiteral("Theme.buttonFill")), over(QStringLiteral("Theme.buttonPressedFill")) })
        pairs.push_back({ QStringLiteral("Theme.primary"), surface, 4.5 });
    // A destructive push button's label on the button's fills.
    for (const char *fill : { "buttonFill", "buttonHoverFill", "buttonPressedFill" })
        pairs.push_back({ QStringLiteral("Theme.destructiveButtonText"),
            over(QStringLiteral("Theme.") + QLatin1String(fill)), 4.5 });
    // A chosen entry: white on its fill.
    for (const char *fill : { "selection", "destructiveSelection" })
        pairs.push_back(
            { QStringLiteral("Qt.rgba(1, 1, 1, 1)"), QStringLiteral("Theme.") + QLatin1String(fill), 4.5 });
    // A workflow's chip in the history: its colour on its own tint over a hovered row.
    for (const char *name : { "green", "orange", "blue", "red", "purple", "cyan", "indigo", "teal" }) {
        // Two layers are flattened, the lower one first. For green the background reads
        // Contrast.over(Theme.namedAt('green', 0.12), Contrast.over(Theme.textAt(0.06),
        // Theme.windowBackground)).
        pairs.push_back({ QStringLiteral("Theme.namedText('%1')").arg(QLatin1String(name)),
            over(QStringLiteral("Theme.namedAt('%1', 0.12)").arg(QLatin1String(name)),
                over(QStringLiteral("Theme.textAt(0.06)"))),
            4.5 });
    }
    return pairs;
}

} // namespace

TEST_F(ThemeTest, EveryTextReadsOnTheSurfacesItLiesOnOnLightAndDarkDesktops)
{
    const std::vector<ThemePair> pairs = themePairs();
    QByteArray qml = "import QtQuick\nimport Dictane\nQtObject {\n";
    for (size_t i = 0; i < pairs.size(); ++i) {
        // The first arg puts the index in both places of %1, the second then fills %2 and %3 in a
        // single pass. Entry 0 becomes f0: Theme.primary and b0: Theme.windowBackground. The
        // finished text is the same for every desktop; only the palette changes between loads.
        qml += QStringLiteral("  property color f%1: %2\n  property color b%1: %3\n")
                   .arg(i)
                   .arg(pairs[i].foreground, pairs[i].background)
                   .toUtf8();
    }
    qml += "}\n";
    for (const DesktopPalette &desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        QPalette palette;
        palette.setColor(QPalette::Window, desktop.window);
        palette.setColor(QPalette::WindowText, desktop.text);
        palette.setColor(QPalette::Base, desktop.base);
        QGuiApplication::setPalette(palette);
        auto probe = load(qml);
        ASSERT_TRUE(probe);
        for (size_t i = 0; i < pairs.size(); ++i) {
            const QColor foreground = probe->property(("f" + std::to_string(i)).c_str()).value<QColor>();
            const QColor background = probe->property(("b" + std::to_string(i)).c_str()).value<QColor>();
            ASSERT_EQ(background.alpha(), 255) << qPrintable(pairs[i].background);
            EXPECT_GE(ColorContrast::ratio(foreground, background), pairs[i].minimum)
                << qPrintable(pairs[i].foreground) << " on " << qPrintable(pairs[i].background);
        }
    }
}

TEST(TextWrap, APathOrAWebAddressIsHeldTogetherAndTheSentenceAroundItIsNot)
{
    // U+2060 is the word joiner: it has no width and forbids a line break on either side of it.
    const QChar join(0x2060);
    // Builds the expected text. A joiner goes between two neighbours when at least one of them is
    // a separator, and none goes before the first character. With J for the joiner, ~/.config
    // turns into ~J/J.Jconfig.
    const auto joined = [&](QString path) {
        QString out;
        for (qsizetype i = 0; i < path.size(); ++i) {
            const QChar c = path.at(i);
            const auto separates = [](QChar s) { return QStringLiteral("/.-_~:?=&#%+").contains(s); };
            if (i > 0 && (separates(c) || separates(path.at(i - 1))))
                out += join;
            out += c;
        }
        return out;
    };
    // Each pair is a text and what it must become. A full stop or bracket that follows a path
    // stays outside it, and a scheme in capitals counts too. A slash between words, a lone ~ or /
    // and a scheme without an address are left as they are.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("Ohne Pfad, nur Text."), QStringLiteral("Ohne Pfad, nur Text.") },
        { QStringLiteral("den Ordner ~/Applications/Dictane löschen."),
            QStringLiteral("den Ordner ") + joined(QStringLiteral("~/Applications/Dictane"))
                + QStringLiteral(" löschen.") },
        { QStringLiteral("liegen in ~/.config/autostart."),
            QStringLiteral("liegen in ") + joined(QStringLiteral("~/.config/autostart")) + QLatin1Char('.') },
        { QStringLiteral("/opt/dictane-1.2"), joined(QStringLiteral("/opt/dictane-1.2")) },
        { QStringLiteral("(in /opt)"),
            QStringLiteral("(in ") + joined(QStringLiteral("/opt")) + QLatin1Char(')') },
        { QStringLiteral("und/oder ~ / nicht"), QStringLiteral("und/oder ~ / nicht") },
        { QStringLiteral("at https://platform.openai.com/account/api-keys."),
            QStringLiteral("at ") + joined(QStringLiteral("https://platform.openai.com/account/api-keys"))
                + QLatin1Char('.') },
        { QStringLiteral("(HTTP://example.org/?a=1&b=2#c)"),
            QLatin1Char('(') + joined(QStringLiteral("HTTP://example.org/?a=1&b=2#c")) + QLatin1Char(')') },
        { QStringLiteral("Schema https: allein"), QStringLiteral("Schema https: allein") },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TextWrap::keepPathsWhole(text), expected) << qPrintable(text);

    // Laid out at every width a path or address fits in, no line starts inside one; without the
    // joiners some do.
    const auto breaksInsidePaths = [](const QString &sentence, const QStringList &paths, bool whole) {
        const QString text = whole ? TextWrap::keepPathsWhole(sentence) : sentence;
        QFont font;
        font.setPointSizeF(10.5 * 0.75);
        // Counts, over all widths tried, the lines that begin strictly inside a path. A line that
        // begins with the path's first character is fine and is not counted.
        int inside = 0;
        const QFontMetricsF metrics(font);
        qreal longest = 0;
        for (const QString &path : paths)
            longest = std::max(longest, metrics.horizontalAdvance(path));
        for (int width = 160; width <= 320; width += 2) {
            // One longer than the line breaks where it must.
            if (width < longest + 2)
                continue;
            QTextLayout layout(text, font);
            QTextOption option;
            // This mode breaks in the middle of a word when nothing else fits, which is why widths
            // too narrow for the longest path are skipped above.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width has to be set before the next createLine call, as it decides how much
                // text this line takes and so where the next one starts.
                line.setLineWidth(width);
                for (const QString &path : paths) {
                    // The path must be looked up in the form it has in the text. With joiners in
                    // the sentence the plain path would not be found and indexOf would return -1.
                    const QString shown = whole ? TextWrap::keepPathsWhole(path) : path;
                    const qsizetype at = text.indexOf(shown);
                    if (line.textStart() > at && line.textStart() < at + shown.size())
                        ++inside;
                }
            }
            layout.endLayout();
        }
        return inside;
    };
    const std::pair<QString, QStringList> sentences[] = {
        { QStringLiteral("Danach Dictane beenden und den Ordner ~/Applications/Dictane löschen. Verwaiste "
                         "Autostart-Einträge liegen in ~/.config/autostart."),
            { QStringLiteral("~/Applications/Dictane"), QStringLiteral("~/.config/autostart") } },
        { QStringLiteral("Incorrect API key provided: sk-test-****7890. You can find your API key at "
                         "https://platform.openai.com/account/api-keys."),
            { QStringLiteral("https://platform.openai.com/account/api-keys") } },
    };
    for (const auto &[sentence, paths] : sentences) {
        // Without the joiners at least one line must break inside a path. Otherwise the zero on
        // the next line would prove nothing about them.
        EXPECT_GT(breaksInsidePaths(sentence, paths, false), 0) << "the fault this guards against";
        EXPECT_EQ(breaksInsidePaths(sentence, paths, true), 0) << qPrintable(sentence);
    }
}

TEST(ToolTipPlacement, ATooltipStandsWhereItCoversNothingReadBesideItsControl)
{
    const QRectF bounds(0, 0, 340, 600);
    const QRectF brand(16, 12, 150, 28);
    const QRectF status(140, 44, 60, 16);
    const QRectF wideStatus(20, 44, 300, 16);
    struct Case {
        const char *what;
        QRectF anchor;
        QSizeF size;
        std::vector<QRectF> keepClear;
        QPointF expected;
    };
    // The gap is 4. The first tip is centred below its anchor: x = 100 + 14 − 30 = 84, y = 12 + 28
    // + 4 = 44. Centring the third gives x = 174, over the status that ends at 200, so it slides
    // to 200. The fourth stands at the left: x = 296 − 4 − 100 = 192, y = 26 − 10 = 16. In the
    // last, a tip below would cover its full 100 × 20 = 2000, the left only 98 × 20 = 1960.
    const Case cases[] = {
        { "nothing to keep clear: centred below", { 100, 12, 28, 28 }, { 60, 20 }, {}, { 84, 44 } },
        { "centred below is clear", { 296, 12, 28, 28 }, { 60, 20 }, { brand, status }, { 280, 44 } },
        { "slid sideways off the status, still under its control", { 230, 12, 28, 28 }, { 140, 20 },
            { brand, status }, { 200, 44 } },
        { "no room below beside the status: to the left of its control", { 296, 12, 28, 28 }, { 100, 20 },
            { brand, wideStatus }, { 192, 16 } },
        { "covered everywhere: where it covers least", { 296, 12, 28, 28 }, { 100, 20 },
            { QRectF(0, 40, 340, 560), QRectF(0, 0, 290, 40) }, { 192, 16 } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToolTipPlacement::place(c.anchor, c.size, bounds, c.keepClear, 4), c.expected) << c.what;
        const QRectF tip(ToolTipPlacement::place(c.anchor, c.size, bounds, c.keepClear, 4), c.size);
        EXPECT_TRUE(bounds.contains(tip)) << c.what;
    }
}
