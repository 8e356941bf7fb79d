/*
 * Measures a desktop program at rest: the time until its tray icon shows, then its resident memory
 * and thread count. runIdleBenchmark reads the options, starts a tray host and calls measure for
 * each run, first with a home that has no settings and then with one where the onboarding is
 * marked as seen. measure starts the program, polls for a small window, waits, reads /proc and
 * ends the program before the next run. The medians are printed as one table row for each kind of
 * start.
 */
#include "IdleProgram.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program has settled once its start-up work is done: the icon is placed, the first start's
// popover is shown, the key store has answered. The update check comes later, only when enabled.
constexpr auto kSettle = std::chrono::seconds(3);
// The message in measure names 30 s as plain text and must change together with this value.
constexpr auto kIconTimeout = std::chrono::seconds(30);

struct IdleRun {
    double iconMilliseconds = 0;
    double residentMegabytes = 0;
    int threads = 0;
};

/// A command's standard output. The commands are this tool's own, with window ids as arguments.
std::string commandOutput(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer {};
        while (const size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe))
            output.append(buffer.data(), read);
        pclose(pipe);
    }
    return output;
}

/// Whether one of the program's visible windows is as small as a tray icon.
bool trayIconShown()
{
    std::istringstream ids(commandOutput("xdotool search --onlyvisible --classname dictane 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        // Only ids made of digits go on, because the id becomes part of a shell command.
        if (id.find_first_not_of("0123456789") != std::string::npos || id.empty())
            continue;
        const std::string shell = commandOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        const size_t at = shell.find("WIDTH=");
        // The number follows the six characters of WIDTH= and atoi stops at the end of the line.
        // WIDTH=24 gives 24, which is not above 64 and counts as an icon.
        if (at != std::string::npos && std::atoi(shell.c_str() + at + 6) <= 64)
            return true;
    }
    return false;
}

/// A home of its own for one start; an everyday start finds the onboarding seen.
fs::path makeHome(bool everyday)
{
    std::string pattern = (fs::temp_directory_path() / "dictane-idle.XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a home folder");
    const fs::path home = pattern;
    for (const char *name : { "data", "config", "cache", "state", "runtime" })
        fs::create_directories(home / name);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    if (everyday) {
        fs::create_directories(home / "data" / "Dictane");
        std::ofstream(home / "data" / "Dictane" / "settings.json") << R"({"app": {"hasSeenOnboarding": true}})";
    }
    return home;
}

// Starts the program in a child process with its XDG folders inside the given home and its output
// in program.log there. The variables are set after fork, so the benchmark's own environment stays
// as it was.
pid_t startProgram(const fs::path &program, const fs::path &home)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start the program");
    if (pid == 0) {
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        const int log = open((home / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the output buffers
        // copied from the parent, whose text could otherwise be printed twice.
        _exit(127);
    }
    return pid;
}

/// VmRSS in MB and the thread count from the process's status.
std::pair<double, int> residentAndThreads(pid_t pid)
{
    // The kernel gives VmRSS in kB, so 102400 becomes 100 MB. If the file cannot be opened, both
    // values stay 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double residentKilobytes = 0;
    int threads = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            residentKilobytes = std::atof(line.c_str() + 6);
        else if (line.starts_with("Threads:"))
            threads = std::atoi(line.c_str() + 8);
    }
    return { residentKilobytes / 1024.0, threads };
}

std::optional<IdleRun> measure(const fs::path &program, bool everyday)
{
    const fs::path home = makeHome(everyday);
    const auto start = Clock::now();
    const pid_t pid = startProgram(program, home);
    std::optional<IdleRun> run;
    while (Clock::now() - start < kIconTimeout) {
        // A match also means that the child has been reaped, so its id must not be signalled
        // afterwards. The home is kept in this case because the message points to the log in it.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::cerr << "the program ended early; its log: " << (home / "program.log") << '\n';
            return std::nullopt;
        }
        if (trayIconShown()) {
            run = IdleRun {};
            run->iconMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run) {
        std::this_thread::sleep_for(kSettle);
        std::tie(run->residentMegabytes, run->threads) = residentAndThreads(pid);
    } else {
        std::cerr << "no tray icon within 30 s\n";
    }
    kill(pid, SIGTERM);
    // Waits until the program is gone: its home is removed next, and the next run's search could
    // otherwise find the old icon.
    waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return run;
}

// Takes the element at size / 2 of a sorted copy, so of four values the third. The list must not
// be empty.
template<typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int usage()
{
    std::cerr << "usage: dictane-engine-benchmark --idle [--runs N] [--program PATH]\n";
    return 2;
}

} // namespace

int runIdleBenchmark(int argc, char **argv)
{
    int runs = 5;
    fs::path program = DICTANE_EXECUTABLE;
    // Options and values are read in pairs from index 0, so argv must not begin with a program
    // name. An odd count leaves the last word unread and is refused after the loop.
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--program")
            program = fs::absolute(argv[i + 1]);
        else
            return usage();
    }
    if (argc % 2 != 0)
        return usage();
    if (!std::getenv("DISPLAY")) {
        std::cerr << "needs a display (run it in scripts/test-session.sh or on a desktop)\n";
        return 2;
    }

    // A tray host of its own, as in the test session; on a desktop whose panel already hosts
    // icons it gives up and the panel's tray takes the icon.
    const pid_t tray = fork();
    if (tray == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
            "24", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    int status = 0;
    std::printf("%s, %d runs each, medians; memory and threads %lld s after the icon\n\n", program.c_str(), runs,
        static_cast<long long>(kSettle.count()));
    std::printf("| start | start to tray icon ms | resident MB | threads |\n|---|---|---|---|\n");
    for (const bool everyday : { false, true }) {
        std::vector<double> icon, resident;
        std::vector<int> threads;
        for (int i = 0; i < runs; ++i) {
            const std::optional<IdleRun> run = measure(program, everyday);
            if (!run)
                continue;
            icon.push_back(run->iconMilliseconds);
            resident.push_back(run->residentMegabytes);
            threads.push_back(run->threads);
        }
        // A kind of start without one successful run gets no row and makes the result 1. Skipping
        // it also keeps empty lists away from median.
        if (icon.empty()) {
            status = 1;
            continue;
        }
        std::printf("| %s | %.0f | %.0f | %d |\n", everyday ? "everyday" : "first (onboarding shown)", median(icon),
            median(resident), median(threads));
        std::fflush(stdout);
    }
    // fork gives -1 on failure, and kill with -1 would signal every process it is allowed to
    // reach.
    if (tray > 0) {
        kill(tray, SIGTERM);
        waitpid(tray, nullptr, 0);
    }
    return status;
}
