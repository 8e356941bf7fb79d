#include "Fakes/SmallTmpfs.h"
#include "Platform/Pulse/DecodedAudio.h"
#include "Platform/Pulse/PulseAudioCapture.h"
#include "Services/AudioRecorder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

// The recorder on the real sound server of the test session, whose default source hears a
// steady tone at -9 dB.

namespace {

// A sound server of the test's own, with a null sink whose monitor delivers silence: killing it
// leaves the session's server to the tests that run beside this one.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QString &folder)
        : m_socket(folder + QStringLiteral("/native"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Off the session bus, where the session's server holds the name a second one would take.
        environment.remove(QStringLiteral("PULSE_SERVER"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        for (const char *name : { "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR" })
            environment.insert(QString::fromLatin1(name), folder);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("pulseaudio"),
            { "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm", "-L",
                "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket, "-L",
                "module-null-sink sink_name=dictane_private_sink rate=16000" });
    }
    ~PrivateSoundServer() { kill(); }

    /// Whether the server answers.
    bool waitUntilReady()
    {
        return m_process.waitForStarted()
            && waitUntil(
                [this] {
                    QProcess pactl;
                    pactl.start(QStringLiteral("pactl"), { "-s", address(), "info" });
                    return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
                },
                10000);
    }
    PulseAudioCapture::Source source() const
    {
        return { .server = address(), .device = QStringLiteral("dictane_private_sink.monitor") };
    }
    /// The server dies, as one that crashes or is killed does.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QString address() const { return QStringLiteral("unix:") + m_socket; }

    QString m_socket;
    QProcess m_process;
};

class AudioRecorderPulseTest : public ::testing::Test {
protected:
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files); }
    /// The captures `make` makes, each left in `capture` as it is made, so that a test can wait
    /// for the sound that has arrived.
    static AudioCaptureFactory watched(AudioCaptureFactory make, AudioCapture *&capture)
    {
        return [&capture, make = std::move(make)](const QString &path, const AudioRecordingFormat &format) {
            auto made = make(path, format);
            capture = made.get();
            return made;
        };
    }

    QTemporaryDir folder;
};

TEST_F(AudioRecorderPulseTest, RecordsAboutASecondWithALiveLevelAndAgainAfterADiscard)
{
    // The capture is watched, so that the test stops after a second of sound has arrived.
    AudioCapture *capture = nullptr;
    AudioRecorder recorder(watched(PulseAudioCapture::factory(), capture), folder.path());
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

TEST_F(AudioRecorderPulseTest, ASoundServerThatDiesUnderTheRecordingIsToldAtOnceAndWhatCameBeforeStays)
{
    QTemporaryDir serverFolder;
    PrivateSoundServer server(serverFolder.path());
    ASSERT_TRUE(server.waitUntilReady());
    AudioCapture *capture = nullptr;
    AudioRecorder recorder(watched(PulseAudioCapture::factory(server.source()), capture), folder.path());
    int interruptions = 0;
    QObject::connect(&recorder, &AudioRecorder::recordingInterrupted, [&] { ++interruptions; });
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessage().toStdString();
    ASSERT_TRUE(waitUntil([&] { return capture->currentTime() >= 1.5; }));

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return interruptions == 1; }));
    const QRegularExpression reason(
        QStringLiteral("^Die Aufnahme endete bei 0:0[1-9], weil der Audioeingang weggefallen ist\\.$"));
    EXPECT_TRUE(reason.match(recorder.errorMessage()).hasMatch()) << recorder.errorMessage().toStdString();

    recorder.stopRecording();
    EXPECT_EQ(recorder.failure(), CaptureFailure::inputLost);
    EXPECT_TRUE(reason.match(recorder.errorMessage()).hasMatch()) << recorder.errorMessage().toStdString();
    EXPECT_GE(recorder.lastRecordingDuration(), 1.5);
    // The file is finished: what came before the loss can still be sent.
    const QFileInfo file(recorder.recordingURL().toLocalFile());
    EXPECT_TRUE(file.exists());
    EXPECT_GT(file.size(), 1000);
    recorder.discardRecording();
}

TEST_F(AudioRecorderPulseTest, AFolderRemovedWhileTheUserSpeaksLosesNothingOfTheRecording)
{
    const QString recordings = folder.filePath(QStringLiteral("Dictane"));
    AudioCapture *capture = nullptr;
    AudioRecorder recorder(watched(PulseAudioCapture::factory(), capture), recordings);
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessage().toStdString();
    ASSERT_TRUE(waitUntil([&] { return capture->currentTime() >= 0.6; }));
    // A clean-up of temporary folders in the middle of a dictation.
    ASSERT_TRUE(QDir(recordings).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return capture->currentTime() >= 1.4; }));

    recorder.stopRecording();
    EXPECT_EQ(recorder.failure(), std::nullopt);
    EXPECT_TRUE(recorder.errorMessage().isEmpty()) << recorder.errorMessage().toStdString();
    const QString file = recorder.recordingURL().toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(file));
    const DecodedAudio audio = decodeAudioFile(file);
    EXPECT_EQ(audio.codec, QStringLiteral("aac"));
    EXPECT_NEAR(audio.seconds(), recorder.lastRecordingDuration(), 0.1);
    recorder.discardRecording();
    EXPECT_TRUE(QDir(recordings).isEmpty());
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

TEST_F(AudioRecorderPulseTest, AFullDiskIsSaidAsSuchAtTheStartAndWhileTheUserSpeaks)
{
    if (ranInOwnMountNamespace())
        return;
    const QString recordings = folder.filePath(QStringLiteral("Dictane"));
    ASSERT_TRUE(QDir().mkpath(recordings));
    SmallTmpfs disk(recordings);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    const QString full = QStringLiteral("Der Speicherplatz für die Aufnahme ist voll.");
    AudioRecorder recorder(PulseAudioCapture::factory(), recordings);
    int interruptions = 0;
    QObject::connect(&recorder, &AudioRecorder::recordingInterrupted, [&] { ++interruptions; });

    // Room for the header and less than a second of audio: the recording starts, and the full
    // disk is told while it runs.
    disk.fill(28 * 1024);
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessage().toStdString();
    ASSERT_TRUE(waitUntil([&] { return interruptions == 1; }, 10000));
    EXPECT_EQ(recorder.errorMessage(), full);
    recorder.stopRecording();
    EXPECT_EQ(recorder.failure(), CaptureFailure::diskFull);
    recorder.discardRecording();

    // No room at all: the start says so in the same words.
    disk.fill(64 * 1024);
    recorder.startRecording();
    EXPECT_EQ(recorder.errorMessage(), QStringLiteral("Aufnahme konnte nicht gestartet werden: ") + full);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(QDir(recordings).entryList(QDir::Files), QStringList { QStringLiteral("filler") });
}

} // namespace
