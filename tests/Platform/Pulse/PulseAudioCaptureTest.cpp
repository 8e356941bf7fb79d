#include "Platform/Pulse/PulseAudioCapture.h"
#include "Core/Errors.h"
#include "DecodedAudio.h"
#include "Fakes/SmallTmpfs.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>

// These tests record from the test session's sound server, whose default source hears a steady
// 440 Hz tone at half of full scale (-9 dB).

namespace {

constexpr double toneFrequency = 440;
constexpr double tonePower = -9.03;

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pactl " << arguments.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A sink of its own for a test that changes the input under a running recording.
class ScopedNullSink {
public:
    explicit ScopedNullSink(const QString &name)
        : m_module(pactl({ "load-module", "module-null-sink", "sink_name=" + name }))
        , m_monitor(name + ".monitor")
    { }
    ~ScopedNullSink()
    {
        if (!m_module.isEmpty())
            pactl({ "unload-module", m_module });
    }
    const QString &monitor() const { return m_monitor; }

private:
    QString m_module;
    QString m_monitor;
};

// The index of this process's record stream on the server.
QString ownSourceOutput()
{
    const QString listing = pactl({ "list", "source-outputs" });
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (const QString &block : listing.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
            return block.section('\n', 0, 0).trimmed();
    }
    return {};
}

// Ends a record stream from the server's side, as when the server drops a client: pactl cannot,
// so the command goes through a command-line socket of our own.
void killSourceOutput(const QString &index, const QString &socketPath)
{
    const QString module = pactl({ "load-module", "module-cli-protocol-unix", "socket=" + socketPath });
    ASSERT_FALSE(module.isEmpty());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(
        address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    EXPECT_TRUE(connected) << socketPath.toStdString();
    if (connected) {
        const QByteArray command = "kill-source-output " + index.toUtf8() + "\n";
        EXPECT_EQ(::write(fd, command.constData(), command.size()), command.size());
        // The end of our input ends the session once the command has run.
        ::shutdown(fd, SHUT_WR);
        pollfd reply { fd, POLLIN, 0 };
        char text[4096];
        while (::poll(&reply, 1, 5000) > 0 && ::read(fd, text, sizeof text) > 0) { }
    }
    ::close(fd);
    pactl({ "unload-module", module });
}

struct FailureReports {
    std::atomic<int> count { 0 };
    std::atomic<CaptureFailure> failure { CaptureFailure::writeFailed };
    AudioCapture::FailureHandler handler()
    {
        return [this](CaptureFailure reported) {
            failure = reported;
            ++count;
        };
    }
};

class PulseAudioCaptureTest : public ::testing::Test {
protected:
    QString filePath(const QString &name = QStringLiteral("take.m4a")) const { return folder.filePath(name); }

    QTemporaryDir folder;
    FailureReports failed;
};

TEST_F(PulseAudioCaptureTest, RecordsTheInputAsSixteenKilohertzMonoAacInSmallFragments)
{
    PulseAudioCapture capture(filePath(), AudioRecordingFormat {});
    capture.setFailureHandler(failed.handler());
    // The file is there from the start and readable by the user only.
    ASSERT_TRUE(QFileInfo::exists(filePath()));
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    EXPECT_EQ(QFile::permissions(filePath()) & others, 0);

    ASSERT_TRUE(capture.record());
    std::set<double> timesSeen;
    ASSERT_TRUE(waitUntil(
        [&] {
            timesSeen.insert(capture.currentTime());
            return capture.currentTime() >= 1.0;
        },
        10000));
    // A server that handed out blocks of a second or more would show two or three values here.
    EXPECT_GE(timesSeen.size(), 8u);
    EXPECT_NEAR(capture.averagePower(), tonePower, 1.5);
    // The audio is in the file as it is recorded (a second is about 6 KB), not held back until the
    // stop: only so is a full disk found while the user still speaks.
    const qint64 whileRecording = QFileInfo(filePath()).size();
    EXPECT_GT(whileRecording, 3000) << "the file holds " << whileRecording << " bytes after a second";

    EXPECT_EQ(capture.stop(), std::nullopt);
    EXPECT_EQ(failed.count, 0);
    const double seconds = capture.currentTime();

    const DecodedAudio audio = decodeAudioFile(filePath());
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_NEAR(audio.seconds(), seconds, 0.07);
    EXPECT_EQ(audio.dominantFrequency(0.2, seconds - 0.1), toneFrequency);
    EXPECT_NEAR(audio.powerDecibels(0.2, seconds - 0.1), tonePower, 1.5);

    EXPECT_EQ(capture.stop(), std::nullopt);
    EXPECT_EQ(failed.count, 0);
}

TEST_F(PulseAudioCaptureTest, MetersOnlyTheSamplesSinceTheLastReading)
{
    ScopedNullSink quiet(QStringLiteral("dictane_meter_test"));
    PulseAudioCapture capture(filePath(), AudioRecordingFormat {}, { .device = quiet.monitor() });
    EXPECT_EQ(capture.averagePower(), -160.0f);
    ASSERT_TRUE(capture.record());
    ASSERT_TRUE(waitUntil([&] { return capture.currentTime() >= 0.2; }));
    // A sink that nobody plays into is digital silence.
    EXPECT_EQ(capture.averagePower(), -160.0f);
}

TEST_F(PulseAudioCaptureTest, AnInputThatDeliversNothingStillStopsAndFinishesTheFile)
{
    ScopedNullSink silent(QStringLiteral("dictane_suspended_test"));
    pactl({ "suspend-sink", QStringLiteral("dictane_suspended_test"), "1" });
    PulseAudioCapture capture(filePath(), AudioRecordingFormat {}, { .device = silent.monitor() });
    capture.setFailureHandler(failed.handler());
    capture.record();
    // The stream stands on the server, at the input that plays nothing.
    ASSERT_TRUE(waitUntil([] { return !ownSourceOutput().isEmpty(); }));
    EXPECT_EQ(capture.currentTime(), 0.0);

    EXPECT_EQ(capture.stop(), std::nullopt);
    EXPECT_EQ(failed.count, 0);
    EXPECT_EQ(capture.currentTime(), 0.0);
    EXPECT_TRUE(QFileInfo::exists(filePath()));
}

TEST_F(PulseAudioCaptureTest, AStreamEndedByTheServerReportsAFailureAndKeepsWhatWasRecorded)
{
    PulseAudioCapture capture(filePath(), AudioRecordingFormat {});
    capture.setFailureHandler(failed.handler());
    ASSERT_TRUE(capture.record());
    ASSERT_TRUE(waitUntil([&] { return capture.currentTime() >= 0.5; }));

    const QString stream = ownSourceOutput();
    ASSERT_FALSE(stream.isEmpty());
    killSourceOutput(stream, folder.filePath(QStringLiteral("cli")));
    ASSERT_TRUE(waitUntil([&] { return failed.count > 0; }));
    EXPECT_EQ(failed.failure, CaptureFailure::inputLost);

    // The file is finished and holds what came before.
    EXPECT_EQ(capture.stop(), CaptureFailure::inputLost);
    EXPECT_EQ(failed.count, 1);
    const DecodedAudio audio = decodeAudioFile(filePath());
    EXPECT_NEAR(audio.seconds(), capture.currentTime(), 0.07);
    EXPECT_GE(audio.seconds(), 0.5);
}

TEST_F(PulseAudioCaptureTest, AFolderThatRunsOutOfSpaceIsToldWhileRecordingAndSpoilsTheFile)
{
    if (ranInOwnMountNamespace())
        return;
    const QString mountPoint = folder.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    SmallTmpfs disk(mountPoint);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    // Room for the header and less than a second of audio.
    disk.fill(28 * 1024);

    const QString path = mountPoint + QStringLiteral("/take.m4a");
    PulseAudioCapture capture(path, AudioRecordingFormat {});
    capture.setFailureHandler(failed.handler());
    ASSERT_TRUE(capture.record());
    // Told while the user still speaks, not at the stop.
    ASSERT_TRUE(waitUntil([&] { return failed.count > 0; }, 10000))
        << "no failure after " << capture.currentTime() << " s";
    EXPECT_EQ(failed.failure, CaptureFailure::diskFull);

    EXPECT_EQ(capture.stop(), CaptureFailure::diskFull);
    EXPECT_EQ(failed.count, 1);
}

TEST_F(PulseAudioCaptureTest, AFolderFullAtTheStartIsToldAsAFullDiskAndLeavesNoFile)
{
    if (ranInOwnMountNamespace())
        return;
    const QString mountPoint = folder.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    SmallTmpfs disk(mountPoint);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    disk.fill(64 * 1024);

    const QString path = mountPoint + QStringLiteral("/take.m4a");
    EXPECT_THROW(PulseAudioCapture(path, AudioRecordingFormat {}), CaptureOutOfSpace);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(PulseAudioCaptureTest, AnInputOrFileThatCannotBeOpenedFailsAtOnceAndLeavesNothing)
{
    QFile existing(filePath(QStringLiteral("existing.m4a")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();

    const struct {
        const char *name;
        PulseAudioCapture::Source source;
        QString path;
        QString reason; // the start of the German description
    } cases[] = {
        { "no server", { .server = "unix:/nonexistent/dictane/native" }, filePath(),
            "Der Audio-Server (PulseAudio oder PipeWire) ist nicht erreichbar." },
        { "no such input", { .device = "dictane_no_such_source" }, filePath(), "Kein Mikrofon gefunden." },
        { "no such folder", {}, "/nonexistent-dictane-folder/take.m4a",
            "Die Aufnahmedatei konnte nicht angelegt werden (" },
        { "file exists", {}, filePath(QStringLiteral("existing.m4a")),
            "Die Aufnahmedatei konnte nicht angelegt werden (" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PulseAudioCapture capture(c.path, AudioRecordingFormat {}, c.source);
            ADD_FAILURE() << "opened";
        } catch (const UserFacingError &error) {
            EXPECT_TRUE(error.description().startsWith(c.reason)) << error.description().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(filePath()));
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "keep");
}

} // namespace
