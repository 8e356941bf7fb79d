/*
 * Drives the recorder with a fake capture in place of a sound device. A test sets the time, power
 * or failure in the capture's state, then checks what the recorder reports, how often it notifies
 * and which files are left in a temporary folder. The factory keeps the state of the captures it
 * made, so a test can still look at one after the recorder has dropped it. Level changes and
 * reported failures arrive through the main loop, so tests wait for them before they check. A
 * recording is started, stopped and then discarded, handed over or left for its owner.
 */
#include "Services/AudioRecorder.h"
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/OtherUsersFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the change notifications of each property.
class Notifications {
public:
    // Counting begins here: built after a start, the object leaves out what that start notified.
    explicit Notifications(AudioRecorder &recorder)
    {
        watch(recorder, &AudioRecorder::isRecordingChanged, "isRecording");
        watch(recorder, &AudioRecorder::recordingURLChanged, "recordingURL");
        watch(recorder, &AudioRecorder::errorMessageChanged, "errorMessage");
        watch(recorder, &AudioRecorder::audioLevelChanged, "audioLevel");
        watch(recorder, &AudioRecorder::lastRecordingDurationChanged, "lastRecordingDuration");
    }
    // A property that has not notified has no entry and reads as 0.
    int operator[](const std::string &property) const
    {
        const auto it = m_counts.find(property);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    void watch(AudioRecorder &recorder, void (AudioRecorder::*signal)(), const std::string &property)
    {
        // The name is captured by value, because the parameter is gone by the time the signal
        // fires.
        QObject::connect(&recorder, signal, &recorder, [this, property] { ++m_counts[property]; });
    }
    std::map<std::string, int> m_counts;
};

class AudioRecorderTest : public ::testing::Test {
protected:
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files); }
    /// Lets the level timer fire `ticks` more times.
    void waitForLevelReads(int ticks)
    {
        // The target counts from the reads made so far, so earlier ones do not satisfy the wait. A
        // failed ASSERT here returns from this helper alone; the calling test carries on.
        const int target = captures.last().powerReads + ticks;
        ASSERT_TRUE(waitUntil([&] { return captures.last().powerReads >= target; }));
    }

    QTemporaryDir folder;
    FakeAudioCaptureFactory captures;
    // Declared last because it is built from the two members above. It is also destroyed first,
    // while its folder and the factory still exist.
    AudioRecorder recorder { captures.factory(), folder.path() };
};

TEST_F(AudioRecorderTest, RecordsIntoANewNamedTemporaryFileUntilTheStop)
{
    Notifications notified(recorder);
    recorder.startRecording();

    ASSERT_EQ(captures.captures.size(), 1u);
    FakeAudioCaptureState &capture = captures.last();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(capture.recording);
    // The URL stays empty while the capture runs; the stop publishes it.
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    EXPECT_TRUE(recorder.errorMessage().isEmpty());
    const QFileInfo file(capture.filePath);
    EXPECT_EQ(file.absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    // Eight, four, four, four and twelve upper-case hex digits: the layout of a UUID without
    // braces.
    static const QRegularExpression name(
        "^dictane-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$");
    EXPECT_TRUE(name.match(file.fileName()).hasMatch()) << file.fileName().toStdString();

    capture.time = 1.25;
    // -25 dB lies halfway between -50 and 0, so the level is (-25 + 50) / 50 = 0.5. A float holds
    // 0.5 exactly, which is why == works here.
    capture.power = -25;
    ASSERT_TRUE(waitUntil([&] { return recorder.audioLevel() == 0.5f; }));

    recorder.stopRecording();
    EXPECT_TRUE(capture.stopped);
    EXPECT_FALSE(recorder.isRecording());
    // The time is read before the capture stops, which resets it.
    EXPECT_DOUBLE_EQ(recorder.lastRecordingDuration(), 1.25);
    EXPECT_EQ(recorder.recordingURL(), QUrl::fromLocalFile(capture.filePath));
    EXPECT_EQ(recorder.audioLevel(), 0.0f);
    EXPECT_TRUE(QFileInfo::exists(capture.filePath));
    EXPECT_TRUE(recorder.errorMessage().isEmpty());

    // The start and the stop each change isRecording, and the level goes from 0 to 0.5 and back to
    // 0. The start finds the URL and the error message already empty, and clearing them again must
    // not notify: hence one URL change and no error change.
    EXPECT_EQ(notified["isRecording"], 2);
    EXPECT_EQ(notified["recordingURL"], 1);
    EXPECT_EQ(notified["lastRecordingDuration"], 1);
    EXPECT_EQ(notified["audioLevel"], 2);
    EXPECT_EQ(notified["errorMessage"], 0);
}

TEST(AudioRecorderLevel, FollowsTheAveragePowerBetweenMinus50And0Decibels)
{
    // The rows fit (power + 50) / 50 held between 0 and 1: -10 gives 0.8, and 2 would give 1.04
    // but is cut to 1. NaN needs its own row, since comparisons with it are false and a plain
    // clamp could let it through.
    const struct {
        float power;
        float level;
    } cases[] = {
        { -160, 0 },
        { -60, 0 },
        { -50, 0 },
        { -25, 0.5f },
        { -10, 0.8f },
        { 0, 1 },
        { 2, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(AudioRecorder::levelForPower(c.power), c.level) << "power " << c.power;
}

TEST_F(AudioRecorderTest, LevelNotifiesOnlyWhenItChanges)
{
    recorder.startRecording();
    // Made after the start, so that just the level changes below are counted.
    Notifications notified(recorder);
    FakeAudioCaptureState &capture = captures.last();

    capture.power = -60;
    waitForLevelReads(3);
    // -60 and -55 differ as power but both give level 0, so repeated reads must stay silent.
    capture.power = -55;
    waitForLevelReads(3);
    EXPECT_EQ(notified["audioLevel"], 0);

    capture.power = -25;
    // Three reads of the same power may notify once, for the step from 0 to 0.5.
    waitForLevelReads(3);
    EXPECT_EQ(recorder.audioLevel(), 0.5f);
    EXPECT_EQ(notified["audioLevel"], 1);

    capture.power = 0;
    waitForLevelReads(1);
    EXPECT_EQ(recorder.audioLevel(), 1.0f);
    EXPECT_EQ(notified["audioLevel"], 2);
}

TEST_F(AudioRecorderTest, AStartThatCannotOpenTheInputStaysIdle)
{
    Notifications notified(recorder);
    captures.failure = QStringLiteral("Kein Mikrofon gefunden.");
    recorder.startRecording();

    EXPECT_EQ(recorder.errorMessage(), "Aufnahme konnte nicht gestartet werden: Kein Mikrofon gefunden.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    EXPECT_TRUE(filesInFolder().isEmpty());
    // Zero also rules out a flag that went to true and straight back to false.
    EXPECT_EQ(notified["isRecording"], 0);

    // Nothing of the failed start remains: a stop gives no file, a discard has nothing to delete.
    recorder.stopRecording();
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    EXPECT_EQ(recorder.lastRecordingDuration(), 0.0);

    // The same recorder must work once the input can be opened, and the old error must go.
    captures.failure.clear();
    recorder.startRecording();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.errorMessage().isEmpty());
}

TEST_F(AudioRecorderTest, ItsFolderIsMadeAgainWhenGoneAndRefusedWhenNotTheUsersOwn)
{
    const QString recordings = folder.filePath(QStringLiteral("Dictane"));
    const auto modeOf = [&] {
        // lstat looks at the entry itself and does not follow a link. If nothing is there the
        // result is 0, which cannot pass for 0700.
        struct stat info { };
        return ::lstat(QFile::encodeName(recordings).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    AudioRecorder ownFolder { captures.factory(), recordings };
    // Taken away while the recorder was idle, by a clean-up of temporary folders or by the user.
    for (int run = 0; run < 2; ++run) {
        // The first run has to make the folder, which does not exist yet; the second finds it
        // removed by the end of the first.
        ownFolder.startRecording();
        ASSERT_TRUE(ownFolder.isRecording()) << ownFolder.errorMessage().toStdString();
        EXPECT_EQ(modeOf(), 0700u);
        captures.last().time = 1.0;
        ownFolder.stopRecording();
        EXPECT_TRUE(QFileInfo::exists(ownFolder.recordingURL().toLocalFile()));
        ownFolder.discardRecording();
        ASSERT_TRUE(QDir(recordings).removeRecursively());
    }

    // What stands in its place instead is not recorded into: a link, or a folder given to another
    // user while the recorder was idle.
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    OtherUsersFolder theirs(folder.filePath(QStringLiteral("others")));
    AudioRecorder theirFolder { captures.factory(), theirs.path() };
    // This recorder uses its folder once while it still belongs to the user. The refusal below
    // therefore has to come from a check made at the later start, not from one made at
    // construction.
    theirFolder.startRecording();
    ASSERT_TRUE(theirFolder.isRecording()) << theirFolder.errorMessage().toStdString();
    theirFolder.stopRecording();
    theirFolder.discardRecording();
    // Each row names the recorder whose folder it spoils, since the two recorders work in
    // different places.
    const struct {
        const char *name;
        AudioRecorder &recorder;
        QString path;
        std::function<bool()> layOut;
        std::function<bool()> undo;
        QString message;
    } cases[] = {
        { "a link to another folder", ownFolder, recordings,
            [&] { return QFile::link(elsewhere, recordings); }, [&] { return QFile::remove(recordings); },
            QStringLiteral("Aufnahme konnte nicht gestartet werden: „%1“ ist ein symbolischer Link, kein "
                           "eigener Ordner.") },
        { "someone else's folder", theirFolder, theirs.path(), [&] { return theirs.giveAway(); },
            [&] { return theirs.takeBack(); },
            QStringLiteral(
                "Aufnahme konnte nicht gestartet werden: Der Ordner „%1“ gehört einem anderen Benutzer.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.layOut()) << theirs.why().toStdString();
        // The count must not grow: the folder is refused before a capture is made.
        const std::size_t made = captures.captures.size();
        c.recorder.startRecording();
        EXPECT_EQ(c.recorder.errorMessage(), c.message.arg(c.path));
        EXPECT_FALSE(c.recorder.isRecording());
        EXPECT_EQ(captures.captures.size(), made);
        // Recording through the link would have left a file here.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_TRUE(c.undo());
    }
}

TEST_F(AudioRecorderTest, ARecordingWhoseFileWasRemovedWhileItRanIsPutBackOrSaysWhyItIsLost)
{
    const QString recordings = folder.filePath(QStringLiteral("Dictane"));
    AudioRecorder ownFolder { captures.factory(), recordings };
    // The outcome is what the fake reports at the stop. In the rows where the recording is put
    // back, failure() must return just that, so restoring the file neither adds a failure nor
    // hides a lost input.
    const struct {
        const char *name;
        std::function<bool(const QString &file)> remove;
        std::optional<CaptureFailure> outcome;
        /// Empty when the recording is put back; "%1" stands for the folder.
        QString lost;
    } cases[] = {
        { "its folder", [&](const QString &) { return QDir(recordings).removeRecursively(); }, std::nullopt,
            {} },
        { "its file", [](const QString &file) { return QFile::remove(file); }, std::nullopt, {} },
        { "its folder, after the input went away",
            [&](const QString &) { return QDir(recordings).removeRecursively(); }, CaptureFailure::inputLost,
            {} },
        { "its folder, and a file took the folder's name",
            [&](const QString &) {
                // Nothing is created until open() runs, and && holds that back until the folder is
                // gone. The plain file left under the folder's name then keeps the folder from
                // being made again.
                QFile blocker(recordings);
                return QDir(recordings).removeRecursively() && blocker.open(QIODevice::WriteOnly);
            },
            std::nullopt,
            QStringLiteral(
                "Der Ordner „%1“ wurde während der Aufnahme entfernt, und die Aufnahme konnte nicht "
                "wiederhergestellt werden: „%1“ ist kein Ordner.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ownFolder.startRecording();
        ASSERT_TRUE(ownFolder.isRecording()) << ownFolder.errorMessage().toStdString();
        const QString file = captures.last().filePath;
        ASSERT_TRUE(c.remove(file));
        // Set after the removal and before the stop, so it is the stop that finds the file missing
        // and has to deal with it.
        captures.last().time = 3.0;
        captures.last().stopOutcome = c.outcome;
        ownFolder.stopRecording();
        // The path is the original one in all rows, even where no file could be put back.
        EXPECT_EQ(ownFolder.recordingURL().toLocalFile(), file);
        if (c.lost.isEmpty()) {
            EXPECT_EQ(ownFolder.failure(), c.outcome);
            QFile kept(file);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            // The content has to be back, not merely an empty file of the same name.
            EXPECT_EQ(kept.readAll(), QByteArray("m4a"));
            // Putting the recording back must not open it to others: neither the file nor the new
            // folder may be readable by the group.
            EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
            EXPECT_EQ(QFile::permissions(recordings) & (QFile::ReadGroup | QFile::ExeOther), 0);
        } else {
            // The capture itself reported no failure in this row; the recorder adds this one when
            // it cannot restore the file.
            EXPECT_EQ(ownFolder.failure(), CaptureFailure::writeFailed);
            // One arg() call replaces both places where the text has "%1".
            EXPECT_EQ(ownFolder.errorMessage(), c.lost.arg(recordings));
            EXPECT_FALSE(QFileInfo::exists(file));
            // Clears the blocking file away, so that the folder could be made again by a further
            // row.
            ASSERT_TRUE(QFile::remove(recordings));
        }
        ownFolder.discardRecording();
    }
}

TEST_F(AudioRecorderTest, DiscardDeletesTheFinishedFileOnce)
{
    recorder.startRecording();
    recorder.stopRecording();
    const QString path = recorder.recordingURL().toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(path));

    // Made after the stop, so the URL change counted below is the one from the discard.
    Notifications notified(recorder);
    recorder.discardRecording();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    EXPECT_EQ(notified["recordingURL"], 1);

    // With the URL already empty, a second discard changes nothing and must not notify.
    recorder.discardRecording();
    EXPECT_EQ(notified["recordingURL"], 1);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

TEST_F(AudioRecorderTest, RestartAfterStopAndDiscardBeginsAfresh)
{
    recorder.startRecording();
    captures.last().time = 2;
    // Leaves an error and a duration of 2 behind, so the checks after the restart show that both
    // are really reset.
    captures.last().stopOutcome = CaptureFailure::writeFailed;
    recorder.stopRecording();
    ASSERT_FALSE(recorder.errorMessage().isEmpty());
    const QString firstPath = captures.last().filePath;
    recorder.discardRecording();

    recorder.startRecording();
    ASSERT_EQ(captures.captures.size(), 2u);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.errorMessage().isEmpty());
    EXPECT_EQ(recorder.lastRecordingDuration(), 0.0);
    EXPECT_NE(captures.last().filePath, firstPath);

    captures.last().time = 0.5;
    recorder.stopRecording();
    EXPECT_DOUBLE_EQ(recorder.lastRecordingDuration(), 0.5);
    EXPECT_EQ(recorder.recordingURL(), QUrl::fromLocalFile(captures.last().filePath));
}

TEST_F(AudioRecorderTest, ANewStartForgetsButKeepsTheFinishedFile)
{
    recorder.startRecording();
    recorder.stopRecording();
    const QString finished = recorder.recordingURL().toLocalFile();

    recorder.startRecording();
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(finished)); // its processing deletes it
}

TEST_F(AudioRecorderTest, AStartWhileRecordingEndsTheRunningCaptureFirst)
{
    recorder.startRecording();
    // The container holds pointers, so this reference stays good when the second start adds a
    // capture.
    FakeAudioCaptureState &first = *captures.captures.at(0);

    recorder.startRecording();
    ASSERT_EQ(captures.captures.size(), 2u);
    EXPECT_TRUE(first.stopped);
    // The file of a capture cut off by a new start is deleted, unlike a finished one, which the
    // previous test expects to stay.
    EXPECT_FALSE(QFileInfo::exists(first.filePath));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(captures.last().recording);

    // Only the new capture feeds the level.
    first.power = 0;
    // The old capture would give level 1 and the new one gives 0.5, so the value shows which of
    // them is read.
    captures.last().power = -25;
    waitForLevelReads(2);
    EXPECT_EQ(recorder.audioLevel(), 0.5f);

    recorder.stopRecording();
    EXPECT_EQ(recorder.recordingURL(), QUrl::fromLocalFile(captures.last().filePath));
    EXPECT_EQ(filesInFolder().size(), 1);
}

TEST_F(AudioRecorderTest, AnInputLostWhileRecordingIsToldAtOnceOnTheMainThreadWithItsTime)
{
    recorder.startRecording();
    FakeAudioCaptureState &capture = captures.last();
    int interruptions = 0;
    QObject::connect(&recorder, &AudioRecorder::recordingInterrupted, [&] { ++interruptions; });
    // Brings the level up to 1 first; otherwise the fall to 0 after the loss would prove nothing.
    capture.power = 0;
    waitForLevelReads(1);

    capture.time = 1.5;
    // The failure is reported from another thread, and join() waits until the handler has
    // returned. The recorder must pass the report on to the main loop instead of acting on it in
    // that thread.
    std::thread([&] { capture.failureHandler(CaptureFailure::inputLost); }).join();
    EXPECT_EQ(interruptions, 0); // not before the main loop runs
    ASSERT_TRUE(waitUntil([&] { return interruptions == 1; }));
    // 1.5 seconds appear as 0:01, because the time is cut to whole seconds and not rounded.
    const QString lost
        = QStringLiteral("Die Aufnahme endete bei 0:01, weil der Audioeingang weggefallen ist.");
    EXPECT_EQ(recorder.errorMessage(), lost);
    EXPECT_EQ(recorder.audioLevel(), 0.0f);

    // The recording is over, but what came before the loss is the owner's to stop and keep.
    EXPECT_TRUE(recorder.isRecording());
    // The capture gives the same failure again at the stop, and the message must keep its wording
    // and its time.
    capture.stopOutcome = CaptureFailure::inputLost;
    recorder.stopRecording();
    EXPECT_EQ(recorder.failure(), CaptureFailure::inputLost);
    EXPECT_EQ(recorder.errorMessage(), lost);
    EXPECT_DOUBLE_EQ(recorder.lastRecordingDuration(), 1.5);
    const QUrl file = recorder.recordingURL();
    EXPECT_FALSE(file.isEmpty());

    // Handed over, the file is no longer the recorder's to delete.
    EXPECT_EQ(recorder.takeRecording(), file);
    EXPECT_TRUE(recorder.recordingURL().isEmpty());
    recorder.discardRecording();
    EXPECT_TRUE(QFileInfo::exists(file.toLocalFile()));
}

TEST_F(AudioRecorderTest, TheStopSaysWhatSpoiledTheRecording)
{
    // Of these failures, just the lost input names a time: 75.9 seconds is 1:15, again without
    // rounding up. The single recorder goes through the rows in turn, so each start also has to
    // shed the failure of the row before.
    const struct {
        const char *name;
        std::optional<CaptureFailure> outcome;
        double seconds;
        QString message;
    } cases[] = {
        { "complete", std::nullopt, 9, QString() },
        { "disk full", CaptureFailure::diskFull, 9, "Der Speicherplatz für die Aufnahme ist voll." },
        { "write failed", CaptureFailure::writeFailed, 9,
            "Die Aufnahmedatei konnte nicht geschrieben werden." },
        { "input lost late", CaptureFailure::inputLost, 75.9,
            "Die Aufnahme endete bei 1:15, weil der Audioeingang weggefallen ist." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.startRecording();
        captures.last().time = c.seconds;
        captures.last().stopOutcome = c.outcome;
        recorder.stopRecording();
        EXPECT_EQ(recorder.failure(), c.outcome);
        EXPECT_EQ(recorder.errorMessage(), c.message);
        EXPECT_FALSE(recorder.isRecording());
        recorder.discardRecording();
    }
}

TEST_F(AudioRecorderTest, AFailureOfAnEarlierRecordingDoesNotMarkTheNextOne)
{
    // A retry stops, discards and starts again in one turn of the main loop; the first
    // capture's failure arrives only afterwards.
    recorder.startRecording();
    FakeAudioCaptureState &first = captures.last();
    // The report is made before the stop but waits for the main loop, which does not run until the
    // second recording is under way.
    first.failureHandler(CaptureFailure::inputLost);
    first.stopOutcome = CaptureFailure::inputLost;
    recorder.stopRecording();
    recorder.discardRecording();
    recorder.startRecording();
    int interruptions = 0;
    QObject::connect(&recorder, &AudioRecorder::recordingInterrupted, [&] { ++interruptions; });

    // Lets the waiting report arrive. Without this the zero below would hold simply because
    // nothing had been delivered yet.
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_EQ(interruptions, 0);
    EXPECT_TRUE(recorder.errorMessage().isEmpty());
    EXPECT_FALSE(recorder.failure().has_value());
    EXPECT_TRUE(recorder.isRecording());
}

TEST_F(AudioRecorderTest, DestroyingTheRecorderDeletesOnlyARunningRecording)
{
    auto running = std::make_unique<AudioRecorder>(captures.factory(), folder.path());
    running->startRecording();
    // The state outlives the recorder, so it can still be read after the reset.
    const FakeAudioCaptureState &live = captures.last();
    running.reset();
    EXPECT_TRUE(live.stopped);
    EXPECT_FALSE(QFileInfo::exists(live.filePath));

    auto stopped = std::make_unique<AudioRecorder>(captures.factory(), folder.path());
    stopped->startRecording();
    stopped->stopRecording();
    const QString finished = stopped->recordingURL().toLocalFile();
    // This recorder has stopped but not discarded, so its file is finished and must survive its
    // destruction.
    stopped.reset();
    EXPECT_TRUE(QFileInfo::exists(finished));
}

} // namespace
