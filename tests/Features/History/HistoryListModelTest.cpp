/*
 * Checks the history list from its two static helpers up to the file on disk. The first two tests
 * feed tables of cases to the search match and the time text. The others run the model on a real
 * history service in a temporary folder, where service and model read the same settable time.
 * Entries go in through the service and come back through the model's roles, its signals and the
 * stored file, so a test sees all three agree.
 */
#include "Features/History/HistoryListModel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Berlin in winter, without needing the time-zone database.
const QTimeZone berlin(3600);

QDateTime at(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), berlin);
}

// Only the ends of the query are trimmed: the two spaces inside "Termin  morgen" count and find
// nothing. A query that is blank after trimming matches every text, even an empty one. The match
// works in both directions, so an accent or ß may stand in the text, in the query or in both.
TEST(HistorySearch, FindsTheTrimmedQueryRegardlessOfCaseAndAccents)
{
    struct Case {
        const char *text;
        const char *query;
        bool found;
    };
    const Case cases[] = {
        { "Über den Fluss", "uber", true },
        { "Über den Fluss", "ÜBER DEN", true },
        { "uber alles", "Über", true },
        { "Ein Café am Eck", "CAFE", true },
        { "Une idée naïve", "naive", true },
        { "Die Straße hinab", "STRASSE", true },
        { "Die Strasse hinab", "straße", true },
        { "Termin morgen", "  morgen \n", true },
        { "Termin morgen", "", true },
        { "Termin morgen", " \t\n ", true },
        { "", "   ", true },
        { "Termin morgen", "Termin  morgen", false },
        { "Termin morgen", "übermorgen", false },
        { "", "a", false },
        { "Angebot", "angebote", false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HistoryListModel::matches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.found)
            << c.text << " / " << c.query;
    }
}

TEST(HistoryTimeText, TodayYesterdayOrTheDateInTheZoneOfNow)
{
    // Ten past midnight separates calendar days from elapsed time: 23:59 is only eleven minutes
    // ago and still has to read "Gestern".
    const QDateTime justAfterMidnight = at(2025, 3, 8, 0, 10);
    struct Case {
        QDateTime timestamp;
        const char *expected;
    };
    // The day is judged after conversion to the zone of now. 22:59 UTC plus one hour is 23:59 on 7
    // March, hence "Gestern", while half an hour later in UTC the entry falls on 8 March.
    const Case cases[] = {
        { at(2025, 3, 8, 0, 5), "Heute, 00:05" },
        { at(2025, 3, 7, 23, 59), "Gestern, 23:59" },
        { at(2025, 3, 7, 0, 0), "Gestern, 00:00" },
        { at(2025, 3, 6, 23, 59), "06.03., 23:59" },
        // Another year and the future show the day without a prefix.
        { at(2024, 3, 7, 14, 5), "07.03., 14:05" },
        { at(2024, 3, 8, 9, 5), "08.03., 09:05" },
        { at(2025, 3, 9, 14, 5), "09.03., 14:05" },
        // Stored in UTC: 23:30 UTC is already the next day in Berlin.
        { QDateTime(QDate(2025, 3, 7), QTime(23, 30), Qt::UTC), "Heute, 00:30" },
        { QDateTime(QDate(2025, 3, 7), QTime(22, 59), Qt::UTC), "Gestern, 23:59" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(HistoryListModel::timeText(c.timestamp, justAfterMidnight), QString::fromUtf8(c.expected))
            << c.timestamp.toString(Qt::ISODate).toStdString();

    // The opposite case: almost fifteen hours apart, but on the same calendar day, so still
    // "Heute".
    EXPECT_EQ(HistoryListModel::timeText(at(2025, 3, 8, 9, 5), at(2025, 3, 8, 23, 59)),
        QStringLiteral("Heute, 09:05"));
}

/// The model over a real history in a temporary folder, with manual clocks for both.
class HistoryListModelTest : public ::testing::Test {
protected:
    HistoryListModelTest()
    {
        // Both clocks read the member now when they are called, so assigning it moves the service
        // and the model together.
        model.setClock([this] { return now; });
        model.setHistory(&history);
    }

    /// Adds an entry made at `time`.
    void add(const QString &text, WorkflowType type, const QDateTime &time)
    {
        // This also moves what the model takes for today. After entries at 23:59 on 7 March and
        // 00:05 on 8 March, the first one reads "Gestern".
        now = time;
        history.add(text, type);
    }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts.append(model.data(model.index(row), HistoryListModel::TextRole).toString());
        return texts;
    }
    QString role(int row, HistoryListModel::Role role) const
    {
        return model.data(model.index(row), role).toString();
    }
    // Decodes what is on disk instead of asking the service, so it shows whether a change was
    // written. A file that is missing or cannot be decoded gives an empty list too, so emptiness
    // alone does not prove that a file exists.
    QList<HistoryEntry> storedEntries() const
    {
        QFile file(history.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return TranscriptionHistoryService::decode(file.readAll()).value_or(QList<HistoryEntry>());
    }

    // The order of these members matters. The history needs the folder's path and a clock that
    // reads now, so both come before it; the model points to the history and therefore comes
    // later, which also destroys it first.
    QTemporaryDir folder;
    QDateTime now = at(2025, 3, 7, 9, 0);
    TranscriptionHistoryService history { folder.path(), [this] { return now; } };
    HistoryListModel model;
    // Watches the model's signals and indexes during every test of this fixture and aborts the run
    // at the first inconsistency.
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
};

TEST_F(HistoryListModelTest, ShowsTheNewestFirstWithTheirTypeAndTime)
{
    EXPECT_TRUE(model.isHistoryEmpty());
    add(QStringLiteral("Erster Text"), WorkflowType::transcription, at(2025, 3, 6, 14, 5));
    add(QStringLiteral("Zweiter Text"), WorkflowType::summarize, at(2025, 3, 7, 23, 59));
    add(QStringLiteral("Dritter Text"), WorkflowType::textImprover, at(2025, 3, 8, 0, 5));

    EXPECT_FALSE(model.isHistoryEmpty());
    EXPECT_EQ(shownTexts(), (QStringList { "Dritter Text", "Zweiter Text", "Erster Text" }));
    EXPECT_EQ(role(0, HistoryListModel::WorkflowTypeRole), QStringLiteral("textImprover"));
    EXPECT_EQ(role(0, HistoryListModel::EntryIdRole), history.entries().first().id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(role(0, HistoryListModel::TimeTextRole), QStringLiteral("Heute, 00:05"));
    EXPECT_EQ(role(1, HistoryListModel::TimeTextRole), QStringLiteral("Gestern, 23:59"));
    EXPECT_EQ(role(2, HistoryListModel::TimeTextRole), QStringLiteral("06.03., 14:05"));

    // The next evening the texts move on once the page asks for them again.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // "Gestern" again goes by the calendar: the entry of 8 March, 00:05 is almost 42 hours old by
    // now, and the one from six minutes before it already shows its date.
    now = at(2025, 3, 9, 18, 0);
    model.refreshTimeTexts();
    // One signal has to cover all three rows.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(role(0, HistoryListModel::TimeTextRole), QStringLiteral("Gestern, 00:05"));
    EXPECT_EQ(role(1, HistoryListModel::TimeTextRole), QStringLiteral("07.03., 23:59"));
}

TEST_F(HistoryListModelTest, TheQueryNarrowsTheListAndFollowsNewEntries)
{
    // Each call moves now, so the offsets add up: with a start at 09:00 the three entries are made
    // at 09:00, 09:01 and 09:03.
    add(QStringLiteral("Über das Wetter"), WorkflowType::transcription, now);
    add(QStringLiteral("Einkaufsliste"), WorkflowType::transcription, now.addSecs(60));
    add(QStringLiteral("Wetterbericht für morgen"), WorkflowType::translate, now.addSecs(120));
    // The spies start after the three entries are in, so they count only what the queries and the
    // later entries cause.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &HistoryListModel::countChanged);

    model.setQuery(QStringLiteral("WETTER"));
    EXPECT_EQ(shownTexts(), (QStringList { "Wetterbericht für morgen", "Über das Wetter" }));
    model.setQuery(QStringLiteral("uber"));
    EXPECT_EQ(shownTexts(), (QStringList { "Über das Wetter" }));
    model.setQuery(QStringLiteral("nichts davon"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.isHistoryEmpty()) << "no results is not an empty history";
    model.setQuery(QStringLiteral("   "));
    EXPECT_EQ(model.rowCount(), 3);

    // A dictation that ends while the page is open joins a matching list at the top.
    model.setQuery(QStringLiteral("wetter"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    add(QStringLiteral("Noch mehr Wetter"), WorkflowType::transcription, now.addSecs(180));
    add(QStringLiteral("Kein Treffer"), WorkflowType::transcription, now.addSecs(240));
    EXPECT_EQ(shownTexts(), (QStringList { "Noch mehr Wetter", "Wetterbericht für morgen", "Über das Wetter" }));
    // Two entries were added, but only the matching one may announce a row. Argument 1 of
    // rowsInserted is the first new row, so 0 means the top.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 0);
    // The rows that stay shown are never rebuilt, so their delegates keep their state.
    EXPECT_EQ(resets.count(), 0);
    // The row count goes 3, 2, 1, 0, 3, 2, 3 over this test, which is six changes; the check asks
    // for five signals or more.
    EXPECT_GE(counts.count(), 5);
}

TEST_F(HistoryListModelTest, RemoveAndClearReachTheFile)
{
    add(QStringLiteral("Alpha"), WorkflowType::transcription, now);
    add(QStringLiteral("Beta"), WorkflowType::emojiText, now.addSecs(60));
    add(QStringLiteral("Gamma"), WorkflowType::dampfAblassen, now.addSecs(120));
    // The newest entry comes first, so the order is Gamma, Beta, Alpha and index 1 is Beta. The id
    // is taken now because the entry is about to go.
    const QUuid beta = history.entries().at(1).id;

    model.remove(beta.toString(QUuid::WithoutBraces));
    EXPECT_EQ(shownTexts(), (QStringList { "Gamma", "Alpha" }));
    // No event loop runs between the removal and this read, so the file has to be written by the
    // time remove() returns.
    QList<HistoryEntry> stored = storedEntries();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).text, QStringLiteral("Gamma"));
    EXPECT_EQ(stored.at(1).text, QStringLiteral("Alpha"));

    // An id that is no entry (or no id at all) changes nothing.
    model.remove(QUuid::createUuid().toString(QUuid::WithoutBraces));
    model.remove(QStringLiteral("kein Eintrag"));
    EXPECT_EQ(storedEntries().size(), 2);

    // "Leeren" while a search hides some entries still empties the whole history.
    QSignalSpy emptied(&model, &HistoryListModel::historyEmptyChanged);
    // Only Gamma stays visible while Alpha is still stored, so clearing just the visible rows
    // would leave Alpha in the history and fail below.
    model.setQuery(QStringLiteral("gamma"));
    ASSERT_EQ(model.rowCount(), 1);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.isHistoryEmpty());
    EXPECT_EQ(emptied.count(), 1);
    EXPECT_TRUE(history.entries().isEmpty());
    EXPECT_TRUE(storedEntries().isEmpty());
    // The list read above would be empty without a file as well, so this line makes sure that
    // clearing keeps the file.
    EXPECT_TRUE(QFile::exists(history.filePath()));
}

} // namespace
