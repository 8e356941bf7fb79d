#pragma once

// The decoding program's processes, as tests and the measuring tools see them. The program itself
// only calls decodeAudioFileTo16kMono().

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace audiodecoderprocess {

/// The file name of the decoding program, in the install folder's bin/ beside dictane.
inline constexpr const char *kProgramName = "dictane-audio-decoder";

/// The decoding program this program runs: the one beside the running program; for a program in
/// the build tree (the tests, the tools), the build tree's own. The path may not exist.
std::filesystem::path program();

/// For tests: runs `program` in place of the decoding program; an empty path restores it.
void setProgramForTesting(const std::filesystem::path &program);

/// For tests: a decode whose program sends nothing for `silence` ends as one that stopped answering
/// (30 seconds otherwise); zero restores it.
void setSilenceLimitForTesting(std::chrono::milliseconds silence);

/// Told about each decoding child, on the thread that decodes.
struct ChildObserver {
    /// Its process id, right after it is started (before the program in it runs); it leads the
    /// process group of that id.
    std::function<void(pid_t)> started;
    /// Its process id once its answer has been read, before it is ended: the decoding program waits
    /// for that, so that its own figures (/proc/<pid>/status) can still be read. Not for a decode
    /// that is stopped or runs out of time.
    std::function<void(pid_t)> answered;
};

/// For tests and the measuring tools: tells `observer` about every decoding child from now on.
void observeChildren(ChildObserver observer);

} // namespace audiodecoderprocess
