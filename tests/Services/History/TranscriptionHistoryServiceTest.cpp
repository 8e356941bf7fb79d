/*
 * Runs a history service against real folders on disk and checks what it holds in memory, what it
 * writes to history.json and what it tells the user in German. A typical test lays out the file or
 * the folder, opens a service, changes the list, then opens a second service on the same folder to
 * see what a restart would read. HistoryTest supplies a temporary folder and a clock that moves
 * only when told to, so names and times built from the clock can be compared exactly. Warnings are
 * collected through a process-wide message handler, which has to be in place before the step
 * expected to log. The last two tests do the same on a small mounted file system that is filled up
 * on purpose.
 */
#include "Services/TranscriptionHistoryService.h"
#include "Fakes/OtherUsersFolder.h"

#include "Core/Errors.h"
#include "Fakes/SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The warnings logged while alive.
class WarningCapture {
public:
    // Clears what an earlier capture left, since the list is shared by all instances. For the same
    // reason two captures must not overlap: the second would empty the list of the first.
    WarningCapture()
    {
        s_lines.clear();
        // The handler is a plain function pointer, so the lambda can capture nothing and has to
        // write to a static list. Messages of other types are dropped, not passed on to the
        // previous handler.
        m_previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &line) {
                  if (type == QtWarningMsg)
                      s_lines.append(line);
              });
    }
    // Puts the earlier handler back, also when a failed ASSERT leaves the test early.
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Entries that share one time and differ in number and id. The texts hold quotes, a backslash and
// unbalanced brackets, so a reader that counts brackets without regard to strings would cut them
// in the wrong place.
QList<HistoryEntry> numberedEntries(int count, const QDateTime &time)
{
    QList<HistoryEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({ QUuid::createUuid(), QStringLiteral("Eintrag Nummer %1: \"a]}\" \\ {[").arg(i),
            WorkflowType::transcription, time });
    return entries;
}

QString systemReason(int code)
{
    return systemErrorText(code);
}

} // namespace

// A test's own data folder lies below m_root and does not exist until the service or a helper
// creates it. The service is opened by the test itself, so that files can be laid out before the
// constructor reads them.
class HistoryTest : public ::testing::Test {
protected:
    std::unique_ptr<TranscriptionHistoryService> open()
    {
        // The clock reads m_now through this at every call, so advance() also moves the time of
        // services that are already open. A service must not outlive the fixture.
        return std::make_unique<TranscriptionHistoryService>(folder(), [this] { return m_now; });
    }
    QString folder() const { return m_root.filePath(QStringLiteral("Dictane")); }
    QString file() const { return folder() + QStringLiteral("/history.json"); }
    // Replaces whatever the file holds. The ASSERT leaves only this helper, not the calling test,
    // which would go on with the file unwritten. The bytes are flushed when f goes out of scope,
    // before the caller opens a service.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Gives empty bytes for a file that cannot be opened, so an empty result does not tell a
    // missing file from an empty one.
    QByteArray readFile(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Takes fractions of a second down to milliseconds; a negative value sets the clock back.
    void advance(double seconds) { m_now = m_now.addMSecs(static_cast<qint64>(seconds * 1000)); }

    QTemporaryDir m_root;
    // The 400 ms are there on purpose: the file holds whole seconds, so a time that was saved and
    // loaded again differs from this one.
    QDateTime m_now = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 0, 400), Qt::UTC);
};

// A text of nothing but white space must not even create the file; otherwise only the ends are
// trimmed.
TEST_F(HistoryTest, addTrimsAndSkipsBlankTexts)
{
    auto history = open();
    history->add(QStringLiteral("   "), WorkflowType::transcription);
    history->add(QStringLiteral("\n \t"), WorkflowType::transcription);
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_FALSE(QFile::exists(file()));

    history->add(QStringLiteral("  Wort \n"), WorkflowType::summarize);
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->entries().first().text, QStringLiteral("Wort"));
}

TEST_F(HistoryTest, duplicateRuleLooksAtTheNewestEntryForFiveSeconds)
{
    // The first A is at second 0. At 4.9 the same text is skipped, while another type, then B,
    // then A again behind B are kept, which makes 4.
    auto history = open();
    history->add(QStringLiteral("A"), WorkflowType::transcription);
    advance(4.9);
    history->add(QStringLiteral("A"), WorkflowType::transcription); // same text and type: skipped
    history->add(QStringLiteral("A"), WorkflowType::textImprover); // another type: kept
    EXPECT_EQ(history->count(), 2);

    history->add(QStringLiteral("B"), WorkflowType::transcription);
    history->add(QStringLiteral("A"), WorkflowType::transcription); // not the newest any more
    EXPECT_EQ(history->count(), 4);

    // The newest A dates from second 4.9 and the clock now stands at 9.9. An age of exactly 5
    // seconds is outside the window, so A is kept.
    advance(5.0);
    history->add(QStringLiteral("A"), WorkflowType::transcription);
    EXPECT_EQ(history->count(), 5);

    // Canonically equivalent forms are the same text: é precomposed and e + combining acute.
    history->add(QStringLiteral("Caf\u00e9"), WorkflowType::transcription);
    // Must compare equal although the two strings differ in length and code points; a plain
    // comparison would give 7 entries.
    history->add(QStringLiteral("Cafe\u0301"), WorkflowType::transcription);
    EXPECT_EQ(history->count(), 6);

    // A newest entry dated in the future blocks, too.
    advance(-60);
    // The newest entry is now 60 seconds ahead of the clock. Its age is negative, which counts as
    // less than five seconds.
    history->add(QStringLiteral("Caf\u00e9"), WorkflowType::transcription);
    EXPECT_EQ(history->count(), 6);
}

// The limit drops from the old end: of Text 0 to Text 50 only Text 0 goes. The clock stands still
// meanwhile, but no text equals the one before it, so the duplicate rule does not interfere.
TEST_F(HistoryTest, keepsTheFiftyNewestInMemoryAndOnDisk)
{
    auto history = open();
    for (int i = 0; i < 51; ++i)
        history->add(QStringLiteral("Text %1").arg(i), WorkflowType::emojiText);
    ASSERT_EQ(history->count(), 50);
    EXPECT_EQ(history->entries().first().text, QStringLiteral("Text 50"));
    EXPECT_EQ(history->entries().last().text, QStringLiteral("Text 1"));

    auto reloaded = open();
    ASSERT_EQ(reloaded->count(), 50);
    // Ids and texts are compared, not whole entries, because the file does not hold the
    // milliseconds of the clock.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(reloaded->entries()[i].id, history->entries()[i].id);
        EXPECT_EQ(reloaded->entries()[i].text, history->entries()[i].text);
    }
}

// Pins the bytes other readers of the file may depend on: enum names as text, UTC times cut to the
// second (09:15:00.400 becomes 09:15:00Z), slashes escaped as \/, a two-space indent and
// upper-case ids.
TEST_F(HistoryTest, fileFormatAndPrivacy)
{
    auto history = open();
    history->add(QStringLiteral("a/b \"c\""), WorkflowType::textImprover);
    const QByteArray bytes = readFile(file());
    EXPECT_TRUE(bytes.contains("\"workflowType\": \"textImprover\"")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"timestamp\": \"2025-03-01T09:15:00Z\""));
    EXPECT_TRUE(bytes.contains("a\\/b \\\"c\\\""));
    EXPECT_TRUE(bytes.contains("\n  {\n"));
    const QString id = history->entries().first().id.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(bytes.contains(id.toUpper().toUtf8()));
    // An id made of digits alone reads the same in both cases, so the lower-case form counts as
    // wrong only where the two differ.
    EXPECT_FALSE(bytes.contains(id.toLower().toUtf8()) && id.toLower() != id.toUpper());

    // The word struct is needed, because the function stat hides the type of the same name.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    // The mask leaves the permission bits and drops the file type. Folder and file are open to
    // their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reloaded = open();
    EXPECT_EQ(reloaded->entries().first().text, QStringLiteral("a/b \"c\""));
    EXPECT_EQ(reloaded->entries().first().timestamp, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 0), Qt::UTC));
}

// A bad element costs only itself, not the list. Dropped here are an unknown workflow type, a
// malformed id, a time without the T, seconds and zone, and a missing text. The last two times are
// well formed but leave the years 1 to 9999 once turned into UTC: 23:30 at -01:00 on the last day
// of 9999 is 00:30 in the year 10000, and 00:30 at +01:00 on the first day of year 1 falls in the
// year before. The order of the keys does not matter.
TEST_F(HistoryTest, loadKeepsValidElementsInFileOrder)
{
    writeFile(R"([
      {"id":"11111111-1111-1111-1111-111111111111","text":"eins","workflowType":"summarize","timestamp":"2025-01-01T10:00:00Z"},
      {"id":"22222222-2222-2222-2222-222222222222","text":"x","workflowType":"dictation","timestamp":"2025-01-01T10:00:00Z"},
      {"id":"not-a-uuid","text":"x","workflowType":"summarize","timestamp":"2025-01-01T10:00:00Z"},
      {"id":"33333333-3333-3333-3333-333333333333","text":"x","workflowType":"summarize","timestamp":"2025-01-01 10:00"},
      {"id":"44444444-4444-4444-4444-444444444444","workflowType":"summarize","timestamp":"2025-01-01T10:00:00Z"},
      {"timestamp":"2024-12-31T23:00:00+01:00","workflowType":"translate","text":"zwei","id":"55555555-5555-5555-5555-555555555555"},
      {"id":"66666666-6666-6666-6666-666666666666","text":"x","workflowType":"summarize","timestamp":"9999-12-31T23:30:00-01:00"},
      {"id":"77777777-7777-7777-7777-777777777777","text":"x","workflowType":"summarize","timestamp":"0001-01-01T00:30:00+01:00"}
    ])");
    auto history = open();
    ASSERT_EQ(history->count(), 2);
    EXPECT_EQ(history->entries()[0].text, QStringLiteral("eins"));
    EXPECT_EQ(history->entries()[1].text, QStringLiteral("zwei"));
    // 23:00 at +01:00 is 22:00 in UTC.
    EXPECT_EQ(history->entries()[1].timestamp, QDateTime(QDate(2024, 12, 31), QTime(22, 0), Qt::UTC));
}

// Loading takes over all 60 entries, so merely opening a long file loses nothing. The next add
// makes 61 and then cuts to 50, which drops 11 at once.
TEST_F(HistoryTest, longFileIsCutOnlyAtTheNextAdd)
{
    QList<HistoryEntry> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(
            { QUuid::createUuid(), QStringLiteral("e%1").arg(i), WorkflowType::transcription, m_now });
    writeFile(TranscriptionHistoryService::encode(sixty));
    auto history = open();
    EXPECT_EQ(history->count(), 60);
    history->add(QStringLiteral("neu"), WorkflowType::transcription);
    EXPECT_EQ(history->count(), 50);
}

TEST_F(HistoryTest, aCutOffFileKeepsItsCompleteEntriesAndIsKeptUnderItsOwnName)
{
    // Whole seconds, as the file holds them.
    const QList<HistoryEntry> written = numberedEntries(35, m_now.addMSecs(-m_now.time().msec()));
    // The cut at 1500 bytes falls somewhere among the 35 entries. The number that stay whole is
    // worked out below, not written down, so the test holds if the layout changes a little.
    const QByteArray whole = TranscriptionHistoryService::encode(written);
    const QByteArray damaged = whole.left(1500);
    // The entries whose closing brace lies within the cut ("\n]" follows the last one).
    qsizetype complete = 0;
    // The encoding of the first n entries, less its closing "\n]", ends exactly at the brace of
    // entry n and is a prefix of the whole file. As long as that length fits into the cut, entry n
    // is complete.
    while (TranscriptionHistoryService::encode(written.mid(0, complete + 1)).size() - 2 <= damaged.size())
        ++complete;
    // More than one must survive, as the notice expected below is in the plural, and fewer than
    // all, or nothing would have been damaged.
    ASSERT_GT(complete, 1);
    ASSERT_LT(complete, 35);
    writeFile(damaged);

    // Set up before open(), since the damage is found and logged in the constructor.
    WarningCapture log;
    auto history = open();
    EXPECT_EQ(history->entries(), written.mid(0, complete));
    const QString kept = history->keptDamagedFile();
    // The name carries the clock's time, 2025-03-01 09:15:00, without the milliseconds.
    EXPECT_EQ(kept, folder() + QStringLiteral("/history-damaged-20250301-091500.json"));
    EXPECT_EQ(readFile(kept), damaged);
    EXPECT_EQ(history->damageNotice(),
        QStringLiteral("Der Verlauf war beschädigt. %1 Einträge wurden gerettet; die beschädigte Datei liegt "
                       "unter %2.")
            .arg(complete)
            .arg(kept));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(kept));
    EXPECT_TRUE(history->saveError().isEmpty());

    // What was rescued is written at once: the next start reads it whole, with nothing to tell.
    auto reloaded = open();
    EXPECT_EQ(reloaded->entries(), written.mid(0, complete));
    EXPECT_TRUE(reloaded->damageNotice().isEmpty());

    // The spy counts from here on, so the one signal it sees comes from the dismissal and not from
    // loading.
    QSignalSpy notices(history.get(), &TranscriptionHistoryService::damageNoticeChanged);
    history->dismissDamageNotice();
    EXPECT_TRUE(history->damageNotice().isEmpty());
    EXPECT_EQ(notices.count(), 1);
}

// The clock stands still over all three rounds, so each copy wants the same name and has to move
// on to the next free number. The first takes the plain name, the second -2, and the third finds
// -3 occupied by a folder and takes -4.
TEST_F(HistoryTest, everyDamagedFileGetsACopyOfItsOwn)
{
    const QList<QByteArray> damages = { R"({"not": "an array"})", "[ not json", "[\n  {\"id\": \"1" };
    QStringList kept;
    // Also at the same second: no copy replaces an earlier one, nor anything else in its place.
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/history-damaged-20250301-091500-3.json/occupied")));
    for (const QByteArray &damaged : damages) {
        writeFile(damaged);
        auto history = open();
        EXPECT_TRUE(history->entries().isEmpty());
        EXPECT_TRUE(history->damageNotice().startsWith(QStringLiteral(
            "Der Verlauf war beschädigt. Kein Eintrag konnte gerettet werden; die beschädigte Datei "
            "liegt unter ")));
        kept.append(history->keptDamagedFile());
        // After the damaged file is out of the way saving works normally, and a fresh service
        // finds just the new entry.
        history->add(QStringLiteral("neu"), WorkflowType::transcription);
        EXPECT_EQ(open()->count(), 1);
    }
    EXPECT_EQ(kept,
        QStringList({ folder() + QStringLiteral("/history-damaged-20250301-091500.json"),
            folder() + QStringLiteral("/history-damaged-20250301-091500-2.json"),
            folder() + QStringLiteral("/history-damaged-20250301-091500-4.json") }));
    // Read after all rounds, so a later copy that had replaced an earlier one would show here.
    for (int i = 0; i < damages.size(); ++i)
        EXPECT_EQ(readFile(kept[i]), damages[i]) << i;
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(kept.first()).constData(), &info), 0);
    // writeFile sets no mode of its own, so it is the service that sees to it that the copy is
    // private.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HistoryTest, aFileThatCannotBeOpenedIsMovedAsideAndSaid)
{
    // A folder in the file's place cannot be opened, whoever runs the test. Kept aside, a folder
    // stays one its owner may open; one that a link there leads to keeps its mode.
    const QString linked = m_root.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QDir().mkpath(linked + QStringLiteral("/inside")));
    ASSERT_EQ(::chmod(QFile::encodeName(linked).constData(), 0755), 0);
    // The functions run inside the loop, not here: both layouts use the same path, so the second
    // may be made only after the first is cleared away.
    const struct {
        const char *name;
        std::function<bool()> layOut;
        unsigned keptMode;
    } cases[] = {
        { "a folder", [&] { return QDir().mkpath(file() + QStringLiteral("/inside")); }, 0700 },
        { "a link to a folder", [&] { return QFile::link(linked, file()); }, 0755 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts every round from an empty data folder, so no copy of the round before takes the
        // name. The linked folder lies outside it and survives.
        ASSERT_TRUE(QDir(folder()).removeRecursively() && QDir().mkpath(folder()));
        ASSERT_TRUE(c.layOut());
        auto history = open();
        EXPECT_TRUE(history->entries().isEmpty());
        const QString kept = history->keptDamagedFile();
        EXPECT_EQ(history->damageNotice(),
            QStringLiteral(
                "Der Verlauf konnte nicht gelesen werden (%1). Kein Eintrag konnte gerettet werden; die "
                "Datei liegt jetzt unter %2.")
                .arg(systemReason(EISDIR), kept));
        struct stat info { };
        // stat follows links, so for the second case this is the mode of the folder linked to. It
        // must still be 0755, while a real folder is narrowed to 0700.
        ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.keptMode);
        // The content has to be reachable under the new name: the folder is kept with what it
        // holds, the link still leads to its target.
        EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/inside")));
        history->add(QStringLiteral("neu"), WorkflowType::transcription);
        EXPECT_TRUE(history->saveError().isEmpty());
        EXPECT_EQ(open()->count(), 1);
    }
}

// Saving would destroy the only copy of the damaged file, so until that copy is secured under
// another name every change stays in memory. The test first blocks all names, then frees one.
TEST_F(HistoryTest, aDamagedFileThatCannotBeKeptAsideIsNotWrittenOverUntilItIsKept)
{
    const QList<HistoryEntry> written = numberedEntries(10, m_now.addMSecs(-m_now.time().msec()));
    const QByteArray damaged = TranscriptionHistoryService::encode(written).left(1000);
    writeFile(damaged);
    // Every name a copy may take at this second is taken.
    QStringList names;
    // The first name has no number and the others run from -2 to -100, which makes 100 names.
    // After that the service gives up.
    for (int number = 1; number <= 100; ++number) {
        names.append(folder() + QStringLiteral("/history-damaged-20250301-091500")
            + (number == 1 ? QString() : QStringLiteral("-%1").arg(number)) + QStringLiteral(".json"));
        ASSERT_TRUE(QDir().mkpath(names.last()));
    }

    WarningCapture log;
    auto history = open();
    const QList<HistoryEntry> rescued = history->entries();
    // At least two, for the plural in the notice.
    ASSERT_GT(rescued.size(), 1);
    EXPECT_TRUE(history->keptDamagedFile().isEmpty());
    EXPECT_EQ(history->damageNotice(),
        QStringLiteral("Der Verlauf war beschädigt. %1 Einträge wurden gerettet; die Datei konnte nicht "
                       "aufbewahrt werden.")
            .arg(rescued.size()));
    // Nothing has been refused yet; the error appears with the first change that cannot be
    // written.
    EXPECT_TRUE(history->saveError().isEmpty());

    // Additions and removals change the list in memory only, and say why.
    QSignalSpy errors(history.get(), &TranscriptionHistoryService::saveErrorChanged);
    history->add(QStringLiteral("eins"), WorkflowType::transcription);
    EXPECT_EQ(readFile(file()), damaged);
    // Takes away "eins" again, so that of these three changes only "zwei" is left over the rescued
    // entries.
    history->remove(history->entries().first().id);
    history->add(QStringLiteral("zwei"), WorkflowType::summarize);
    EXPECT_EQ(readFile(file()), damaged);
    EXPECT_EQ(history->saveError(),
        QStringLiteral(
            "Der Verlauf wird nicht gespeichert: Die beschädigte Datei history.json konnte nicht "
            "aufbewahrt werden, und Speichern würde sie überschreiben. Die Einträge bleiben erhalten, "
            "solange Dictane läuft, und werden geschrieben, sobald die Datei aufbewahrt ist."));
    // Three changes were held back for the same reason, yet the error is announced once, as its
    // text stays the same.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(log.lines().size(), 2); // the damage at the start, the first save held back

    // A name comes free: the next change keeps the file there, then writes the whole list.
    ASSERT_TRUE(QDir(names[56]).removeRecursively());
    QSignalSpy notices(history.get(), &TranscriptionHistoryService::damageNoticeChanged);
    history->add(QStringLiteral("drei"), WorkflowType::transcription);
    EXPECT_EQ(history->keptDamagedFile(), names[56]);
    EXPECT_EQ(readFile(names[56]), damaged);
    EXPECT_TRUE(history->saveError().isEmpty());
    // One signal when the error was set, one when it was cleared.
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(history->damageNotice(),
        QStringLiteral("Der Verlauf war beschädigt. %1 Einträge wurden gerettet; die beschädigte Datei liegt "
                       "unter %2.")
            .arg(rescued.size())
            .arg(names[56]));
    EXPECT_EQ(notices.count(), 1);
    // The two are "drei" and "zwei", newest first, with the rescued entries behind them in their
    // old order.
    ASSERT_EQ(history->count(), rescued.size() + 2);
    EXPECT_EQ(history->entries().mid(2), rescued);
    // Compares ids because the new entries carry milliseconds in memory that the file does not
    // hold.
    QList<QUuid> ids;
    const auto reopened = open();
    for (const HistoryEntry &entry : reopened->entries())
        ids.append(entry.id);
    QList<QUuid> expected;
    for (const HistoryEntry &entry : history->entries())
        expected.append(entry.id);
    EXPECT_EQ(ids, expected);
}

TEST_F(HistoryTest, fileNestedFarTooDeepIsUnreadableAndKept)
{
    // Refused before it is parsed: copying or writing such a value recurses once per level.
    const QByteArray deep = "[" + QByteArray(100'000, '{') + "]";
    // Every bracket here is closed, so this is well-formed JSON and only its depth can be the
    // reason to refuse it. The value above is broken as well as deep.
    const QByteArray deepArrays = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    EXPECT_FALSE(TranscriptionHistoryService::decode(deep).has_value());
    EXPECT_FALSE(TranscriptionHistoryService::decode(deepArrays).has_value());
    EXPECT_TRUE(TranscriptionHistoryService::salvage(deep).isEmpty());
    EXPECT_TRUE(TranscriptionHistoryService::salvage(deepArrays).isEmpty());

    writeFile(deepArrays);
    auto history = open();
    EXPECT_TRUE(history->entries().isEmpty());
    // The refusal takes the same way as any other damage: the file is kept byte for byte and the
    // history starts empty.
    EXPECT_EQ(readFile(history->keptDamagedFile()), deepArrays);
    history->add(QStringLiteral("neu"), WorkflowType::transcription);
    EXPECT_EQ(open()->count(), 1);
}

TEST(HistorySalvage, KeepsTheValidElementsThatStandWholeBeforeTheDamage)
{
    // A raw string, so the backslash reaches the parser as a JSON escape. The quote behind it does
    // not end the text, and the brackets around it are text, not structure.
    const QByteArray one
        = R"({"id":"11111111-1111-1111-1111-111111111111","text":"eins ]}\" [{","workflowType":"summarize","timestamp":"2025-01-01T10:00:00Z"})";
    const QByteArray two
        = R"({"timestamp":"2025-01-01T10:00:00Z","workflowType":"translate","text":"zwei","id":"22222222-2222-2222-2222-222222222222"})";
    const QByteArray invalid
        = R"({"id":"not-a-uuid","text":"x","workflowType":"summarize","timestamp":"2025-01-01T10:00:00Z"})";
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList texts;
    };
    const QStringList both = { QStringLiteral("eins ]}\" [{"), QStringLiteral("zwei") };
    const QStringList first = { both.first() };
    // The rescue reads from the start and stops at the first thing that is not valid JSON in its
    // place; nothing behind that point is taken, even if whole. An element that is valid JSON but
    // no entry is passed over and the reading goes on. The cut at 60 bytes ends right behind "eins
    // ]}", so a scan blind to strings would take that brace for the end of the object. The cut at
    // 40 bytes ends inside a key. A byte order mark and blanks before the bracket are allowed.
    const Case cases[] = {
        { "whole", "[" + one + ",\n " + two + "]", both },
        { "cut inside the second", "[" + one + ", " + two.left(40), first },
        { "cut inside a string that holds brackets", "[" + one.left(60), {} },
        { "cut after a comma", "[" + one + ",", first },
        { "cut after the last element", "\xEF\xBB\xBF [\r\n\t" + one + " , " + two, both },
        { "elements that are no entries are skipped", "[1, \"x\", null, [2], " + invalid + "," + two,
            { both.last() } },
        { "broken element ends the rescue", "[" + one + ", {\"id\": nope}, " + two + "]", first },
        { "missing comma ends the rescue", "[" + one + " " + two + "]", first },
        { "a number cut off may have lost digits", "[" + one + ", 12", first },
        { "an object is no history", R"({"a": [)" + one + "]}", {} },
        { "empty", "", {} },
        { "blank", " \n", {} },
        { "bracket only", "[", {} },
    };
    for (const Case &c : cases) {
        QStringList texts;
        for (const HistoryEntry &entry : TranscriptionHistoryService::salvage(c.bytes))
            texts.append(entry.text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// Runs the same course against three obstacles: a save fails, the list lives on in memory, the
// error is told once, and the first save that works writes all that was missed.
TEST_F(HistoryTest, aFailedSaveIsSaidOnceKeepsTheEntriesAndCatchesUpWhenSavingWorksAgain)
{
    // What stops every save, whoever runs the test, until it goes.
    OtherUsersFolder theirs(m_root.filePath(QStringLiteral("others")));
    struct Case {
        const char *name;
        QString folder; // a folder named after the case where empty
        std::function<bool(const QString &folder)> block;
        std::function<bool(const QString &folder)> unblock;
        std::function<QString(const QString &folder)> reason;
    };
    // Captures the code by value, because the inner function is called long after systemSays has
    // returned. The folder is ignored, as the system's message does not name it.
    const auto systemSays = [](int code) { return [code](const QString &) { return systemReason(code); }; };
    const Case cases[] = {
        { "a file where the data folder should be", {},
            [](const QString &folder) {
                QFile blocker(folder);
                return blocker.open(QIODevice::WriteOnly);
            },
            [](const QString &folder) { return QFile::remove(folder); },
            [](const QString &folder) { return QStringLiteral("„%1“ ist kein Ordner").arg(folder); } },
        { "a folder where history.json should be", {},
            [](const QString &folder) { return QDir().mkpath(folder + QStringLiteral("/history.json/x")); },
            [](const QString &folder) {
                return QDir(folder + QStringLiteral("/history.json")).removeRecursively();
            },
            systemSays(EISDIR) },
        { "a data folder of another user", theirs.path(), [&](const QString &) { return theirs.giveAway(); },
            [&](const QString &) { return theirs.takeBack(); },
            [](const QString &folder) {
                return QStringLiteral("Der Ordner „%1“ gehört einem anderen Benutzer").arg(folder);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.folder.isEmpty() ? m_root.filePath(QString::fromLatin1(c.name)) : c.folder;
        // Hides the fixture's open() and passes no clock. The entries are told apart by text, so
        // their times do not matter.
        const auto open = [&] { return std::make_unique<TranscriptionHistoryService>(folder); };
        // Opened before the obstacle is put up, so loading finds nothing wrong. With a folder
        // already in the file's place the constructor would move it aside, and the save would then
        // succeed.
        auto history = open();
        ASSERT_TRUE(c.block(folder)) << theirs.why().toStdString();
        WarningCapture log;
        QSignalSpy errors(history.get(), &TranscriptionHistoryService::saveErrorChanged);
        history->add(QStringLiteral("eins"), WorkflowType::transcription);
        history->add(QStringLiteral("zwei"), WorkflowType::summarize);
        // An unknown id changes nothing in the list but still tries to save. That makes three
        // failed saves, with one signal and one warning between them.
        history->remove(QUuid::createUuid());
        EXPECT_EQ(history->count(), 2);
        EXPECT_EQ(history->saveError(),
            QStringLiteral(
                "Der Verlauf konnte nicht gespeichert werden: %1. Die Einträge bleiben erhalten, "
                "solange Dictane läuft, und werden geschrieben, sobald das Speichern wieder gelingt.")
                .arg(c.reason(folder)));
        EXPECT_EQ(errors.count(), 1);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(c.reason(folder))) << log.lines().first().toStdString();

        ASSERT_TRUE(c.unblock(folder)) << theirs.why().toStdString();
        // The entry that triggers the save is written together with the two that were only in
        // memory.
        history->add(QStringLiteral("drei"), WorkflowType::transcription);
        EXPECT_TRUE(history->saveError().isEmpty());
        EXPECT_EQ(errors.count(), 2);
        QStringList texts;
        const auto reopened = open();
        for (const HistoryEntry &entry : reopened->entries())
            texts.append(entry.text);
        EXPECT_EQ(
            texts, QStringList({ QStringLiteral("drei"), QStringLiteral("zwei"), QStringLiteral("eins") }));
    }
}

// Removing an unknown id must bring back a file that has gone, without reporting a change of the
// list.
TEST_F(HistoryTest, deleteAndClearAlwaysRewrite)
{
    auto history = open();
    history->add(QStringLiteral("eins"), WorkflowType::transcription);
    history->add(QStringLiteral("zwei"), WorkflowType::transcription);
    QSignalSpy changes(history.get(), &TranscriptionHistoryService::entriesChanged);

    QFile::remove(file());
    history->remove(QUuid::createUuid());
    EXPECT_EQ(history->count(), 2);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(QFile::exists(file()));

    history->remove(history->entries().first().id);
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->entries().first().text, QStringLiteral("eins"));

    history->clear();
    // An emptied history is written as an empty array; the file is not deleted.
    EXPECT_EQ(readFile(file()).trimmed(), QByteArray("[]"));
    // One signal for the removal that hit an entry and one for clear().
    EXPECT_EQ(changes.count(), 2);
}

TEST(HistoryOnAFullDisk, aSaveThatFindsNoRoomKeepsTheFileAndTheEntriesAndSaysWhyInGerman)
{
    // A true result ends this run of the test before any folder is made.
    if (ranInOwnMountNamespace())
        return;
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Dictane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder has to exist before it can be mounted on, and the service is created only
    // afterwards, so that it works inside the mount. Declared after root, disk is destroyed first,
    // while the folder is still there.
    SmallTmpfs disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    auto history = std::make_unique<TranscriptionHistoryService>(folder);
    // The texts differ, or the duplicate rule would skip entries added within five seconds.
    for (int i = 1; i <= 5; ++i)
        history->add(QStringLiteral("Eintrag %1").arg(i), WorkflowType::transcription);
    const QString file = history->filePath();
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    // Closed here and opened again after the failed save, so the second read sees whatever file
    // then bears the name.
    stored.close();
    ASSERT_LT(before.size(), 16 * 1024);

    disk.fill(64 * 1024);
    WarningCapture log;
    history->add(QStringLiteral("Diktat auf vollem Datenträger"), WorkflowType::transcription);
    EXPECT_EQ(history->count(), 6);
    EXPECT_EQ(history->saveError(),
        QStringLiteral(
            "Der Verlauf konnte nicht gespeichert werden: Der Speicherplatz ist voll. Die Einträge "
            "bleiben erhalten, solange Dictane läuft, und werden geschrieben, sobald das Speichern "
            "wieder gelingt."));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("Der Speicherplatz ist voll")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
    stored.close();
    // A restart now would find the 5 entries from before, while the running service holds 6. The
    // old file must not be truncated by the attempt.
    EXPECT_EQ(TranscriptionHistoryService(folder).count(), 5);

    // Room again: the next change writes all of it.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    history->add(QStringLiteral("Danach"), WorkflowType::transcription);
    EXPECT_TRUE(history->saveError().isEmpty());
    // Five from the start, the one that found no room and the one just added.
    EXPECT_EQ(TranscriptionHistoryService(folder).count(), 7);
    // Hidden files are listed too, so a temporary file left behind by the failed save would show
    // up.
    EXPECT_EQ(
        QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("history.json") });
}

TEST(HistoryOnAFullDisk, aDamagedFileKeptAsideSaysThatWhatWasRescuedIsNotSaved)
{
    if (ranInOwnMountNamespace())
        return;
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Dictane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallTmpfs disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    const QDateTime now(QDate(2025, 3, 1), QTime(9, 15, 0), Qt::UTC);
    // The 40 bytes taken off the end include the closing bracket and the brace of the fifth entry,
    // which leaves four whole ones.
    const QByteArray damaged = TranscriptionHistoryService::encode(numberedEntries(5, now)).chopped(40);
    {
        QFile file(folder + QStringLiteral("/history.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(damaged), damaged.size());
    }
    disk.fill(64 * 1024);

    // Keeping the damaged file and saving the rescued entries both happen in the constructor. With
    // the disk full the first has to succeed and the second to fail.
    TranscriptionHistoryService history(folder, [&] { return now; });
    EXPECT_EQ(history.count(), 4);
    ASSERT_FALSE(history.keptDamagedFile().isEmpty());
    QFile kept(history.keptDamagedFile());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(history.saveError().startsWith(
        QStringLiteral("Der Verlauf konnte nicht gespeichert werden: Der Speicherplatz ist voll.")))
        << history.saveError().toStdString();
    // No empty file takes the damaged one's place, to be read as an empty history at the next start.
    EXPECT_FALSE(QFileInfo::exists(history.filePath()));

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    history.add(QStringLiteral("Danach"), WorkflowType::transcription);
    EXPECT_TRUE(history.saveError().isEmpty());
    // The four rescued entries and the new one; the rescue was not lost with the first failed
    // save.
    EXPECT_EQ(TranscriptionHistoryService(folder).count(), 5);
}
