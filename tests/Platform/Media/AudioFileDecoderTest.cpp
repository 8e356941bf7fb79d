#include "Platform/Media/AudioFileDecoder.h"
#include "AudioTestFiles.h"
#include "Core/FileDescriptor.h"
#include "Core/Sanitizers.h"
#include "Platform/Media/AudioDecoderProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts rising zero crossings per second: the frequency of a clean tone.
double frequencyOf(std::span<const float> samples, size_t from, size_t to)
{
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            ++crossings;
    }
    return crossings / (double(to - from) / 16000.0);
}

float peak(std::span<const float> samples, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i)
        largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

// AddressSanitizer keeps freed blocks in quarantine.
constexpr bool kFreedMemoryIsKept = kAddressSanitizer;

// The peak memory of this process while `work` ran, above what it held before, and the peak of the
// decoding program it started (of that program alone, from its start), as the kernel counts them;
// none where the kernel cannot reset the peak, and under AddressSanitizer, which keeps freed blocks
// in quarantine: its peak is what was allocated in all.
struct PeakMemory {
    std::optional<size_t> here;
    std::optional<size_t> child;
};

PeakMemory peakMemory(const std::function<void()> &work)
{
    if (kFreedMemoryIsKept) {
        work();
        return {};
    }
    std::optional<size_t> child;
    audiodecoderprocess::observeChildren(
        { .answered = [&child](pid_t pid) { child = statusBytes(std::to_string(pid), "VmHWM"); } });
    const bool reset = resetPeakMemory();
    const size_t before = statusBytes("self", "VmRSS").value_or(0);
    work();
    audiodecoderprocess::observeChildren({});
    if (!reset)
        return {};
    const size_t peak = statusBytes("self", "VmHWM").value_or(0);
    return { peak > before ? peak - before : 0, child };
}

class AudioFileDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path()
            / ("dictane-media-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::filesystem::path m_folder;
};

} // namespace

TEST_F(AudioFileDecoderTest, DecodesAacAndWavTo16kMono)
{
    const struct {
        const char *name;
        std::filesystem::path file;
        double seconds;
        double frequency;
    } cases[] = {
        { "AAC in M4A, 44.1 kHz mono", testDataPath("audio/tone-440hz-1s.m4a").toStdString(), 1.0, 440.0 },
        { "WAV, 48 kHz stereo", writeWav(m_folder / "stereo.wav", 48000, 2, 1.5, 300.0), 1.5, 300.0 },
        { "WAV, 8 kHz mono", writeWav(m_folder / "phone.wav", 8000, 1, 0.5, 500.0), 0.5, 500.0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedSamples samples = decodeAudioFileTo16kMono(c.file);
        EXPECT_NEAR(double(samples.size()), c.seconds * 16000.0, 0.05 * 16000.0);
        // The middle of the file, away from codec priming and filter edges.
        const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
        EXPECT_NEAR(frequencyOf(samples, from, to), c.frequency, 0.03 * c.frequency);
        EXPECT_GT(peak(samples, from, to), 0.1f); // the tone fixture is at 1/8 of full scale
        EXPECT_LE(peak(samples, 0, samples.size()), 1.01f);
    }
}

TEST_F(AudioFileDecoderTest, FollowsAStreamThatChangesChannelsAndRate)
{
    // Half a second of 440 Hz in stereo at 44.1 kHz, then half a second of 880 Hz in mono at
    // 22.05 kHz, in one stream. The mono half once made the resampler read a missing plane.
    for (const char *name : { "audio/stereo-44k-then-mono-22k.mp3", "audio/stereo-44k-then-mono-22k.aac" }) {
        SCOPED_TRACE(name);
        const DecodedSamples samples = decodeAudioFileTo16kMono(testDataPath(name).toStdString());
        // Codec priming and padding add up to 0.14 s; the mono half at the first half's rate would
        // take a quarter second instead of half a second.
        EXPECT_GE(samples.size(), 15200u);
        EXPECT_LE(samples.size(), 18800u);
        EXPECT_NEAR(frequencyOf(samples, 1600, 6400), 440.0, 0.03 * 440.0);
        EXPECT_NEAR(frequencyOf(samples, 11200, 14400), 880.0, 0.03 * 880.0);
        EXPECT_LE(peak(samples, 0, samples.size()), 1.01f);
    }
}

TEST_F(AudioFileDecoderTest, RefusesAudioLongerThanItsLimit)
{
    // Four seconds of audio: the samples of a minute's limit stay far away, one second's are exceeded.
    const auto file = writeWav(m_folder / "long.wav", 8000, 1, 4.0, 440.0);
    EXPECT_EQ(decodeAudioFileTo16kMono(file, {}, 60).size(), 64000u);
    try {
        decodeAudioFileTo16kMono(file, {}, 1);
        ADD_FAILURE() << "decoded";
    } catch (const AudioDecodeError &error) {
        EXPECT_NE(
            std::string(error.what()).find("Die Audiodatei kann nicht gelesen werden"), std::string::npos);
    }
}

TEST_F(AudioFileDecoderTest, FailsCleanlyOnFilesThatAreNoAudio)
{
    const auto text = m_folder / "notes.m4a";
    std::ofstream(text) << "no audio here";
    const auto empty = m_folder / "empty.wav";
    std::ofstream(empty).close();
    // 99 bytes that claim 1.67 GHz (found by fuzzing): the resampler for it took seconds and most
    // of a gigabyte to set up.
    const std::filesystem::path fast = testDataPath("audio/rate-1668-mhz.wav").toStdString();
    for (const auto &file : { text, empty, m_folder / "missing.m4a", fast }) {
        SCOPED_TRACE(file.string());
        try {
            decodeAudioFileTo16kMono(file);
            ADD_FAILURE() << "decoded";
        } catch (const AudioDecodeError &error) {
            EXPECT_NE(std::string(error.what()).find("Die Audiodatei kann nicht gelesen werden"),
                std::string::npos);
        }
    }
}

TEST_F(AudioFileDecoderTest, TakesNoMoreMemoryThanAFewBlocksWhateverTheFileAnnounces)
{
    // FFmpeg sizes blocks by what a file announces, before it reads them or we check anything.
    // Before the bounds, the WAV cost 1.6 GB, the one-track M4A 1.4 GB, the 100 tracks 500 MB and
    // the Vorbis tracks 600 MB; the list and the playlist had FFmpeg decode another file of the user.
    // Before the decode had a limit in total, the 256 codebooks cost 280 MB, the Matroska tracks
    // 400 MB and the eight M4A tracks 260 MB, each block below the block limit.
    writeWav(m_folder / "other.wav", 16000, 1, 1.0, 440.0);
    std::ofstream(m_folder / "list.wav") << "ffconcat version 1.0\nfile other.wav\n";
    std::ofstream(m_folder / "playlist.wav")
        << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
        << testDataPath("audio/stereo-44k-then-mono-22k.aac").toStdString() << "\n#EXT-X-ENDLIST\n";
    const auto data
        = [](const char *name) { return std::filesystem::path(testDataPath(name).toStdString()); };
    const struct {
        const char *name;
        std::filesystem::path file;
        std::optional<size_t> samples; // none: refused
        bool refusedByTheChildsLimit = false; // which an AddressSanitizer build does not set
    } cases[] = {
        { "64-byte WAV whose INFO tag announces 1.5 GiB", data("audio/info-tag-1536-mib.wav"), std::nullopt },
        { "489-byte M4A whose track announces 60 million packets", data("audio/index-60m-packets.m4a"), 0 },
        { "35 KB M4A with 100 tracks of 200,000 packets", data("audio/100-tracks.m4a"), std::nullopt },
        // A second of tone, each track with 64 codebooks of 16,384 entries in 16 dimensions.
        { "52 KB Ogg with 8 Vorbis tracks", data("audio/8-vorbis-tracks.ogg"), 16000 },
        // 221 codebooks of 16,384 entries in 16 dimensions behind the real ones, before a second of
        // tone: 280 MB for the track's decoder.
        { "10 KB Ogg with 256 Vorbis codebooks", data("audio/vorbis-256-codebooks.ogg"), std::nullopt, true },
        // Each track's codec data inflate to 14 MB in a buffer of 30 MB: 400 MB in all.
        { "110 KB Matroska with 8 tracks of zlib-compressed codec data", data("audio/zlib-codec-data.mkv"),
            std::nullopt, true },
        // The packets of the tracks that do not fit are left out; the others lie beyond the end.
        { "3.7 KB M4A with 8 tracks of 1.3 million samples and an edit list",
            data("audio/8-tracks-1.3m-samples.m4a"), 0 },
        { "list of files to play one after another", m_folder / "list.wav", std::nullopt },
        { "playlist", m_folder / "playlist.wav", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<size_t> samples;
        std::string error;
        const PeakMemory peak = peakMemory([&] {
            try {
                samples = decodeAudioFileTo16kMono(c.file).size();
            } catch (const AudioDecodeError &e) {
                error = e.what();
            }
        });
        if (c.refusedByTheChildsLimit && kFreedMemoryIsKept)
            continue;
        EXPECT_EQ(samples, c.samples);
        if (!c.samples) {
            EXPECT_NE(error.find("Die Audiodatei kann nicht gelesen werden"), std::string::npos) << error;
        }
        if (c.refusedByTheChildsLimit) {
            EXPECT_NE(error.find("braucht zu viel Speicher"), std::string::npos) << error;
        }
        // This process keeps the samples, a few blocks here. The decoding program may write 192 MiB
        // (its libraries 31 MB of it); with their code it stays below 224 MiB.
        if (peak.here) {
            EXPECT_LT(*peak.here, size_t(32) << 20);
        }
        if (peak.child) {
            EXPECT_LT(*peak.child, size_t(224) << 20);
        }
    }
}

TEST_F(AudioFileDecoderTest, StopsWhenAskedTo)
{
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(
        decodeAudioFileTo16kMono(writeWav(m_folder / "a.wav", 16000, 1, 1.0, 440.0), source.get_token()),
        AudioDecodeError);
}

TEST_F(AudioFileDecoderTest, StopsWhileFFmpegOpensTheFile)
{
    // FFmpeg rebuilds the packet list at each of the 1.3 million edits inside avformat_open_input,
    // minutes without looking at a stop; the decode once returned no samples instead of the cancel.
    // The stop comes once the decoding program has opened the file, and the answer is the cancel's
    // own, at once, not the time limit's after 30 s (whose text says "abgebrochen" too).
    const auto file = writeEditListM4a(m_folder / "edits.m4a", 1'300'000);
    const FileDescriptor opens(::inotify_init1(IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(opens.get(), file.c_str(), IN_OPEN), 0);
    const FileDescriptor decoded(::eventfd(0, EFD_CLOEXEC));
    std::stop_source source;
    std::optional<std::chrono::steady_clock::time_point> stopped;
    std::jthread stopper([&] {
        pollfd events[] = { { opens.get(), POLLIN, 0 }, { decoded.get(), POLLIN, 0 } };
        while (::poll(events, 2, -1) < 0 && errno == EINTR) { }
        if (events[0].revents & POLLIN) {
            stopped = std::chrono::steady_clock::now();
            source.request_stop();
        }
    });
    try {
        const size_t samples = decodeAudioFileTo16kMono(file, source.get_token()).size();
        ADD_FAILURE() << "decoded " << samples << " samples";
    } catch (const AudioDecodeError &error) {
        EXPECT_STREQ(error.what(), "Das Lesen der Audiodatei wurde abgebrochen.");
    }
    const auto returned = std::chrono::steady_clock::now();
    const uint64_t one = 1;
    ASSERT_EQ(::write(decoded.get(), &one, sizeof one), ssize_t(sizeof one));
    stopper.join();
    ASSERT_TRUE(stopped) << "the file was never opened";
    EXPECT_LT(returned - *stopped, std::chrono::seconds(5));
}
