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
#include <thread>

#include <sys/resource.h>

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

// How far the peak resident memory of this process, and of the decoder's child, rose above what
// this process held while `work` ran, as the kernel counts it; none where the kernel cannot reset
// the peak, and under AddressSanitizer, which keeps freed blocks in quarantine: its peak is what was
// allocated in all. The child starts with this process's pages; the kernel keeps the peak of the
// largest child so far, so what it reports bounds this child's from above.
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
    rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    const size_t peak = std::max(statusBytes("VmHWM"), size_t(children.ru_maxrss) * 1024);
    return peak > before ? peak - before : 0;
}

// A big-endian MP4 box.
std::string box(const char *kind, const std::string &payload)
{
    std::string out;
    const uint32_t size = uint32_t(8 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((size >> shift) & 0xff);
    return out + kind + payload;
}

std::string be32(uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
    return out;
}

// An M4A whose one PCM track announces 1.3 million samples, with a composition-offset table and
// `edits` one-tick edits (12 bytes each): FFmpeg rebuilds the packet list at every edit while it
// opens the file, minutes for 100,000 edits, with no way to stop it. The samples would lie beyond
// the end of the file: the decode has no packet to read.
std::filesystem::path writeEditListM4a(const std::filesystem::path &file, uint32_t edits)
{
    const uint32_t samples = 1'300'000;
    const std::string zero4(4, '\0');
    std::string editList = zero4 + be32(edits);
    for (uint32_t i = 0; i < edits; ++i)
        editList += be32(1) + be32(i) + be32(0x10000);
    const std::string matrix = be32(0x10000) + std::string(12, '\0') + be32(0x10000) + std::string(12, '\0')
        + be32(0x40000000);
    const std::string tkhd = box("tkhd",
        be32(7) + zero4 + zero4 + be32(1) + zero4 + be32(samples) + std::string(8, '\0') + zero4 + be32(0x01000000)
            + matrix + zero4 + zero4);
    const std::string mdhd = box("mdhd", zero4 + zero4 + zero4 + be32(16000) + be32(2 * samples) + be32(0x55c40000));
    const std::string hdlr = box("hdlr", zero4 + zero4 + "soun" + std::string(12, '\0') + "sound" + '\0');
    const std::string sowt = box("sowt",
        std::string(6, '\0') + '\0' + '\1' + std::string(8, '\0') + '\0' + '\1' + '\0' + char(16) + zero4
            + be32(16000u << 16));
    const std::string stbl = box("stbl",
        box("stsd", zero4 + be32(1) + sowt) + box("stts", zero4 + be32(1) + be32(samples) + be32(2))
            + box("ctts", zero4 + be32(1) + be32(samples) + be32(0))
            + box("stsc", zero4 + be32(1) + be32(1) + be32(samples) + be32(1))
            + box("stsz", zero4 + be32(2) + be32(samples)) + box("stco", zero4 + be32(1) + be32(0x7fffffff)));
    const std::string dinf = box("dinf", box("dref", zero4 + be32(1) + box("url ", be32(1))));
    const std::string minf = box("minf", box("smhd", zero4 + zero4) + dinf + stbl);
    const std::string trak
        = box("trak", tkhd + box("edts", box("elst", editList)) + box("mdia", mdhd + hdlr + minf));
    const std::string mvhd = box("mvhd",
        zero4 + zero4 + zero4 + be32(16000) + be32(2 * samples) + be32(0x10000) + '\1' + '\0'
            + std::string(10, '\0') + matrix + std::string(24, '\0') + be32(2));
    std::ofstream(file, std::ios::binary) << box("ftyp", "M4A " + zero4 + "M4A isom") << box("moov", mvhd + trak);
    return file;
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
        const std::optional<size_t> growth = peakMemoryGrowth([&] {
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
        // What FFmpeg still takes: what the child may map (160 MB), a part of it resident.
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

TEST_F(AudioFileDecoderTest, StopsWhileFFmpegOpensTheFile)
{
    // FFmpeg rebuilds the packet list at each of the 100,000 edits inside avformat_open_input, 90 s
    // without looking at a stop; the decode then returned no samples instead of the cancel.
    const auto file = writeEditListM4a(m_folder / "edits.m4a", 100'000);
    std::stop_source source;
    std::jthread stopper([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    try {
        const size_t samples = decodeAudioFileTo16kMono(file, source.get_token()).size();
        ADD_FAILURE() << "decoded " << samples << " samples";
    } catch (const AudioDecodeError &error) {
        EXPECT_NE(std::string(error.what()).find("abgebrochen"), std::string::npos) << error.what();
    }
}
