#include "Platform/Pulse/PulseAudioCapture.h"
#include "Services/AudioRecorder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

// The recorder on the real sound server of the test session, whose default source hears a
// steady tone at -9 dB.

namespace {

class AudioRecorderPulseTest : public ::testing::Test {
protected:
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files); }

    QTemporaryDir folder;
};

TEST_F(AudioRecorderPulseTest, RecordsAboutASecondWithALiveLevelAndAgainAfterADiscard)
{
    // The capture is watched, so that the test stops after a second of sound has arrived.
    AudioCapture *capture = nullptr;
    AudioRecorder recorder(
        [&capture, make = PulseAudioCapture::factory()](
            const QString &path, const AudioRecordingFormat &format) {
            auto made = make(path, format);
            capture = made.get();
            return made;
        },
        folder.path());
    const auto started = std::chrono::steady_clock::now();
    recorder.startRecording();
    ASSERT_TRUE(recorder.errorMessage().isEmpty()) << recorder.errorMessage().toStdString();
    ASSERT_TRUE(recorder.isRecording());

    // -9 dB gives a level of about 0.82.
    ASSERT_TRUE(waitUntil([&] { return recorder.audioLevel() > 0.7f; }));
    EXPECT_LT(recorder.audioLevel(), 0.95f);
    ASSERT_TRUE(waitUntil([&] { return capture->currentTime() >= 1.0; }));

    recorder.stopRecording();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.audioLevel(), 0.0f);
    // What was recorded, which cannot be more than the time the recording ran.
    EXPECT_GE(recorder.lastRecordingDuration(), 1.0);
    EXPECT_LE(recorder.lastRecordingDuration(), elapsed.count());
    const QFileInfo file(recorder.recordingURL().toLocalFile());
    EXPECT_EQ(filesInFolder(), QStringList { file.fileName() });
    EXPECT_GT(file.size(), 1000);
    EXPECT_TRUE(recorder.errorMessage().isEmpty());

    recorder.discardRecording();
    EXPECT_TRUE(filesInFolder().isEmpty());

    // The same recorder records again, into a new file.
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return recorder.audioLevel() > 0.7f; }));
    recorder.stopRecording();
    EXPECT_GT(recorder.lastRecordingDuration(), 0.0);
    EXPECT_NE(recorder.recordingURL().fileName(), file.fileName());
    EXPECT_TRUE(QFileInfo::exists(recorder.recordingURL().toLocalFile()));
    recorder.discardRecording();
}

TEST_F(AudioRecorderPulseTest, AStartWithoutAnInputDeviceReportsWhyAndStaysIdle)
{
    const struct {
        const char *name;
        PulseAudioCapture::Source source;
        QString message;
    } cases[] = {
        { "no such input", { .device = "dictane_no_such_source" },
            "Aufnahme konnte nicht gestartet werden: Kein Mikrofon gefunden." },
        { "no sound server", { .server = "unix:/nonexistent/dictane/native" },
            "Aufnahme konnte nicht gestartet werden: Der Audio-Server (PulseAudio oder PipeWire) ist nicht "
            "erreichbar." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AudioRecorder recorder(PulseAudioCapture::factory(c.source), folder.path());
        recorder.startRecording();
        EXPECT_EQ(recorder.errorMessage(), c.message);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_TRUE(recorder.recordingURL().isEmpty());
        EXPECT_TRUE(filesInFolder().isEmpty());
    }
}

} // namespace
