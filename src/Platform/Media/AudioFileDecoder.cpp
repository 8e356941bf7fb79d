#include "Platform/Media/AudioFileDecoder.h"

#include "Core/FileDescriptor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace {

constexpr int kTargetRate = 16000;
// Above the rate of any audio hardware or format in use. The resampler's filter grows with the
// ratio of the rates: a 99-byte WAV that claims 1.7 GHz cost seconds and most of a gigabyte.
constexpr int kHighestInputRate = 768000;

// The largest block FFmpeg may allocate at once, anywhere in the program. Its readers size blocks
// by what a file announces, before they read it: a 64-byte WAV announced a 1.5 GiB tag. Every part
// of a file the import takes (25 MiB) fits; the largest block the recorder grows, its packet list,
// reaches this after nine hours of recording.
constexpr size_t kLargestMediaBlock = 32 * 1024 * 1024;

// The containers of the file types the import takes. By the content alone, FFmpeg would pick any of
// its hundreds of readers, among them playlists and lists that open other files of the user.
constexpr const char *kAudioContainers = "wav,mp3,mov,aac,flac,ogg,matroska,mpeg";

// Sound, video, cover and a few data tracks. The MPEG-4 reader builds a packet list for every track
// from counts the file announces, each up to the block limit: a 35 KB file announced 100 tracks.
constexpr int kMostStreams = 8;

[[noreturn]] void fail(const std::filesystem::path &file, const std::string &what)
{
    throw AudioDecodeError("Die Audiodatei kann nicht gelesen werden (" + what + "): " + file.string());
}

[[noreturn]] void failTooLong(const std::filesystem::path &file, int longestSeconds)
{
    fail(file, "länger als " + std::to_string(longestSeconds / 60) + " Minuten");
}

struct FormatCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct ResamplerFreer {
    void operator()(SwrContext *c) const { swr_free(&c); }
};
struct FrameFreer {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct LayoutFreer {
    void operator()(AVChannelLayout *l) const
    {
        av_channel_layout_uninit(l);
        delete l;
    }
};

struct AudioTrack {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    int stream = -1;
    const AVCodec *codec = nullptr;
};

// Opens the file and picks its sound track; the other tracks are left unread.
AudioTrack openAudioTrack(const std::filesystem::path &file)
{
    limitMediaLibraryMemory();
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", kAudioContainers, 0);
    av_dict_set_int(&options, "max_streams", kMostStreams, 0);
    AVFormatContext *rawFormat = nullptr;
    const int opened = avformat_open_input(&rawFormat, file.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        fail(file, "nicht zu öffnen");
    AudioTrack track;
    track.format.reset(rawFormat);
    AVFormatContext *format = track.format.get();

    // Where the container names its tracks, the sound track is picked from what it says, and the
    // others are left unread. FFmpeg's probe would set up a decoder for every track to learn more,
    // and a decoder's setup can cost far more than its track: 250 MB for a Vorbis track of 9 KB,
    // 80 MB for one frame of an 8K video.
    track.stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &track.codec, 0);
    if (track.stream >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (int(i) != track.stream)
                format->streams[i]->discard = AVDISCARD_ALL;
        }
    } else {
        // Some containers, MPEG program streams among them, show their tracks only as they are read.
        if (avformat_find_stream_info(format, nullptr) < 0)
            fail(file, "unbekanntes Format");
        track.stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &track.codec, 0);
    }
    if (track.stream < 0 || !track.codec)
        fail(file, "keine Tonspur");
    return track;
}

// Decodes in this process and hands the samples on block by block.
void decodeInThisProcess(const std::filesystem::path &file, int longestSeconds,
    const std::function<void(std::span<const float>)> &deliver)
{
    const size_t mostSamples = size_t(std::max(longestSeconds, 0)) * kTargetRate;
    const AudioTrack track = openAudioTrack(file);
    const std::unique_ptr<AVFormatContext, FormatCloser> &format = track.format;
    const int stream = track.stream;
    const AVCodec *codec = track.codec;

    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        fail(file, "Tonspur nicht zu dekodieren");

    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::vector<float> block;
    size_t delivered = 0;

    // The resampler is set up from the frames themselves, and again whenever their layout, sample
    // format or rate changes: a stream may continue in mono after stereo, or at another rate, and
    // a resampler set up for two channel planes would read a plane the frame does not have.
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    std::unique_ptr<AVChannelLayout, LayoutFreer> inputLayout(new AVChannelLayout {});
    int inputFormat = AV_SAMPLE_FMT_NONE;
    int inputRate = 0;

    auto convert = [&](const uint8_t **input, int count) {
        const int room = swr_get_out_samples(resampler.get(), count);
        if (room <= 0)
            return;
        if (size_t(room) > mostSamples - delivered)
            failTooLong(file, longestSeconds);
        block.resize(size_t(room));
        uint8_t *out = reinterpret_cast<uint8_t *>(block.data());
        const int produced = swr_convert(resampler.get(), &out, room, input, count);
        if (produced < 0)
            fail(file, "Umrechnung fehlgeschlagen");
        deliver(std::span<const float>(block.data(), size_t(produced)));
        delivered += size_t(produced);
    };
    auto followInput = [&](const AVFrame &input) {
        std::unique_ptr<AVChannelLayout, LayoutFreer> layout(new AVChannelLayout {});
        if (input.ch_layout.nb_channels <= 0)
            fail(file, "beschädigte Audiodaten");
        if (input.sample_rate <= 0 || input.sample_rate > kHighestInputRate)
            fail(file, "unmögliche Abtastrate " + std::to_string(input.sample_rate) + " Hz");
        if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(layout.get(), input.ch_layout.nb_channels);
        else if (av_channel_layout_copy(layout.get(), &input.ch_layout) < 0)
            fail(file, "Umrechnung nicht möglich");
        if (resampler && input.format == inputFormat && input.sample_rate == inputRate
            && av_channel_layout_compare(layout.get(), inputLayout.get()) == 0)
            return;
        if (resampler)
            convert(nullptr, 0); // what the old setting still holds
        resampler.reset();
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext *rawResampler = nullptr;
        if (swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_FLT, kTargetRate, layout.get(),
                AVSampleFormat(input.format), input.sample_rate, 0, nullptr)
                < 0
            || swr_init(rawResampler) < 0) {
            swr_free(&rawResampler);
            fail(file, "Umrechnung nicht möglich");
        }
        resampler.reset(rawResampler);
        inputLayout = std::move(layout);
        inputFormat = input.format;
        inputRate = input.sample_rate;
    };
    auto drain = [&]() {
        for (;;) {
            const int result = avcodec_receive_frame(decoder.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0)
                fail(file, "beschädigte Audiodaten");
            followInput(*frame);
            convert(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame.get());
        }
    };

    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            // A damaged packet is skipped, as players do; the rest of the file still counts.
            if (avcodec_send_packet(decoder.get(), packet.get()) == 0)
                drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    if (resampler)
        convert(nullptr, 0); // what the resampler still holds
}

// The decode runs in a child process of its own. FFmpeg's readers set up what a file announces
// before they read it, each block below the block limit but without limit in total (eight
// Matroska tracks of compressed codec data took 400 MB from a 110 KB file, 256 Vorbis codebooks
// 280 MB from 10 KB), and some of that setup runs for minutes without a way to stop it (an MP4 edit
// list of 100,000 entries: 90 s inside avformat_open_input). A child can be held to a memory limit
// and be killed at once; the samples come back through a pipe.
//
// The child is a fork without exec, so it needs no program file of its own and runs in every
// program that decodes (the app, dictane-transcribe, the tests). It touches nothing but FFmpeg, the
// file and the pipe, and ends with _exit. Should it hang on a lock another thread held at the fork,
// the time limits below end it like any other slow decode.

// What the child may map beyond what it inherits: FFmpeg's tables for a two-hour file and one
// track's decoder take a few dozen MB. The samples are counted apart, in this process.
constexpr size_t kChildMemory = 160 * 1024 * 1024;

// A decode that sends no samples for this long has stopped making progress (a real file's header
// is read in well under a second; then samples come in every few milliseconds) ...
constexpr auto kLongestSilence = std::chrono::seconds(30);
// ... and none may take longer in all: two hours of audio decode in well under a minute.
constexpr auto kLongestDecode = std::chrono::minutes(10);

// How often the parent looks at the stop request and the clock while it waits for the child.
constexpr int kPollMilliseconds = 100;

// FFmpeg's console lines from the child: an edit list of 1.3 million entries wrote 600,000.
constexpr int kMostLogLines = 20;

// Messages on the pipe: a kind byte and a 32-bit length, then samples or the error's text.
enum class Message : char { Samples = 'S', Error = 'E', Done = 'D' };
// Samples per message: 64 KB, what a pipe holds.
constexpr size_t kMostSamplesPerMessage = 16384;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

bool sendMessage(int fd, Message kind, const void *data, size_t size)
{
    char header[5];
    header[0] = char(kind);
    const uint32_t length = uint32_t(size);
    std::memcpy(header + 1, &length, 4);
    return writeAll(fd, header, sizeof header) && writeAll(fd, data, size);
}

// The child's address space so far, from /proc/self/statm, read without allocating.
size_t mappedBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t read = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    size_t pages = 0;
    for (ssize_t i = 0; i < read && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + size_t(text[i] - '0');
    return pages * size_t(::sysconf(_SC_PAGESIZE));
}

void quietLog(void *context, int level, const char *format, va_list arguments)
{
    static int lines = 0;
    if (level <= av_log_get_level() && lines++ < kMostLogLines)
        av_log_default_callback(context, level, format, arguments);
}

[[noreturn]] void runChild(const std::filesystem::path &file, int longestSeconds, int pipe, pid_t parent)
{
    // Ends with the thread that waits for it, should the program end without killing it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    // Under AddressSanitizer the small blocks come from a range reserved at start, which the limit
    // does not see, and freed blocks stay mapped in its quarantine: there the samples' budget and
    // the time limits hold, and the block limit, but not the memory limit.
    if (!kAddressSanitizer) {
        const rlimit limit { mappedBytes() + kChildMemory, mappedBytes() + kChildMemory };
        ::setrlimit(RLIMIT_AS, &limit);
    }
    av_log_set_callback(quietLog);
    int status = 0;
    try {
        // The decoder's blocks are a few hundred samples: they go out gathered, one message for
        // many, or the messages would cost as much as the decode.
        std::vector<float> pending;
        pending.reserve(kMostSamplesPerMessage);
        auto send = [&] {
            if (!pending.empty()
                && !sendMessage(pipe, Message::Samples, pending.data(), pending.size() * sizeof(float)))
                ::_exit(1);
            pending.clear();
        };
        decodeInThisProcess(file, longestSeconds, [&](std::span<const float> samples) {
            while (!samples.empty()) {
                const size_t count = std::min(samples.size(), kMostSamplesPerMessage - pending.size());
                pending.insert(pending.end(), samples.begin(), samples.begin() + count);
                samples = samples.subspan(count);
                if (pending.size() == kMostSamplesPerMessage)
                    send();
            }
        });
        send();
        sendMessage(pipe, Message::Done, nullptr, 0);
    } catch (const AudioDecodeError &error) {
        const std::string text = error.what();
        sendMessage(pipe, Message::Error, text.data(), text.size());
        status = 1;
    } catch (...) {
        // std::bad_alloc at the memory limit; the parent names it.
        status = 1;
    }
    ::_exit(status);
}

// The samples as they arrive, in blocks mapped one by one: the result is assembled from them in
// the end, block by block, so that two hours of samples never exist twice in memory.
class SampleBlocks {
public:
    static constexpr size_t kBlockSamples = 1024 * 1024;

    SampleBlocks() = default;
    SampleBlocks(const SampleBlocks &) = delete;
    SampleBlocks &operator=(const SampleBlocks &) = delete;
    ~SampleBlocks()
    {
        for (float *block : m_blocks)
            ::munmap(block, kBlockSamples * sizeof(float));
    }

    size_t size() const { return m_size; }

    // Room for at least one more sample; false when no memory is left.
    bool reserveNext()
    {
        if (m_size < m_blocks.size() * kBlockSamples)
            return true;
        void *block = ::mmap(nullptr, kBlockSamples * sizeof(float), PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return false;
        m_blocks.push_back(static_cast<float *>(block));
        return true;
    }
    // Where the next samples go, and how many fit in the current block.
    std::span<float> room()
    {
        const size_t used = m_size % kBlockSamples;
        return { m_blocks[m_size / kBlockSamples] + used, kBlockSamples - used };
    }
    void grow(size_t count) { m_size += count; }

    std::vector<float> takeAll()
    {
        // Reserved pages take memory only once written; each block is given back once copied.
        std::vector<float> samples;
        samples.reserve(m_size);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            const size_t count = std::min(kBlockSamples, m_size - i * kBlockSamples);
            samples.insert(samples.end(), m_blocks[i], m_blocks[i] + count);
            ::munmap(m_blocks[i], kBlockSamples * sizeof(float));
            m_blocks[i] = nullptr;
        }
        m_blocks.clear();
        m_size = 0;
        return samples;
    }

private:
    std::vector<float *> m_blocks;
    size_t m_size = 0;
};

// The child as long as it may run: killed and reaped however the decode ends.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid)
        : m_pid(pid)
    {
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap(0);
        }
    }

    // Waits for the child's end (`flags` WNOHANG: only looks); true once it has ended.
    bool reap(int flags)
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_pid, &status, flags);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return false;
        m_pid = 0;
        return true;
    }

private:
    pid_t m_pid;
};

class Pipe {
public:
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

} // namespace

void limitMediaLibraryMemory()
{
    // FFmpeg keeps the limit in an atomic and reads it at every allocation: setting it is safe while
    // the recorder's encoder runs on another thread.
    static std::once_flag once;
    std::call_once(once, [] { av_max_alloc(kLargestMediaBlock); });
}

std::vector<float> decodeAudioFileTo16kMono(
    const std::filesystem::path &file, std::stop_token stop, int longestSeconds)
{
    const AudioDecodeError cancelled("Das Lesen der Audiodatei wurde abgebrochen.");
    if (stop.stop_requested())
        throw cancelled;
    const size_t mostSamples = size_t(std::max(longestSeconds, 0)) * kTargetRate;
    limitMediaLibraryMemory();

    Pipe pipe;
    if (pipe.read < 0)
        fail(file, "kein Prozess frei");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail(file, "kein Prozess frei");
    if (pid == 0) {
        ::close(pipe.read);
        runChild(file, longestSeconds, pipe.write, parent);
    }
    ChildProcess child(pid);
    pipe.closeWrite();

    const auto start = std::chrono::steady_clock::now();
    auto lastSamples = start;
    SampleBlocks samples;
    // Reads exactly `size` bytes; false at the end of the pipe. Looks at the stop request and the
    // clock between reads.
    auto receive = [&](void *data, size_t size) {
        char *bytes = static_cast<char *>(data);
        while (size > 0) {
            if (stop.stop_requested())
                throw cancelled;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSamples > kLongestSilence || now - start > kLongestDecode) {
                throw AudioDecodeError(
                    "Das Lesen der Audiodatei wurde abgebrochen, es dauerte zu lange: " + file.string());
            }
            pollfd ready { pipe.read, POLLIN, 0 };
            const int polled = ::poll(&ready, 1, kPollMilliseconds);
            if (polled < 0 && errno != EINTR)
                return false;
            // A child that decodes another file at the same time may hold this pipe open too: the
            // end of this child, not of the pipe, says that nothing more comes.
            if (polled == 0 && child.reap(WNOHANG)) {
                pollfd rest { pipe.read, POLLIN, 0 };
                if (::poll(&rest, 1, 0) <= 0)
                    return false; // what it wrote before its end is read
            }
            if (polled <= 0)
                continue;
            const ssize_t got = ::read(pipe.read, bytes, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            size -= size_t(got);
        }
        return true;
    };

    for (;;) {
        char header[5];
        if (!receive(header, sizeof header))
            break;
        uint32_t length = 0;
        std::memcpy(&length, header + 1, 4);
        switch (Message(header[0])) {
        case Message::Done:
            child.reap(0);
            return samples.takeAll();
        case Message::Error: {
            std::string text(std::min<size_t>(length, 4096), '\0');
            if (!receive(text.data(), text.size()))
                break;
            throw AudioDecodeError(text);
        }
        case Message::Samples: {
            if (length % sizeof(float) != 0)
                break;
            size_t count = length / sizeof(float);
            if (count > mostSamples - std::min(mostSamples, samples.size()))
                failTooLong(file, longestSeconds);
            while (count > 0) {
                if (!samples.reserveNext())
                    fail(file, "zu groß");
                const std::span<float> room = samples.room();
                const size_t part = std::min(count, room.size());
                if (!receive(room.data(), part * sizeof(float)))
                    break;
                samples.grow(part);
                count -= part;
            }
            if (count > 0)
                break;
            lastSamples = std::chrono::steady_clock::now();
            continue;
        }
        }
        break;
    }
    // The child ended without its answer: it ran out of the memory it may take, or crashed.
    fail(file, "zu groß oder beschädigt");
}

std::vector<float> decodeAudioFileInThisProcess(const std::filesystem::path &file, int longestSeconds)
{
    limitMediaLibraryMemory();
    std::vector<float> samples;
    decodeInThisProcess(file, longestSeconds,
        [&samples](std::span<const float> block) { samples.insert(samples.end(), block.begin(), block.end()); });
    return samples;
}

void limitMediaLibraryLogging() { av_log_set_level(AV_LOG_ERROR); }
