#include "Platform/Pulse/PulseAudioCapture.h"
#include "Services/AudioRecorder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    AudioRecorder recorder(PulseAudioCapture::factory(), folder.path());
    recorder.startRecording();
    ASSERT_TRUE(recorder.errorMessage().isEmpty()) << recorder.errorMessage().toStdString();
    ASSERT_TRUE(recorder.isRecording());

    // -9 dB gives a level of about 0.82.
    ASSERT_TRUE(waitUntil([&] { return recorder.audioLevel() > 0.7f; }));
    EXPECT_LT(recorder.audioLevel(), 0.95f);
    waitUntil([] { return false; }, 1000);

    recorder.stopRecording();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.audioLevel(), 0.0f);
    EXPECT_GT(recorder.lastRecordingDuration(), 0.9);
    EXPECT_LT(recorder.lastRecordingDuration(), 2.0);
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
