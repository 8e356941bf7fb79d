/*
 * Checks how settings are turned into JSON and back, and how the file on disk is replaced, backed
 * up or left alone. The decoding tests hand bytes straight to SettingsContainer. The disk tests go
 * through SettingsFile or SettingsGroups on a folder in a temporary directory and then read the
 * bytes back themselves. The tests about backups load first and save with the same object, because
 * the backup depends on what that load lost. The full-disk tests mount a small tmpfs over the
 * settings folder and skip themselves where mounting is not permitted.
 */
#include "App/SettingsFile.h"
#include "App/SettingsGroups.h"
#include "Fakes/OtherUsersFolder.h"
#include "Fakes/SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives empty bytes for a file that cannot be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper and marks the
// test as failed; the caller runs on. The bytes are flushed when the QFile is destroyed at the
// end.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Which of the seven groups a read gave, in field order.
std::vector<bool> present(const SettingsContainer &c)
{
    // The order has to match the rows of zeros and ones in the decoding table; a new group needs
    // an entry here and in each row.
    return { c.app.has_value(), c.transcription.has_value(), c.textImprovement.has_value(),
        c.dampfAblassen.has_value(), c.emojiText.has_value(), c.summarize.has_value(),
        c.translate.has_value() };
}

// Every group with its default values, encoded once before the tests run. Tests alter a parsed
// copy of it or store it as a complete file.
const QByteArray fullDocument = SettingsContainer { AppSettings {}, TranscriptionSettings {},
    TextImprovementSettings {}, DampfAblassenSettings {}, EmojiTextSettings {}, SummarizeSettings {},
    TranslateSettings {} }.encode();

} // namespace

// Each test gets a new fixture and so an empty temporary root, which is removed with it. The
// settings folder is only named here, not made: a test that does not call store() begins without
// folder and file.
class SettingsFileTest : public ::testing::Test {
protected:
    QString folder() const { return m_root.filePath(QStringLiteral("Dictane")); }
    QString file() const { return folder() + QStringLiteral("/settings.json"); }
    // Puts bytes in place without going through SettingsFile, so they may be something it would
    // never write. The folder has to be made first, as opening a QFile does not create
    // directories.
    void store(const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        writeAll(file(), bytes);
    }

    QTemporaryDir m_root;
};

TEST_F(SettingsFileTest, readsEachGroupOnItsOwn)
{
    // A group that fails to read costs only itself; missing and null members give no group.
    Json textImprovementWithoutContext = TextImprovementSettings {}.toJson();
    // Text improvement cannot be read without this key, unlike the app group, whose empty object
    // still reads in the table below.
    textImprovementWithoutContext.erase("context");
    Json wrongType = Json::parse(fullDocument.toStdString());
    wrongType["emojiText"]["emojiDensity"] = 3;

    struct Case {
        const char *name;
        QByteArray bytes;
        // One flag per group in the order of present(): { 0, 0, 0, 0, 0, 0, 1 } means that only
        // translate was read.
        std::vector<bool> groups;
        // True when the bytes held something that decoding had to give up. An empty file, a null
        // member and an unknown member lose nothing in this sense.
        bool dropsStoredValues;
    };
    // The deeply nested document has balanced brackets and is valid JSON. Its transcription group
    // would read on its own but is lost as well, because the refusal concerns the whole document.
    const Case cases[] = {
        { "empty file", "", { 0, 0, 0, 0, 0, 0, 0 }, false },
        { "not JSON", "{\"app\": ", { 0, 0, 0, 0, 0, 0, 0 }, true },
        { "array", "[{\"app\": {}}]", { 0, 0, 0, 0, 0, 0, 0 }, true },
        { "only transcription", R"({"transcription": {"language": "en"}})", { 0, 1, 0, 0, 0, 0, 0 }, false },
        { "null member", R"({"app": null, "transcription": {"language": "en"}})", { 0, 1, 0, 0, 0, 0, 0 },
            false },
        { "unknown member", R"({"version": 3, "transcription": {"language": "en"}})", { 0, 1, 0, 0, 0, 0, 0 },
            false },
        { "empty app group", R"({"app": {}})", { 1, 0, 0, 0, 0, 0, 0 }, false },
        { "text improvement lacks a key",
            QByteArray::fromStdString(Json { { "textImprovement", textImprovementWithoutContext },
                { "translate", TranslateSettings {}.toJson() } }
                                          .dump()),
            { 0, 0, 0, 0, 0, 0, 1 }, true },
        { "emoji density of the wrong type", QByteArray::fromStdString(wrongType.dump()),
            { 1, 1, 1, 1, 0, 1, 1 }, true },
        { "bad hotkey mode", R"({"app": {"hotkeyMode": "press"}, "summarize": null})",
            { 0, 0, 0, 0, 0, 0, 0 }, true },
        // Refused before it is parsed: copying or writing such a value recurses once per level.
        { "nested far too deep",
            R"({"transcription": {"language": "en"}, "app": )" + QByteArray(100'000, '[')
                + QByteArray(100'000, ']') + "}",
            { 0, 0, 0, 0, 0, 0, 0 }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = SettingsContainer::decode(c.bytes);
        EXPECT_EQ(present(decoded.container), c.groups);
        EXPECT_EQ(decoded.droppedStoredValues, c.dropsStoredValues);
    }
}

TEST_F(SettingsFileTest, keepsTheStoredValuesOfReadableGroups)
{
    const auto decoded = SettingsContainer::decode(
        R"({"transcription": {"language": "en"}, "app": {"localLLMModel": "llama3:8b", "hotkeyMode": "toggle"}})");
    // Both optionals are dereferenced below, so a missing group has to end the test here.
    ASSERT_TRUE(decoded.container.transcription && decoded.container.app);
    EXPECT_EQ(decoded.container.transcription->language, QStringLiteral("en"));
    EXPECT_EQ(decoded.container.app->localLLMModel, QStringLiteral("llama3:8b"));
    EXPECT_EQ(decoded.container.app->hotkeyMode, HotkeyMode::toggle);
    // This key is not in the input: a group that reads takes the default for it.
    EXPECT_TRUE(decoded.container.app->autoUpdateEnabled);
}

TEST_F(SettingsFileTest, writesAllPresentGroupsCompactlyInFieldOrder)
{
    // The later group is assigned first, so the order in the bytes can only come from the encoder.
    SettingsContainer partial;
    partial.translate = TranslateSettings {};
    partial.app = AppSettings {};
    const QByteArray bytes = partial.encode();
    EXPECT_TRUE(bytes.startsWith("{\"app\":{\"hotkeyMode\":\"hold\""));
    // The five groups that are not set are left out altogether instead of being written as null.
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_LT(bytes.indexOf("\"app\""), bytes.indexOf("\"translate\""));

    // This relies on Json keeping members in document order. Sorted keys would put "dampfAblassen"
    // ahead of "transcription", and the comparison below would fail.
    const Json all = Json::parse(fullDocument.toStdString());
    std::vector<std::string> keys;
    for (const auto &[key, value] : all.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "app", "transcription", "textImprovement", "dampfAblassen", "emojiText",
            "summarize", "translate" }));
}

TEST_F(SettingsFileTest, roundTripsEveryGroup)
{
    SettingsContainer written;
    written.app = AppSettings {};
    written.app->localLLMModel = QStringLiteral("qwen2.5:7b");
    written.textImprovement = TextImprovementSettings {};
    // The quotation marks need escaping in JSON, and the slash has to come back as it was.
    written.textImprovement->customTerms = { QStringLiteral("Kubernetes"), QStringLiteral("a/b \"c\"") };
    // The spaces around the name are part of the value and must not be trimmed on the way.
    written.translate
        = TranslateSettings { TranslateSettings::TargetLanguage::italian, QStringLiteral(" Ciao ") };
    SettingsFile settings(folder());
    settings.load();
    ASSERT_TRUE(settings.save(written));

    SettingsFile again(folder());
    const SettingsContainer read = again.load();
    // Comparing the encoded form covers the groups that were never set too: a group that appeared
    // during reading would add a member.
    EXPECT_EQ(read.encode(), written.encode());
    EXPECT_EQ(QFile::permissions(file()) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(SettingsFileTest, replacesTheFileInsteadOfWritingIntoIt)
{
    // A second name for the old file still shows the old bytes after a write: the new content went
    // to a new file that replaced the old one, so a crash mid-write cannot leave half a file.
    store(fullDocument);
    const QString otherName = m_root.filePath(QStringLiteral("link.json"));
    // A hard link works only within one file system, which is why both names lie under the same
    // temporary root. Had the save written into the old file, both names would show the new bytes.
    ASSERT_EQ(::link(QFile::encodeName(file()).constData(), QFile::encodeName(otherName).constData()), 0);

    SettingsFile settings(folder());
    SettingsContainer changed = settings.load();
    changed.transcription->language = QStringLiteral("fr");
    ASSERT_TRUE(settings.save(changed));

    EXPECT_EQ(readAll(otherName), fullDocument);
    EXPECT_TRUE(readAll(file()).contains("\"fr\""));
}

TEST_F(SettingsFileTest, keepsAFileThatLostValuesAsBackupBeforeTheFirstWrite)
{
    // The group lacks "context", so it cannot be read as a whole, and the custom terms in it are
    // lost to the loaded settings.
    const QByteArray handEdited
        = R"({"textImprovement": {"customTerms": ["Dictane", "QML"], "tone": "neutral"}})";
    store(handEdited);
    SettingsFile settings(folder());
    SettingsContainer loaded = settings.load();
    EXPECT_FALSE(loaded.textImprovement);

    // Saving defaults for the lost group overwrites the custom terms in the file; from then on
    // only the backup holds them.
    loaded.textImprovement = TextImprovementSettings {};
    ASSERT_TRUE(settings.save(loaded));
    EXPECT_EQ(readAll(file() + QStringLiteral(".bak")), handEdited);

    // Later writes only replace the file; the backup stays the file as the user left it.
    loaded.transcription = TranscriptionSettings { QStringLiteral("en") };
    // A backup taken again at this point would hold the defaults of the first save instead of the
    // hand-edited text.
    ASSERT_TRUE(settings.save(loaded));
    EXPECT_EQ(readAll(file() + QStringLiteral(".bak")), handEdited);
    EXPECT_EQ(QFile::permissions(file() + QStringLiteral(".bak")) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(SettingsFileTest, makesNoBackupOfAReadableFile)
{
    // The unknown member does not count as a lost value, so it disappears with the save and no
    // backup is made.
    store(R"({"transcription": {"language": "en"}, "future": true})");
    SettingsFile settings(folder());
    SettingsContainer loaded = settings.load();
    ASSERT_TRUE(settings.save(loaded));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".bak")));
    // Unknown members are not carried over.
    EXPECT_FALSE(readAll(file()).contains("future"));
}

TEST_F(SettingsFileTest, aFolderInPlaceOfTheFileGivesDefaultsAndFailedWrites)
{
    // This makes a directory that bears the name of the settings file, so it can be neither read
    // nor replaced as a file.
    QDir().mkpath(file());
    SettingsFile settings(folder());
    EXPECT_EQ(present(settings.load()), std::vector<bool>(7, false));
    SettingsContainer some;
    some.app = AppSettings {};
    EXPECT_FALSE(settings.save(some));
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(SettingsFileTest, aFolderThatWentIsMadeAgainAndOneOfAnotherUserIsNotWrittenInto)
{
    SettingsFile settings(folder());
    SettingsContainer some = settings.load();
    some.transcription = TranscriptionSettings { QStringLiteral("en") };

    // Removed while the program ran: made again, private.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ASSERT_TRUE(settings.save(some));
    EXPECT_TRUE(readAll(file()).contains("\"en\""));
    // The mask removes the file type bits from st_mode; 0700 leaves group and others without
    // access.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Given to another user meanwhile: left alone.
    OtherUsersFolder theirs(m_root.filePath(QStringLiteral("others")));
    SettingsFile theirSettings(theirs.path());
    // This save happens while the folder still belongs to the test's user, so "en" is on disk
    // before the folder changes hands.
    ASSERT_TRUE(theirSettings.save(some));
    ASSERT_TRUE(theirs.giveAway()) << theirs.why().toStdString();
    some.transcription = TranscriptionSettings { QStringLiteral("fr") };
    EXPECT_FALSE(theirSettings.save(some));
    // The folder is taken back before the file is read. The "en" of the first save must have
    // outlived the refused "fr".
    ASSERT_TRUE(theirs.takeBack()) << theirs.why().toStdString();
    EXPECT_TRUE(readAll(theirs.path() + QStringLiteral("/settings.json")).contains("\"en\""));
}

TEST(SettingsOnAFullDisk, aChangeThatFindsNoRoomKeepsTheFileAndSaysWhy)
{
    if (ranInOwnMountNamespace())
        return;
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Dictane"));
    // A mount needs an existing directory to cover, so the folder is made before the tmpfs.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Declared after root and therefore destroyed before it, ahead of the removal of the temporary
    // directory.
    SmallTmpfs disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    const QString file = folder + QStringLiteral("/settings.json");
    SettingsGroups settings(folder);
    ASSERT_TRUE(settings.setField(
        QStringLiteral("translate"), QStringLiteral("customName"), QStringLiteral("Vorher")));
    const QByteArray before = readAll(file);
    ASSERT_TRUE(before.contains("Vorher"));

    // Filled only after the first save, so that "Vorher" is on disk as the content the failing
    // writes must not damage.
    disk.fill(64 * 1024);
    QSignalSpy errors(&settings, &SettingsGroups::saveErrorChanged);
    // setField reports that the value was accepted, not that it was stored: it gives true here
    // although the write fails.
    ASSERT_TRUE(settings.setField(
        QStringLiteral("translate"), QStringLiteral("customName"), QStringLiteral("Nachher")));
    ASSERT_TRUE(
        settings.setField(QStringLiteral("app"), QStringLiteral("hotkeyMode"), QStringLiteral("toggle")));
    EXPECT_EQ(settings.translate().customName, QStringLiteral("Nachher"));
    EXPECT_EQ(settings.saveError(),
        QStringLiteral(
            "Die Einstellungen konnten nicht gespeichert werden: Der Speicherplatz ist voll. Sie "
            "gelten, solange Dictane läuft, und werden mit der nächsten Änderung erneut gespeichert."));
    // Two saves failed, but the text was the same both times, so the signal came only for the step
    // from no error to this one.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(readAll(file), before);
    // A second object reads the disk and finds the old name, while the first one holds the new
    // name in memory.
    EXPECT_EQ(SettingsGroups(folder).translate().customName, QStringLiteral("Vorher"));

    // Room again: the next change writes every change since.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    ASSERT_TRUE(
        settings.setField(QStringLiteral("summarize"), QStringLiteral("style"), QStringLiteral("bullets")));
    EXPECT_TRUE(settings.saveError().isEmpty());
    // The second signal is the error being cleared by the save that worked.
    EXPECT_EQ(errors.count(), 2);
    const SettingsGroups reread(folder);
    EXPECT_EQ(reread.translate().customName, QStringLiteral("Nachher"));
    EXPECT_EQ(reread.app().hotkeyMode, HotkeyMode::toggle);
}

TEST(SettingsOnAFullDisk, aFileWithUnreadableValuesStaysWhereItIsWhenTheWriteAfterItsBackupFails)
{
    if (ranInOwnMountNamespace())
        return;
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Dictane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallTmpfs disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    // The translation still reads; the hotkey mode does not.
    const QByteArray stored
        = R"({"app": {"hotkeyMode": "press"}, "translate": {"targetLanguage": "french", "customName": "Mein Name"}})";
    const QString file = folder + QStringLiteral("/settings.json");
    // Written after mounting, so that the file lies on the small disk, and before filling it,
    // while there is room.
    writeAll(file, stored);
    disk.fill(64 * 1024);

    SettingsFile settings(folder);
    SettingsContainer loaded = settings.load();
    ASSERT_TRUE(loaded.translate);
    // "press" is no hotkey mode, so the load gave no app group. The defaults set here are what the
    // failing save tries to write.
    loaded.app = AppSettings {};
    QString reason;
    EXPECT_FALSE(settings.save(loaded, &reason));
    // The bare reason, without the sentence that SettingsGroups puts around the same words in the
    // test above.
    EXPECT_EQ(reason, QStringLiteral("Der Speicherplatz ist voll"));
    EXPECT_EQ(readAll(file), stored);
    // Both names hold the stored bytes. Had the backup been made by moving the file away, the
    // failed write would have left no settings file behind it.
    EXPECT_EQ(readAll(file + QStringLiteral(".bak")), stored);
    EXPECT_EQ(SettingsFile(folder).load().translate->customName, QStringLiteral("Mein Name"));
}
