#include "Platform/Media/AudioFileDecoder.h"

#include "Core/FileDescriptor.h"
#include "Core/Sanitizers.h"
#include "Platform/Media/AudioDecoderProcess.h"
#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/DecoderProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

// The decode runs in a process of its own, the program dictane-audio-decoder. FFmpeg's readers set
// up what a file announces before they read it, each block below the block limit but without limit
// in total (eight Matroska tracks of compressed codec data took 400 MB from a 110 KB file, 256
// Vorbis codebooks 280 MB from 10 KB), and some of that setup runs for minutes without a way to
// stop it (an MP4 edit list of 1.3 million entries: minutes inside avformat_open_input). A process can be
// held to a memory limit and be killed at once; the samples come back through a pipe.
//
// It is a program of its own, started afresh, not a copy of this process: a copy would inherit
// the locks other threads held at that moment (FFmpeg's log lock among them, and it hung there),
// the heap this process freed but kept (which the child could fill beyond any limit on its address
// space), and every open descriptor and secret. Between the fork and the exec the child only makes
// system calls; everything it needs is prepared before.
//
// The child leads a process group of its own, and the whole group is killed when the decode ends:
// a decoding program that started processes of its own takes them with it.

namespace {

// What the decoding program may write in all (RLIMIT_DATA: private writable memory, the memory a
// file can make the decoder fill; not the libraries' code). Its libraries bring 31 MB of it at start
// on Debian 12 (15 MB of that a speech codec's tables, which stay untouched); the decode has the
// rest, about 160 MB: FFmpeg's tables for a two-hour file and one track's decoder take a few dozen.
// The samples are counted apart, in this process.
constexpr rlim_t kChildData = 192 * 1024 * 1024;

// A decode that sends no samples for this long has stopped making progress (a real file's header
// is read in well under a second; then samples come in every few milliseconds) ...
constexpr auto kLongestSilence = std::chrono::seconds(30);
// ... and none may take longer in all: two hours of audio decode in well under a minute.
constexpr auto kLongestDecode = std::chrono::minutes(10);

// How often this process looks at the stop request and the clock while it waits for the child.
constexpr int kPollMilliseconds = 100;

struct Settings {
    std::filesystem::path program;
    audiodecoderprocess::ChildObserver observer;
    std::chrono::milliseconds silence = kLongestSilence;
};

std::mutex s_settingsMutex;
Settings s_settings;

Settings settings()
{
    const std::lock_guard lock(s_settingsMutex);
    return s_settings;
}

// The running program's path: its link in /proc, or where it was started from.
std::filesystem::path runningProgram()
{
    std::error_code error;
    std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        const auto *started = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
        running = started ? std::filesystem::absolute(started, error) : std::filesystem::path();
    }
    return running;
}

// Everything the child does between the fork and the exec, prepared before the fork: the child of
// a process with other threads may only make system calls.
struct ChildStart {
    std::string program;
    std::string version { decoderprotocol::kVersion };
    std::string seconds;
    std::string file;
    char *arguments[5] {};
    // The answer when the limits cannot be set.
    std::vector<char> limitRefused = decoderprotocol::encode(
        decoderprotocol::Message::Error, std::string_view("keine Speichergrenze für das Lesen möglich"));
    pid_t parent = ::getpid();
    int openFileEnd = descriptorEnd();

    ChildStart(const std::filesystem::path &decoder, const std::filesystem::path &audio, int longestSeconds)
        : program(decoder.string())
        , seconds(std::to_string(longestSeconds))
        , file(audio.string())
    {
        arguments[0] = program.data();
        arguments[1] = version.data();
        arguments[2] = seconds.data();
        arguments[3] = file.data();
    }
};

// A limit no higher than `most`, or the one in place when that is lower.
bool limitTo(int resource, rlim_t most)
{
    rlimit limit {};
    if (::getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_max = std::min(limit.rlim_max, most);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    return ::setrlimit(resource, &limit) == 0;
}

// The exit status of a child in which the decoding program did not start; the loader's as well.
constexpr int kNotStarted = 127;

// In the child of the fork: system calls only, then the decoding program.
[[noreturn]] void execDecoder(const ChildStart &start, int answer)
{
    // Ends with the thread that waits for it, should this process end without killing it. The
    // setting outlives the exec (the program is not set-user-ID); the parent may have ended just
    // before it was made.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != start.parent)
        ::_exit(kNotStarted);
    // Its own process group, made on both sides of the fork so that it exists before either goes
    // on: the parent kills the group.
    ::setpgid(0, 0);

    // The answer pipe becomes descriptor 3, standard input /dev/null, and every other descriptor
    // of this process (its sockets, its single-instance lock, the pipes of other decodes) is
    // closed. Standard output and error stay, for FFmpeg's few lines.
    const int answerFd = decoderprotocol::kAnswerDescriptor;
    if (answer == answerFd) {
        if (::fcntl(answerFd, F_SETFD, 0) != 0)
            ::_exit(kNotStarted);
    } else if (::dup2(answer, answerFd) != answerFd) {
        ::_exit(kNotStarted);
    }
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) != STDIN_FILENO)
        ::_exit(kNotStarted);
    // A program started without standard output or error got the pipe there: FFmpeg's lines
    // must not go into the answer.
    for (const int output : { STDOUT_FILENO, STDERR_FILENO }) {
        if (answer == output && ::dup2(nothing, output) != output)
            ::_exit(kNotStarted);
    }
    closeDescriptorRange(answerFd + 1, ~0u, start.openFileEnd);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // No core file, whatever FFmpeg does with the file; and the memory limit. Under AddressSanitizer
    // the data limit would count its shadow memory, terabytes: there the samples' budget and the
    // time limits hold, and the block limit, but not the memory limit.
    if (!limitTo(RLIMIT_CORE, 0) || (!kAddressSanitizer && !limitTo(RLIMIT_DATA, kChildData))) {
        [[maybe_unused]] const bool sent
            = writeAll(answerFd, start.limitRefused.data(), start.limitRefused.size());
        ::_exit(kNotStarted);
    }

    ::execve(start.program.c_str(), start.arguments, environ);
    ::_exit(kNotStarted);
}

// The child and its process group as long as they may run: killed and reaped however the decode
// ends. The child is reaped only after its group has been killed: until then its process id, which
// names the group, cannot be given to another process.
class ChildProcess {
public:
    ChildProcess(pid_t pid, audiodecoderprocess::ChildObserver observer)
        : m_pid(pid)
        , m_observer(std::move(observer))
    {
        ::setpgid(pid, pid);
        if (m_observer.started)
            m_observer.started(pid);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { kill(); }

    // Whether the child has ended; it stays unreaped.
    bool ended() const
    {
        if (m_pid <= 0)
            return true;
        siginfo_t info {};
        int result;
        do {
            result = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (result < 0 && errno == EINTR);
        return result < 0 || info.si_pid == m_pid;
    }

    // Its answer is read: it has nothing left to do, and waits to be ended (a child that answered
    // but did not end would hold the decode).
    void answered()
    {
        if (m_pid > 0 && m_observer.answered)
            m_observer.answered(m_pid);
        kill();
    }

    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL); // should it have no group of its own
        pid_t result;
        do {
            result = ::waitpid(m_pid, &m_status, 0);
        } while (result < 0 && errno == EINTR);
        m_pid = 0;
    }

    // The wait status, once reaped.
    int status() const { return m_status; }

private:
    pid_t m_pid;
    int m_status = 0;
    audiodecoderprocess::ChildObserver m_observer;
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

namespace audiodecoderprocess {

std::filesystem::path program()
{
    if (const std::filesystem::path chosen = settings().program; !chosen.empty())
        return chosen;
    const std::filesystem::path running = runningProgram();
    const std::filesystem::path beside = running.parent_path() / kProgramName;
#ifdef DICTANE_BUILD_TREE
    // The tests and tools run from folders of their own in the build tree. An installed copy of
    // the program never looks there, even while the build tree exists.
    const std::string buildTree = DICTANE_BUILD_TREE "/";
    if (running.string().starts_with(buildTree) && ::access(beside.c_str(), X_OK) != 0)
        return DICTANE_BUILT_AUDIO_DECODER;
#endif
    return beside;
}

void setProgramForTesting(const std::filesystem::path &program)
{
    const std::lock_guard lock(s_settingsMutex);
    s_settings.program = program;
}

void setSilenceLimitForTesting(std::chrono::milliseconds silence)
{
    const std::lock_guard lock(s_settingsMutex);
    s_settings.silence = silence.count() > 0 ? silence : std::chrono::milliseconds(kLongestSilence);
}

void observeChildren(ChildObserver observer)
{
    const std::lock_guard lock(s_settingsMutex);
    s_settings.observer = std::move(observer);
}

} // namespace audiodecoderprocess

namespace {

// The decoding program cannot run here at all: it must be installed again.
AudioDecoderFailure notInstalled(const std::filesystem::path &decoder, const std::string &what)
{
    return AudioDecoderFailure("Audiodateien können nicht gelesen werden: Das Programm dafür " + what + " ("
        + decoder.string() + "). Bitte Dictane neu installieren.");
}

// The decoding program failed at this file: not the file's fault, and not necessarily again.
AudioDecoderFailure failedAtThisFile(const std::filesystem::path &decoder, const std::string &what)
{
    return AudioDecoderFailure("Das Programm zum Lesen der Audiodatei " + what + " (" + decoder.string()
        + "). Bitte nochmal versuchen; hilft das nicht, Dictane neu installieren.");
}

DecodedSamples decodeInChild(const std::filesystem::path &file, std::stop_token stop, int longestSeconds)
{
    const AudioDecodeError cancelled("Das Lesen der Audiodatei wurde abgebrochen.");
    if (stop.stop_requested())
        throw cancelled;
    const Settings current = settings();
    const std::filesystem::path decoder = audiodecoderprocess::program();
    if (::access(decoder.c_str(), F_OK) != 0)
        throw notInstalled(decoder, "fehlt");
    if (::access(decoder.c_str(), X_OK) != 0)
        throw notInstalled(decoder, "startet nicht");
    const AudioDecoderFailure noProcess(
        "Für das Programm zum Lesen der Audiodatei ist gerade kein Prozess frei. Bitte nochmal versuchen.");

    Pipe pipe;
    if (pipe.read < 0)
        throw noProcess;
    const ChildStart start(decoder, file, longestSeconds);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw noProcess;
    if (pid == 0)
        execDecoder(start, pipe.write);
    ChildProcess child(pid, current.observer);
    pipe.closeWrite();

    const auto began = std::chrono::steady_clock::now();
    auto lastSamples = began;
    // Reads exactly `size` bytes; false at the end of the pipe. Looks at the stop request and the
    // clock between reads.
    auto receive = [&](void *data, size_t size) {
        char *bytes = static_cast<char *>(data);
        while (size > 0) {
            if (stop.stop_requested())
                throw cancelled;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSamples > current.silence || now - began > kLongestDecode)
                throw failedAtThisFile(decoder, "antwortet nicht rechtzeitig");
            pollfd ready { pipe.read, POLLIN, 0 };
            const int polled = ::poll(&ready, 1, kPollMilliseconds);
            if (polled < 0 && errno != EINTR)
                return false;
            // The child of a fork on another thread holds this pipe open too until its exec, and a
            // process the decoding program started may hold it: the end of this child, not of the
            // pipe, says that nothing more comes.
            if (polled == 0 && child.ended()) {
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

    std::optional<DecodedSamples> samples;
    try {
        samples = decoderprotocol::readAnswer(
            receive, file, longestSeconds, [&] { lastSamples = std::chrono::steady_clock::now(); });
    } catch (const audiodecoding::DecodeFailure &failure) {
        child.answered();
        // A decoding program of another version refuses every file.
        if (failure.reason() == decoderprotocol::kOtherVersion)
            throw notInstalled(decoder, "passt nicht zu dieser Version von Dictane");
        throw;
    }
    child.answered();
    if (samples)
        return std::move(*samples);
    // The child ended without its answer, or gave one that breaks the rules: it could not be
    // started, it crashed (FFmpeg on a file from outside, or a damaged installation), or it is not
    // the program it should be. Killed by this process it answered nothing it could use.
    const int status = child.status();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotStarted)
        throw notInstalled(decoder, "startet nicht");
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        throw failedAtThisFile(decoder, "ist abgestürzt");
    throw failedAtThisFile(decoder, "hat keine gültige Antwort gegeben");
}

} // namespace

DecodedSamples decodeAudioFileTo16kMono(
    const std::filesystem::path &file, std::stop_token stop, int longestSeconds)
{
    try {
        return decodeInChild(file, std::move(stop), longestSeconds);
    } catch (const std::bad_alloc &) {
        // Out of memory here is said as the decoding program says it of its own.
        throw AudioDecoderFailure(audiodecoding::failureMessage(file, audiodecoding::kTooMuchMemory));
    }
}
