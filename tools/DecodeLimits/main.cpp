// What decoding an audio file costs in time and memory: decodes each FILE as the on-device
// transcription does and prints the outcome, the time, the peak memory of this process and that of
// the largest process it started. The files of attack_files.py are the cases to watch.
//
//     dictane-decode-limits [--stop-after SECONDS] FILE...
//
// --stop-after asks the decode to stop after SECONDS, as the user's "Abbrechen" does.

#include "Platform/Media/AudioFileDecoder.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    limitMediaLibraryLogging();
    double stopAfter = -1;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--stop-after") {
        stopAfter = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fputs("usage: dictane-decode-limits [--stop-after SECONDS] FILE...\n", stderr);
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        std::ofstream("/proc/self/clear_refs") << "5";
        std::stop_source stop;
        std::jthread stopper;
        if (stopAfter >= 0) {
            stopper = std::jthread([&stop, stopAfter](std::stop_token cancelled) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stopAfter);
                while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stop.request_stop();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        std::string outcome;
        try {
            outcome = std::to_string(decodeAudioFileTo16kMono(argv[i], stop.get_token()).size()) + " samples";
        } catch (const AudioDecodeError &error) {
            outcome = error.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stopper.joinable()) {
            stopper.request_stop();
            stopper.join();
        }
        rusage children {};
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("%s\n  %s\n  %.2f s, peak %ld MB here, %ld MB in the largest child so far\n", argv[i],
            outcome.c_str(), seconds, peakKilobytes() / 1000, children.ru_maxrss / 1000);
        std::fflush(stdout);
    }
    return 0;
}
