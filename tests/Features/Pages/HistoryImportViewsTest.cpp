#include "ViewFixture.h"

#include "TestSupport.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class PagesTest : public ::testing::Test {
protected:
    void show(PopoverPage page)
    {
        views.state().setPage(page);
        ASSERT_NE(views.openPopover(), nullptr);
    }
    QQuickItem *find(const char *name) const
    {
        return ViewFixture::findVisible(views.window()->contentItem(), QString::fromLatin1(name));
    }
    bool shown(const char *name) const { return find(name) != nullptr; }
    QString text(const char *name) const
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    void click(const char *name)
    {
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr) << name;
        views.click(item);
    }
    void hoverOver(const char *name)
    {
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr);
        QTest::mouseMove(views.window(), item->mapToScene(QPointF(item->width() / 2, 20)).toPoint());
    }

    ViewFixture views;
    QQmlEngine engine;
};

TEST_F(PagesTest, HistoryShowsItsEmptyStateSearchesAndClears)
{
    views.open();
    show(PopoverPage::history);
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("clearButton"));
    EXPECT_TRUE(shown("searchField"));

    // A result that arrives while the page is open shows at once.
    TranscriptionHistoryService &history = *views.state().historyService();
    history.add(QStringLiteral("Über das Angebot sprechen wir morgen."), WorkflowType::textImprover);
    history.add(QStringLiteral("Einkaufsliste: Brot und Milch"), WorkflowType::transcription);
    ASSERT_TRUE(waitUntil([&] { return shown("historyList"); }));
    EXPECT_FALSE(shown("emptyState"));
    EXPECT_TRUE(shown("clearButton"));
    // The rows come with the list's next layout.
    ASSERT_TRUE(waitUntil([&] { return shown("timeText"); }));
    EXPECT_EQ(text("timeText").left(7), QStringLiteral("Heute, "));

    // The row's buttons show while the pointer is over it; copying shows the check mark.
    EXPECT_FALSE(shown("rowActions"));
    hoverOver("historyList");
    ASSERT_TRUE(waitUntil([&] { return shown("rowActions"); }));
    click("copyButton");
    EXPECT_EQ(views.clipboard.writes.value(0), QStringLiteral("Einkaufsliste: Brot und Milch"));

    QQuickItem *field = find("searchField");
    field->setProperty("text", QStringLiteral("uber"));
    EXPECT_TRUE(waitUntil([&] { return text("entryText") == QStringLiteral("Über das Angebot sprechen wir morgen."); }));
    EXPECT_TRUE(shown("clearSearchButton"));
    field->setProperty("text", QStringLiteral("Rechnung"));
    EXPECT_TRUE(waitUntil([&] { return shown("noResultsState"); }));
    EXPECT_FALSE(shown("historyList"));

    // "Leeren" empties the whole history, also what the search hides.
    click("clearButton");
    EXPECT_TRUE(history.entries().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return shown("emptyState"); }));
    EXPECT_FALSE(shown("noResultsState"));

    click("backButton");
    EXPECT_EQ(views.state().page(), PopoverPage::main);
}

TEST_F(PagesTest, ImportShowsEachPhaseAndStartsOver)
{
    views.storeKey(QStringLiteral("sk-test"));
    views.open();
    show(PopoverPage::fileImport);
    FileImportController &importer = *views.state().fileImportController();
    EXPECT_TRUE(shown("modePicker"));
    EXPECT_TRUE(shown("dropZone"));
    EXPECT_FALSE(shown("newButton"));
    EXPECT_EQ(text("modeExplanation"), QStringLiteral("Nur Whisper-Transkription, kein LLM-Schritt."));

    // The mode picker writes the controller's mode; the line follows it and the settings.
    click("segment_translate");
    EXPECT_EQ(importer.mode(), FileImportMode::translate);
    TranslateSettings translate = views.state().translateSettings();
    translate.targetLanguage = TranslateSettings::TargetLanguage::french;
    views.state().setTranslateSettings(translate);
    EXPECT_TRUE(waitUntil(
        [&] { return text("modeExplanation") == QStringLiteral("Erst transkribieren, dann nach Französisch übersetzen."); }));

    importer.setPhase(FileImportPhase::loading(QStringLiteral("Datei wird transkribiert ...")));
    EXPECT_TRUE(waitUntil([&] { return shown("progressBox"); }));
    EXPECT_FALSE(find("chooseFileButton")->isEnabled());
    EXPECT_FALSE(find("modeSegments")->isEnabled());

    importer.setPhase(FileImportPhase::done(QStringLiteral("Bonjour à tous.")));
    EXPECT_TRUE(waitUntil([&] { return shown("resultBlock") && shown("newButton"); }));
    EXPECT_EQ(text("resultText"), QStringLiteral("Bonjour à tous."));
    click("copyResultButton");
    EXPECT_EQ(views.clipboard.writes.value(0), QStringLiteral("Bonjour à tous."));
    click("newButton");
    EXPECT_EQ(importer.phase(), FileImportPhase::idle());
    EXPECT_EQ(importer.mode(), FileImportMode::translate) << "a new start keeps the mode";

    importer.setPhase(FileImportPhase::error(QStringLiteral("Datei konnte nicht gelesen werden.")));
    EXPECT_TRUE(waitUntil([&] { return shown("errorBox"); }));
    EXPECT_EQ(text("errorMessage"), QStringLiteral("Datei konnte nicht gelesen werden."));
    EXPECT_FALSE(shown("newButton"));
    click("otherFileButton");
    EXPECT_EQ(importer.phase(), FileImportPhase::idle());
    EXPECT_TRUE(waitUntil([&] { return !shown("errorBox"); }));
}

TEST_F(PagesTest, ImportInSecureLocalModeShowsOnlyTheNotice)
{
    views.installModel(ViewFixture::smallModel);
    views.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true } });
    views.open();
    views.state().fileImportController()->setPhase(FileImportPhase::done(QStringLiteral("Früher")));
    show(PopoverPage::fileImport);
    EXPECT_TRUE(shown("localModeNotice"));
    EXPECT_FALSE(shown("modePicker"));
    EXPECT_FALSE(shown("dropZone"));
    EXPECT_FALSE(shown("resultBlock"));
    EXPECT_TRUE(shown("newButton")) << "the header still offers a new start after a result";
}

} // namespace
