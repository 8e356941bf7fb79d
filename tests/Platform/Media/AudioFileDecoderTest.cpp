#include "Platform/Media/AudioFileDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>

namespace {

// Counts rising zero crossings per second: the frequency of a clean tone.
double frequencyOf(const std::vector<float> &samples, size_t from, size_t to)
{
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            ++crossings;
    }
    return crossings / (double(to - from) / 16000.0);
}

float peak(const std::vector<float> &samples, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i)
        largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

// A 16-bit PCM WAV file with `channels` channels of the same sine.
std::filesystem::path writeWav(
    const std::filesystem::path &file, int rate, int channels, double seconds, double frequency)
{
    const uint32_t frames = uint32_t(rate * seconds);
    const uint32_t dataBytes = frames * uint32_t(channels) * 2;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto value = int16_t(16000.0 * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
        for (int c = 0; c < channels; ++c)
            u16(uint16_t(value));
    }
    return file;
}

// A line of /proc/self/status, in bytes.
size_t statusBytes(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            size_t kilobytes = 0;
            std::istringstream(line.substr(key.size() + 1)) >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsKept = true;
#elif defined(__has_feature)
constexpr bool kFreedMemoryIsKept = __has_feature(address_sanitizer);
#else
constexpr bool kFreedMemoryIsKept = false;
#endif

// How far the process's peak resident memory rose above what it held while `work` ran, as the
// kernel counts it; none where the kernel cannot reset the peak, and under AddressSanitizer, which
// keeps freed blocks in quarantine: its peak is what was allocated in all.
std::optional<size_t> peakMemoryGrowth(const std::function<void()> &work)
{
    if (kFreedMemoryIsKept) {
        work();
        return std::nullopt;
    }
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;
    if (!reset)
        return std::nullopt;
    const size_t before = statusBytes("VmRSS");
    work();
    const size_t peak = statusBytes("VmHWM");
    return peak > before ? peak - before : 0;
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
        const std::vector<float> samples = decodeAudioFileTo16kMono(c.file);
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
        const std::vector<float> samples = decodeAudioFileTo16kMono(testDataPath(name).toStdString());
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
    } cases[] = {
        { "64-byte WAV whose INFO tag announces 1.5 GiB", data("audio/info-tag-1536-mib.wav"), std::nullopt },
        { "489-byte M4A whose track announces 60 million packets", data("audio/index-60m-packets.m4a"), 0 },
        { "35 KB M4A with 100 tracks of 200,000 packets", data("audio/100-tracks.m4a"), std::nullopt },
        // A second of tone, each track with 64 codebooks of 16,384 entries in 16 dimensions.
        { "52 KB Ogg with 8 Vorbis tracks", data("audio/8-vorbis-tracks.ogg"), 16000 },
        { "list of files to play one after another", m_folder / "list.wav", std::nullopt },
        { "playlist", m_folder / "playlist.wav", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<size_t> samples;
        std::string error;
        const std::optional<size_t> growth = peakMemoryGrowth([&] {
            try {
                samples = decodeAudioFileTo16kMono(c.file).size();
            } catch (const AudioDecodeError &e) {
                error = e.what();
            }
        });
        EXPECT_EQ(samples, c.samples);
        if (!c.samples) {
            EXPECT_NE(error.find("Die Audiodatei kann nicht gelesen werden"), std::string::npos) << error;
        }
        // What FFmpeg still takes: a few blocks of at most 32 MiB, or one track's decoder.
        if (growth) {
            EXPECT_LT(*growth, size_t(192) << 20);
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
