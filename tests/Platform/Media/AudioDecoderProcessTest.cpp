// The process the decode runs in: what it inherits, how it ends, and what it costs.

#include "Platform/Media/AudioDecoderProcess.h"
#include "AudioTestFiles.h"
#include "Core/FileDescriptor.h"
#include "Core/Sanitizers.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Platform/Media/DecoderProtocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string decodeError(const std::filesystem::path &file, std::stop_token stop = {})
{
    try {
        const size_t samples = decodeAudioFileTo16kMono(file, stop).size();
        return "decoded " + std::to_string(samples) + " samples";
    } catch (const AudioDecodeError &error) {
        return error.what();
    }
}

std::vector<std::string> openDescriptors()
{
    std::vector<std::string> fds;
    DIR *folder = ::opendir("/proc/self/fd");
    while (const dirent *entry = folder ? ::readdir(folder) : nullptr) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
            fds.emplace_back(entry->d_name);
    }
    if (folder)
        ::closedir(folder);
    return fds;
}

// Blocks until the file is opened, or `done` is signalled; true for the open.
bool waitForOpen(int opens, int done)
{
    pollfd events[] = { { opens, POLLIN, 0 }, { done, POLLIN, 0 } };
    while (::poll(events, 2, -1) < 0 && errno == EINTR) { }
    return events[0].revents & POLLIN;
}

using decoderprotocol::Message;

// The bytes as the stand-in's "send" takes them.
std::string hex(std::span<const char> bytes)
{
    std::string text;
    for (const char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

class AudioDecoderProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path()
            / ("dictane-decoder-process-test-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        audiodecoderprocess::setProgramForTesting({});
        audiodecoderprocess::setSilenceLimitForTesting({});
        audiodecoderprocess::observeChildren({});
        std::filesystem::remove_all(m_folder);
    }
    // A script for the stand-in decoding program (FakeAudioDecoder.cpp).
    std::filesystem::path script(const std::string &name, const std::string &text)
    {
        std::ofstream(m_folder / name) << text;
        return m_folder / name;
    }
    std::filesystem::path m_folder;
};

} // namespace

TEST_F(AudioDecoderProcessTest, TheChildHoldsOnlyThePipeAndTheStandardDescriptors)
{
    // Descriptors this process holds open across an exec: a file, a socket pair, one far up. The
    // child once held all of them, the sockets and the single-instance lock of the program as well.
    const FileDescriptor file(::open("/dev/zero", O_RDONLY));
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const FileDescriptor first(sockets[0]), second(sockets[1]);
    const FileDescriptor farUp(::dup2(file.get(), 900));
    ASSERT_TRUE(file && farUp);

    audiodecoderprocess::setProgramForTesting(FAKE_AUDIO_DECODER);
    const std::string answer = decodeError(script("report", "report"));
    // "Die Audiodatei kann nicht gelesen werden (fds=... data=<limit>): <file>"
    const size_t from = answer.find("(fds="), data = answer.find(" data="), to = answer.find("): ");
    ASSERT_TRUE(from != std::string::npos && data != std::string::npos && to != std::string::npos
        && from < data && data < to)
        << answer;
    const std::string descriptors = answer.substr(from + 1, data - from - 1);
    const std::string limit = answer.substr(data + 6, to - data - 6);
    // Standard input from /dev/null, the answer pipe as 3, no core file.
    EXPECT_EQ(descriptors, "fds=0,1,2,3 stdin=null answer=fifo core=0");
    if (kAddressSanitizer) {
        EXPECT_EQ(limit, "unlimited");
    } else {
        EXPECT_LE(std::stoull(limit), 256ull << 20) << "the memory limit";
    }
}

TEST_F(AudioDecoderProcessTest, AFailingDecodingProgramIsSaidAsSuchAndNotAsTheFilesFault)
{
    const auto wav = writeWav(m_folder / "tone.wav", 16000, 1, 0.2, 440.0);
    const auto notAProgram = script("not-a-program", "\x01\x02\x03");
    std::filesystem::permissions(notAProgram, std::filesystem::perms::owner_all);
    const auto notExecutable = script("not-executable", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(notExecutable, std::filesystem::perms::owner_read);
    const auto crashing = script("crashing", "#!/bin/sh\nkill -SEGV $$\n");
    std::filesystem::permissions(crashing, std::filesystem::perms::owner_all);
    const std::string reinstall = "). Bitte Dictane neu installieren.";
    const std::string again = "). Bitte nochmal versuchen; hilft das nicht, Dictane neu installieren.";
    const struct {
        const char *name;
        std::filesystem::path program;
        std::filesystem::path file;
        std::string message; // the program's path goes between it and its end
        std::string end;
    } cases[] = {
        { "missing", m_folder / "dictane-audio-decoder", wav,
            "Audiodateien können nicht gelesen werden: Das Programm dafür fehlt (", reinstall },
        { "not executable", notExecutable, wav,
            "Audiodateien können nicht gelesen werden: Das Programm dafür startet nicht (", reinstall },
        { "not a program", notAProgram, wav,
            "Audiodateien können nicht gelesen werden: Das Programm dafür startet nicht (", reinstall },
        // What the loader does when a library is missing.
        { "ends before it answers", FAKE_AUDIO_DECODER, script("loader", "send - exit 127"),
            "Audiodateien können nicht gelesen werden: Das Programm dafür startet nicht (", reinstall },
        { "of another version", FAKE_AUDIO_DECODER,
            script("version",
                "send " + hex(decoderprotocol::encode(Message::Error, decoderprotocol::kOtherVersion))
                    + " exit 2"),
            "Audiodateien können nicht gelesen werden: Das Programm dafür passt nicht zu dieser Version "
            "von Dictane (",
            reinstall },
        { "crashes", crashing, wav, "Das Programm zum Lesen der Audiodatei ist abgestürzt (", again },
        { "ends without an answer", FAKE_AUDIO_DECODER, script("silent", "send - exit 0"),
            "Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (", again },
        // 'S', 8 bytes, of which 4 come.
        { "ends in the middle of its answer", FAKE_AUDIO_DECODER,
            script("cut",
                "send 5308000000"
                "0000003f exit 0"),
            "Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (", again },
        { "sends nothing and stays", FAKE_AUDIO_DECODER, script("hangs", "send - stay"),
            "Das Programm zum Lesen der Audiodatei antwortet nicht rechtzeitig (", again },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audiodecoderprocess::setProgramForTesting(c.program);
        // Only where it is waited for: a program that starts slowly on a busy machine is no hang.
        const bool hangs = c.message.ends_with("antwortet nicht rechtzeitig (");
        audiodecoderprocess::setSilenceLimitForTesting(std::chrono::milliseconds(hangs ? 1000 : 0));
        try {
            decodeAudioFileTo16kMono(c.file);
            ADD_FAILURE() << "decoded";
        } catch (const AudioDecoderFailure &failure) {
            EXPECT_EQ(failure.what(), c.message + c.program.string() + c.end);
        } catch (const AudioDecodeError &error) {
            ADD_FAILURE() << "said as the file's fault: " << error.what();
        }
    }
}

TEST_F(AudioDecoderProcessTest, AMemoryLimitThatCannotBeSetStopsTheDecode)
{
    // A system that refuses to set limits, here through a filter on the system call, in a process
    // of its own: the decode once went on without its limit.
    const auto wav = writeWav(m_folder / "tone.wav", 16000, 1, 0.2, 440.0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const FileDescriptor answer(fds[0]);
    FileDescriptor tell(fds[1]);
    const pid_t refusing = ::fork();
    ASSERT_GE(refusing, 0);
    if (refusing == 0) {
        sock_filter rules[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prlimit64, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program { .len = std::size(rules), .filter = rules };
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(1);
        const std::string text = decodeError(wav);
        ::_exit(writeAll(tell.get(), text.data(), text.size()) ? 0 : 1);
    }
    tell.close();
    std::string text(1024, '\0');
    const ssize_t got = ::read(answer.get(), text.data(), text.size());
    int status = 0;
    ASSERT_EQ(::waitpid(refusing, &status, 0), refusing);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    text.resize(size_t(std::max<ssize_t>(got, 0)));
    EXPECT_EQ(text,
        "Die Audiodatei kann nicht gelesen werden (keine Speichergrenze für das Lesen möglich): "
            + wav.string());
}

TEST_F(AudioDecoderProcessTest, AnAnswerEndsTheDecodeWhateverTheChildDoesAfterIt)
{
    // A child that answers and then neither ends nor closes the pipe: the decode once waited for
    // its end without a limit.
    audiodecoderprocess::setProgramForTesting(FAKE_AUDIO_DECODER);
    const struct {
        const char *name;
        const char *script;
        const char *answer;
    } cases[] = {
        // 'S', 8 bytes: two samples of 0.5; then 'D'.
        { "samples and the end",
            "send 5308000000"
            "0000003f0000003f"
            "4400000000 stay",
            "decoded 2 samples" },
        { "a reason",
            "send 4504000000"
            "6b6c6d6e stay",
            "Die Audiodatei kann nicht gelesen werden (klmn): " },
        { "a reason that is no text",
            "send 4502000000"
            "0a0d stay",
            "Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (" },
        { "an end with a payload",
            "send 4401000000"
            "00 stay",
            "Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = decodeError(script("answer", c.script));
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    }
}

TEST_F(AudioDecoderProcessTest, ProcessesTheDecodingProgramStartedEndWithTheDecode)
{
    // They become this process's children once the program has ended, so that the test can wait
    // for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    audiodecoderprocess::setProgramForTesting(FAKE_AUDIO_DECODER);
    const struct {
        const char *name;
        std::string then;
        bool stop;
        std::string answer;
    } cases[] = {
        // 'D' without samples.
        { "after its answer", "send 4400000000 stay", false, "decoded 0 samples" },
        { "after it ended without one", "send - exit 0", false,
            "Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (" },
        { "at the time limit", "send - stay", false,
            "Das Programm zum Lesen der Audiodatei antwortet nicht rechtzeitig (" },
        { "at a stop", "send - stay", true, "Das Lesen der Audiodatei wurde abgebrochen." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pidFile = m_folder / "started";
        std::filesystem::remove(pidFile);
        std::stop_source stop;
        std::jthread stopper;
        if (c.stop) {
            stopper = std::jthread([&] {
                waitUntil([&] { return std::filesystem::exists(pidFile); }, 10000);
                stop.request_stop();
            });
        }
        // The time limit counts from the start: on a slow machine (sanitizers, a busy CI) the
        // program may be stopped before it has forked, which then proves nothing; it is given
        // longer until it has.
        const bool hangs = c.answer.ends_with("antwortet nicht rechtzeitig (");
        std::string answer;
        for (const int limit : { 1000, 4000, 16000 }) {
            audiodecoderprocess::setSilenceLimitForTesting(std::chrono::milliseconds(hangs ? limit : 0));
            answer
                = decodeError(script("forks", "fork " + pidFile.string() + " " + c.then), stop.get_token());
            if (!hangs || std::filesystem::exists(pidFile))
                break;
        }
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        pid_t started = 0;
        std::ifstream(pidFile) >> started;
        ASSERT_GT(started, 0);
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(started, &status, WNOHANG) == started; });
        EXPECT_TRUE(ended) << "the program's own process outlived the decode";
        if (!ended) {
            ::kill(started, SIGKILL);
            ::waitpid(started, &status, 0);
        }
    }
}

TEST_F(AudioDecoderProcessTest, TheSamplesAreHeldOnceAndNoMemoryForThemIsSaidAsSuch)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's own memory counts against the limit";
    // 64 MiB of samples, 17 minutes, received under a limit on this process's data: held once
    // they fit in 96 MiB, each in its place while their block grew; twice they did not. Without
    // room for them at all, the decode says so in the decoding program's words, where it once
    // threw std::bad_alloc.
    audiodecoderprocess::setProgramForTesting(FAKE_AUDIO_DECODER);
    constexpr size_t samples = 16 * 1024 * 1024;
    const auto file = script("samples", "samples " + std::to_string(samples) + " stay");
    const struct {
        const char *name;
        size_t room;
        std::string answer;
    } cases[] = {
        { "room for the samples once", 96 << 20,
            "decoded " + std::to_string(samples) + " samples, each in its place" },
        { "less room than the samples", 32 << 20,
            "Die Audiodatei kann nicht gelesen werden (braucht zu viel Speicher): " + file.string() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const FileDescriptor answer(fds[0]);
        FileDescriptor tell(fds[1]);
        const pid_t limited = ::fork();
        ASSERT_GE(limited, 0);
        if (limited == 0) {
            // The samples' room beyond what this process holds now.
            const std::optional<size_t> data = statusBytes("self", "VmData");
            const rlimit limit { .rlim_cur = *data + c.room, .rlim_max = *data + c.room };
            std::string text;
            if (!data || ::setrlimit(RLIMIT_DATA, &limit) != 0) {
                text = "no limit";
            } else {
                try {
                    const DecodedSamples decoded = decodeAudioFileTo16kMono(file);
                    size_t misplaced = 0;
                    for (size_t i = 0; i < decoded.size(); ++i)
                        misplaced += decoded[i] != float(i % 65536) / 65536.0f;
                    text = "decoded " + std::to_string(decoded.size()) + " samples, "
                        + (misplaced ? std::to_string(misplaced) + " misplaced" : "each in its place");
                } catch (const AudioDecoderFailure &failure) {
                    text = failure.what();
                } catch (const std::exception &error) {
                    text = std::string("not as a failure of the decode: ") + error.what();
                }
            }
            ::_exit(writeAll(tell.get(), text.data(), text.size()) ? 0 : 1);
        }
        tell.close();
        std::string text(1024, '\0');
        const ssize_t got = ::read(answer.get(), text.data(), text.size());
        int status = 0;
        ASSERT_EQ(::waitpid(limited, &status, 0), limited);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        text.resize(size_t(std::max<ssize_t>(got, 0)));
        EXPECT_EQ(text, c.answer);
    }
}

TEST_F(AudioDecoderProcessTest, AKilledProgramTakesItsChild)
{
    // This process adopts what the killed program leaves, so that it can wait for it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto file = writeEditListM4a(m_folder / "edits.m4a", 100'000);
    // Killed right after the fork, maybe before the child has asked to end with it; and once the
    // decoding program is in FFmpeg's open (90 s there, if nothing ends it).
    for (const bool inFFmpeg : { false, false, false, true, true }) {
        SCOPED_TRACE(inFFmpeg ? "in FFmpeg" : "at the start");
        const FileDescriptor opens(::inotify_init1(IN_CLOEXEC));
        ASSERT_GE(::inotify_add_watch(opens.get(), file.c_str(), IN_OPEN), 0);
        const FileDescriptor never(::eventfd(0, EFD_CLOEXEC));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const FileDescriptor started(fds[0]), tell(fds[1]);

        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            audiodecoderprocess::observeChildren({ .started = [&tell](pid_t child) {
                [[maybe_unused]] const bool told = writeAll(tell.get(), &child, sizeof child);
            } });
            decodeError(file);
            ::_exit(0);
        }
        pid_t child = 0;
        ASSERT_EQ(::read(started.get(), &child, sizeof child), ssize_t(sizeof child));
        if (inFFmpeg) {
            ASSERT_TRUE(waitForOpen(opens.get(), never.get()));
        }
        ::kill(program, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        // Now this process's child; it ends at once instead of after FFmpeg's 90 s.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
            << "status " << status;
    }
}

TEST_F(AudioDecoderProcessTest, ManyDecodesFromManyThreadsLeaveNothingBehind)
{
    const auto wav = writeWav(m_folder / "tone.wav", 16000, 1, 0.1, 440.0);
    const auto edits = writeEditListM4a(m_folder / "edits.m4a", 100'000);
    const std::vector<std::string> before = openDescriptors();
    std::atomic<int> decoded = 0, stopped = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    // One in five is stopped while FFmpeg opens its file.
                    if ((t + i) % 5 == 0) {
                        std::stop_source source;
                        std::jthread stopper([&source] { source.request_stop(); });
                        if (decodeError(edits, source.get_token())
                            == "Das Lesen der Audiodatei wurde abgebrochen.")
                            ++stopped;
                    } else if (decodeError(wav) == "decoded 1600 samples") {
                        ++decoded;
                    }
                }
            });
        }
    }
    EXPECT_EQ(decoded + stopped, 200);
    EXPECT_EQ(openDescriptors(), before);
    // No child is left, running or as a zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(AudioDecoderProcessTest, DecodesWhileAnotherThreadLogsThroughFFmpeg)
{
    // The recorder's encoder logs through FFmpeg on a thread of its own. A child forked while that
    // thread held FFmpeg's log lock waited for it forever, when the file made FFmpeg log: 56 of 66
    // decodes ended after 30 s with the time limit's message, among them files that decode in 0.04 s.
    // A damaged frame in the middle of an MP3 makes the decoder log an error.
    std::ifstream source(testDataPath("audio/stereo-44k-then-mono-22k.mp3").toStdString(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(source)), {});
    ASSERT_GT(bytes.size(), 3000u);
    std::fill(bytes.begin() + 1200, bytes.begin() + 1500, '\xff');
    const auto file = m_folder / "damaged.mp3";
    std::ofstream(file, std::ios::binary) << bytes;
    const size_t expected = decodeAudioFileTo16kMono(file).size();
    ASSERT_GT(expected, 8000u);

    // The lines go nowhere while the test runs; they take FFmpeg's log lock all the same.
    const FileDescriptor savedError(::dup(STDERR_FILENO));
    const FileDescriptor nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::dup2(nothing.get(), STDERR_FILENO), STDERR_FILENO);
    std::vector<size_t> sizes;
    {
        std::jthread logger([](std::stop_token stop) {
            while (!stop.stop_requested())
                av_log(nullptr, AV_LOG_ERROR, "a line of the recorder's encoder\n");
        });
        for (int i = 0; i < 8; ++i) {
            try {
                sizes.push_back(decodeAudioFileTo16kMono(file).size());
            } catch (const AudioDecodeError &error) {
                sizes.push_back(0);
                ::dup2(savedError.get(), STDERR_FILENO);
                ADD_FAILURE() << error.what();
                ::dup2(nothing.get(), STDERR_FILENO);
            }
        }
    }
    ::dup2(savedError.get(), STDERR_FILENO);
    EXPECT_EQ(sizes, std::vector<size_t>(8, expected));
}

TEST_F(AudioDecoderProcessTest, TheMemoryLimitHoldsWithFreedMemoryInThisProcess)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "no memory limit under AddressSanitizer";
    // 600 MB that this process freed but keeps mapped, as a long-running program does. A forked
    // child reused them beyond its limit on address space (160 MB beyond what it inherited): it took
    // 751 MB for eight Matroska tracks of compressed codec data, and decoded them. The decoding
    // program may write 192 MiB; with its code it stays below 224 MiB.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 600; ++i) {
            blocks.emplace_back(new char[1 << 20]);
            std::fill_n(blocks.back().get(), 1 << 20, char(i));
        }
    }
    ASSERT_GT(::mallinfo2().fordblks, size_t(500) << 20) << "the freed memory stays with this process";

    std::optional<size_t> childPeak;
    audiodecoderprocess::observeChildren(
        { .answered = [&childPeak](pid_t pid) { childPeak = statusBytes(std::to_string(pid), "VmHWM"); } });
    const std::string answer = decodeError(testDataPath("audio/zlib-codec-data.mkv").toStdString());
    EXPECT_NE(answer.find("(braucht zu viel Speicher)"), std::string::npos) << answer;
    ASSERT_TRUE(childPeak);
    EXPECT_LT(*childPeak, size_t(224) << 20);
    ::malloc_trim(0);
}
