#include "App/QmlViews.h"
#include "Views/Symbols.h"
#include "Views/WorkflowCatalog.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

/// Every symbol name the module's QML files draw, with the file that names it.
std::vector<std::pair<QString, QString>> symbolsInQml()
{
    std::vector<std::pair<QString, QString>> found;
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
    EXPECT_EQ(catalog.named(QStringLiteral("Transcription")), nullptr);
    EXPECT_EQ(catalog.named(QString()), nullptr);
}

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareQmlEngine(engine); }
    void TearDown() override { QGuiApplication::setPalette(QPalette()); }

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
