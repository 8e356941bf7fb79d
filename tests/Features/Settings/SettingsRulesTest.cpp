/*
 * Checks the logic behind the settings pages by calling it with plain values, without building a
 * widget. It covers placing items in rows, editing the list of custom terms, picking the opening
 * tab, wording the translation note and taking an API key from the clipboard. The larger tests
 * loop over a local table of named cases, each holding input and expected result, so a new rule
 * usually means a new row. The tests share no mutable state and can run in any order. German
 * interface texts are compared word for word, so rewording one in the product breaks its test.
 */
#include "Features/Settings/APIKeyEditor.h"
#include "Features/Settings/CustomTerms.h"
#include "Features/Settings/FlowArrangement.h"
#include "Features/Settings/SettingsTabs.h"
#include "Features/Settings/TranslationNote.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Infinity works as a limit because no finite right edge exceeds it, so the wrapping condition
// needs no special value for "no limit".
constexpr qreal unlimited = std::numeric_limits<qreal>::infinity();

// Positions are top left corners in item order. The size's width includes one spacing after the
// last item of the widest row, while its height has no gap below the last row.
struct FlowCase {
    const char *name;
    std::vector<QSizeF> items;
    qreal spacing;
    qreal limit;
    std::vector<QPointF> positions;
    QSizeF size;
};

TEST(FlowArrangementTest, PlacesItemsInRowsAsWordsInAParagraph)
{
    // In "the third wraps", the second item ends at 40 + 5 + 40 = 85 and stays. The third would
    // end at 90 + 40 = 130, past 100, so it starts a row at y = 20 + 5 = 25. The width is 90 with
    // the trailing gap, the height 25 + 20 = 45. With a limit of 85 two items still share a row
    // although the reported width is 90: the trailing gap counts in the size but not against the
    // limit.
    const std::vector<FlowCase> cases = {
        { "no items", {}, 5, 100, {}, { 0, 0 } },
        { "one item counts one trailing gap", { { 50, 20 } }, 5, 100, { { 0, 0 } }, { 55, 20 } },
        { "one item without limit", { { 50, 20 } }, 5, unlimited, { { 0, 0 } }, { 55, 20 } },
        { "the third wraps", { { 40, 20 }, { 40, 20 }, { 40, 20 } }, 5, 100, { { 0, 0 }, { 45, 0 }, { 0, 25 } },
            { 90, 45 } },
        { "ending exactly at the limit stays", { { 40, 20 }, { 40, 20 } }, 5, 85, { { 0, 0 }, { 45, 0 } },
            { 90, 20 } },
        { "too wide first item stays and sticks out", { { 150, 20 }, { 30, 10 } }, 5, 100, { { 0, 0 }, { 0, 25 } },
            { 155, 35 } },
        { "too wide item after another wraps", { { 30, 10 }, { 150, 20 } }, 5, 100, { { 0, 0 }, { 0, 15 } },
            { 155, 35 } },
        { "no limit keeps one row", { { 40, 20 }, { 60, 20 } }, 5, unlimited, { { 0, 0 }, { 45, 0 } }, { 110, 20 } },
        { "rows are as high as their highest item", { { 40, 20 }, { 40, 30 }, { 40, 10 } }, 5, 100,
            { { 0, 0 }, { 45, 0 }, { 0, 35 } }, { 90, 45 } },
        { "no spacing", { { 40, 20 }, { 40, 20 }, { 40, 20 } }, 0, 100, { { 0, 0 }, { 40, 0 }, { 0, 20 } },
            { 80, 40 } },
    };
    for (const FlowCase &c : cases) {
        // The case name is printed with a failure. Since EXPECT does not stop the loop, one run
        // reports every failing row.
        SCOPED_TRACE(c.name);
        const FlowArrangement arrangement = arrangeFlow(c.items, c.spacing, c.limit);
        EXPECT_EQ(arrangement.positions, c.positions);
        EXPECT_EQ(arrangement.size, c.size);
    }
}

// The added list holds only the terms to append, not the whole list after adding.
struct AddCase {
    const char *name;
    QStringList list;
    QString input;
    QStringList added;
};

TEST(CustomTermsTest, AddingTakesEachNewTermOnceInInputOrder)
{
    // Both strings show the same word: one has Ä as a single code point, the other has A followed
    // by a combining diaeresis. Their code units differ, so a plain string comparison would let
    // the same term in twice.
    const QString composed = QStringLiteral("\u00c4rzteblatt");
    const QString decomposed = QStringLiteral("A\u0308rzteblatt");
    const std::vector<AddCase> cases = {
        { "letter case matters, blanks go, repeats within the input go", {},
            QStringLiteral("Slack,slack;SLACK\n\n Slack "),
            { QStringLiteral("Slack"), QStringLiteral("slack"), QStringLiteral("SLACK") } },
        { "a known term is dropped, a new one appended", { QStringLiteral("Slack") },
            QStringLiteral("Slack, Postgres"), { QStringLiteral("Postgres") } },
        { "only known terms add nothing", { QStringLiteral("Slack") }, QStringLiteral("Slack"), {} },
        { "inner blanks and bars do not separate", {}, QStringLiteral("Quarterly Business Review; A|B"),
            { QStringLiteral("Quarterly Business Review"), QStringLiteral("A|B") } },
        { "separators and white space only", {}, QStringLiteral(" ,; \n\t\n"), {} },
        { "line breaks of other systems", {}, QStringLiteral("GitHub\r\nOAuth\r\n"),
            { QStringLiteral("GitHub"), QStringLiteral("OAuth") } },
        { "white space of every kind is trimmed", {}, QStringLiteral("\u00a0\tKubernetes\u2003"),
            { QStringLiteral("Kubernetes") } },
        { "a decomposed form of a known term", { composed }, decomposed, {} },
        { "composed and decomposed in one input", {}, composed + QLatin1Char(',') + decomposed, { composed } },
        { "other characters do not separate", {}, QStringLiteral("P&L/OKR.Tailwind"),
            { QStringLiteral("P&L/OKR.Tailwind") } },
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CustomTerms::newTerms(c.list, c.input), c.added);
    }
}

TEST(CustomTermsTest, RemovingTakesEveryEntryOfTheSameTerm)
{
    const QStringList list = { QStringLiteral("Slack"), QStringLiteral("\u00c4rzte"), QStringLiteral("OKR"),
        QStringLiteral("Slack"), QStringLiteral("slack") };
    // Both "Slack" entries go, while "slack" stays because letter case distinguishes terms. The
    // others keep their order.
    EXPECT_EQ(CustomTerms::withoutTerm(list, QStringLiteral("Slack")),
        QStringList({ QStringLiteral("\u00c4rzte"), QStringLiteral("OKR"), QStringLiteral("slack") }));
    // The argument is decomposed and the stored entry composed, so removal has to treat the two
    // forms as equal, just as adding does.
    EXPECT_EQ(CustomTerms::withoutTerm(list, QStringLiteral("A\u0308rzte")),
        QStringList({ QStringLiteral("Slack"), QStringLiteral("OKR"), QStringLiteral("Slack"), QStringLiteral("slack") }));
}

TEST(CustomTermsTest, AnInputCountsWhenItHoldsMoreThanBlanksAndTabs)
{
    EXPECT_FALSE(CustomTerms::hasInput(QString()));
    EXPECT_FALSE(CustomTerms::hasInput(QStringLiteral(" \t\u00a0 ")));
    // Line breaks count as input here even though newTerms finds no term in separators alone. An
    // enabled button therefore does not promise that something will be added.
    EXPECT_TRUE(CustomTerms::hasInput(QStringLiteral("\n\n"))) << "the bulk editor's button is enabled";
    EXPECT_TRUE(CustomTerms::hasInput(QStringLiteral(" x ")));
}

TEST(CustomTermsTest, TheExamplesAreElevenTermsThatAllAdd)
{
    const QStringList examples = CustomTerms::exampleTerms();
    // ASSERT ends the test on a wrong count, so first() and last() are not reached with an empty
    // list.
    ASSERT_EQ(examples.size(), 11);
    EXPECT_EQ(examples.first(), QStringLiteral("Veldra Concept"));
    EXPECT_EQ(examples.last(), QStringLiteral("P&L"));
    // Joining and parsing must give back the same list, so an example may not contain a comma,
    // semicolon or line break, nor repeat another one.
    EXPECT_EQ(CustomTerms::newTerms({}, examples.join(QStringLiteral(", "))), examples);
}

struct EstimateCase {
    const char *name;
    QStringList list;
    int estimate;
    bool tooLong;
};

TEST(CustomTermsTest, TheTokenEstimateWarnsFromSixHundredFiftySevenCharacters)
{
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD"); // one character, four UTF-16 units
    // The length covers the terms plus two characters between neighbours: 327 + 2 + 327 = 656. All
    // rows fit a third of the length, rounded down, plus 6: 13 characters give 4 + 6 = 10, 656
    // give 218 + 6 = 224 and 657 give 219 + 6 = 225. The warning starts above 224. The emoji rows
    // would far exceed that if code units were counted, as 656 of them take 2624.
    const std::vector<EstimateCase> cases = {
        { "two short terms", { QStringLiteral("GitHub"), QStringLiteral("Slack") }, 10, false },
        { "656 characters", { QString(327, QLatin1Char('a')), QString(327, QLatin1Char('b')) }, 224, false },
        { "657 characters", { QString(657, QLatin1Char('a')) }, 225, true },
        { "characters, not code units", { thumb.repeated(656) }, 224, false },
        { "one more character", { thumb.repeated(657) }, 225, true },
    };
    for (const EstimateCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CustomTerms::tokenEstimate(c.list), c.estimate);
        EXPECT_EQ(CustomTerms::isTooLong(c.list), c.tooLong);
    }
    EXPECT_EQ(CustomTerms::tokenLine({ QStringLiteral("GitHub"), QStringLiteral("Slack") }),
        QStringLiteral("~10/224 Whisper-Tokens belegt."));
    EXPECT_EQ(CustomTerms::tokenLine({ QString(657, QLatin1Char('a')) }),
        QStringLiteral("Liste ist sehr lang (~225/224 Tokens). Whisper schneidet ggf. ab \u2014 kürze sie für beste "
                       "Ergebnisse."));
}

TEST(CustomTermsTest, TheCountNamesOneTermInTheSingular)
{
    // 21 guards against choosing the singular by the last digit.
    const std::pair<qsizetype, const char *> cases[]
        = { { 1, "1 Begriff" }, { 2, "2 Begriffe" }, { 11, "11 Begriffe" }, { 21, "21 Begriffe" } };
    for (const auto &[count, expected] : cases)
        EXPECT_EQ(CustomTerms::countText(count), QString::fromUtf8(expected)) << count;
}

struct TabCase {
    const char *name;
    SettingsTabs::Setup setup;
    SettingsTabs::Tab tab;
};

TEST(SettingsTabsTest, OpensOnAccessWhileAnythingIsMissing)
{
    // The four flags are positional: permission, key, local model, location in ~/Applications.
    // Customize needs permission, the location and at least one of key and model; otherwise access
    // opens. Reordering the fields of Setup would still compile but change what these rows mean.
    const std::vector<TabCase> cases = {
        { "permission, key, in ~/Applications", { true, true, false, true }, SettingsTabs::customize },
        { "elsewhere", { true, true, false, false }, SettingsTabs::access },
        { "a local model instead of a key", { true, false, true, true }, SettingsTabs::customize },
        { "neither key nor model", { true, false, false, true }, SettingsTabs::access },
        { "no permission", { false, true, true, true }, SettingsTabs::access },
    };
    for (const TabCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsTabs::defaultTab(c.setup), c.tab);
    }
}

TEST(TranslationNoteTest, NamesTheTargetLanguageInBold)
{
    EXPECT_EQ(TranslationNote::forTarget(QStringLiteral("german")),
        QStringLiteral("Übersetzt automatisch nach <b>Deutsch</b>. Quellsprache erkennt Whisper selbst."));
    EXPECT_TRUE(TranslationNote::forTarget(QStringLiteral("italian")).contains(QStringLiteral("<b>Italienisch</b>")));
    // A value that is not a known language name gives an empty note instead of being placed
    // between the bold tags.
    EXPECT_TRUE(TranslationNote::forTarget(QStringLiteral("<i>english</i>")).isEmpty());
}

// A clipboard of nullopt means it holds no text at all, which differs from an empty string and has
// its own message. In each row either a key is expected or an error, never both.
struct PasteCase {
    const char *name;
    std::optional<QString> clipboard;
    std::optional<QString> key;
    QString error;
};

TEST(APIKeyEditorTest, APasteTakesThePlausibleKeyOfTheFirstLine)
{
    const QString key = QStringLiteral("sk-proj-ABCdef_0123456789-xyz");
    const QString noText = QStringLiteral("Zwischenablage enthält keinen Text.");
    const QString implausible = QStringLiteral("Zwischenablage enthält keinen plausiblen OpenAI API Key.");
    // A key needs the lower-case prefix and at least 20 characters after it, where ASCII letters,
    // digits, hyphen and underscore pass. The rows with a dot, an umlaut or a blank have 24
    // characters after the prefix, so only the odd character can cause the rejection. Only the
    // first line is looked at: a key on the second line is not found when the first is empty.
    const std::vector<PasteCase> cases = {
        { "no text", std::nullopt, std::nullopt, noText },
        { "the first line, trimmed", QStringLiteral("  ") + key + QStringLiteral(" \nzweite Zeile\n"), key, {} },
        { "the first line ends in a carriage return", key + QStringLiteral("\r\n"), key, {} },
        { "an empty first line", QStringLiteral("\n") + key, std::nullopt, implausible },
        { "empty text", QString(), std::nullopt, implausible },
        { "twenty characters after the prefix", QStringLiteral("sk-") + QString(20, QLatin1Char('a')),
            QStringLiteral("sk-") + QString(20, QLatin1Char('a')), {} },
        { "nineteen characters after the prefix", QStringLiteral("sk-") + QString(19, QLatin1Char('a')),
            std::nullopt, implausible },
        { "a character outside the key's alphabet", QStringLiteral("sk-abcdefghij.klmnopqrstuvw"), std::nullopt,
            implausible },
        { "a letter outside ASCII", QStringLiteral("sk-abcdefghij\u00e4klmnopqrstuvw"), std::nullopt, implausible },
        { "the prefix in capitals", QStringLiteral("SK-") + QString(24, QLatin1Char('a')), std::nullopt,
            implausible },
        { "a blank inside", QStringLiteral("sk-abcdefghij klmnopqrstuvw"), std::nullopt, implausible },
    };
    for (const PasteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const APIKeyEditor::Paste paste = APIKeyEditor::pasteFrom(c.clipboard);
        EXPECT_EQ(paste.key, c.key);
        EXPECT_EQ(paste.error, c.error);
    }
}

} // namespace
