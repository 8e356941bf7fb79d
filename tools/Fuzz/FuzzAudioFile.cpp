// Audio files for the on-device transcription (import and recordings), through FFmpeg. The
// decoder reads from a path, so each input goes through a file.

#include "FuzzTargetSupport.h"

#include "Platform/Media/AudioFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        limitMediaLibraryLogging();
        return true;
    }();
    (void)quiet;
    const auto file = fuzzing::writeInputFile(std::span<const uint8_t>(data, size));
    try {
        // Ten minutes: enough for every seed, and an input that claims more ends early. In this
        // process, where the fuzzer sees the paths taken; its own memory and time limits stand in
        // for the child's.
        decodeAudioFileInThisProcess(file, 600);
    } catch (const AudioDecodeError &) {
    }
    return 0;
}
