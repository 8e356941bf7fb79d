#pragma once

#include "Platform/Media/DecodedSamples.h"

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <vector>

/// An audio file that cannot be opened or decoded. The message is German.
class AudioDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A decode that failed for a reason outside the file: the decoding program is missing, does not
/// start, crashed, gave no valid answer or none in time, or this process found no memory or no
/// process for the decode. The same file may decode another time. The message says what failed and
/// what the user can do.
class AudioDecoderFailure : public AudioDecodeError {
public:
    using AudioDecodeError::AudioDecodeError;
};

/// Longest audio `decodeAudioFileTo16kMono` decodes by default: two hours, 460 MB of samples.
inline constexpr int kLongestDecodedSeconds = 2 * 60 * 60;

/// Decodes an audio file in one of the containers the import takes (the dictation's AAC .m4a, WAV,
/// MP3, ADTS AAC, FLAC, Ogg, WebM, MPEG) to 16 kHz mono float samples in [-1, 1], the input of the
/// speech engine. One sound track is read, the container's best; channels are mixed down, also where
/// the track changes its channels, sample format or rate on the way. Audio longer than
/// `longestSeconds` fails with `AudioDecodeError` (a small file can claim hours in every packet).
/// Blocking; a stop request ends it within a fraction of a second with `AudioDecodeError`
/// "abgebrochen" when `stop` is given. A file the decode refuses (damaged, too long, needing more
/// memory than the decode may take) fails with `AudioDecodeError` naming the reason.
///
/// FFmpeg sets up what a file announces before it reads it. The decode therefore runs in a process
/// of its own, the program dictane-audio-decoder beside the running program, which may write 192 MiB
/// in all, about 160 MB beyond what its libraries take (not under AddressSanitizer, whose shadow
/// memory the limit would count). It leads a process group of its own, which is killed once the
/// answer is read, at the stop and at a time limit: 30 seconds without a sample, 10 minutes in all.
/// The samples (460 MB for two hours) are all this process keeps, and only once. When the decoding
/// program is missing or fails, or this process has no memory or process left for the decode, it
/// fails with `AudioDecoderFailure`. A file may have eight tracks, and no FFmpeg block exceeds 32 MiB.
DecodedSamples decodeAudioFileTo16kMono(const std::filesystem::path &file, std::stop_token stop = {},
    int longestSeconds = kLongestDecodedSeconds);

/// The same decode in the calling process, without the decoding program, its memory limit and the
/// stop: for the fuzz target, which must see the decoder's paths in its own process.
std::vector<float> decodeAudioFileInThisProcess(
    const std::filesystem::path &file, int longestSeconds = kLongestDecodedSeconds);

/// From the call on, no FFmpeg allocation anywhere in the program may exceed 32 MiB: FFmpeg sizes
/// blocks by what a file announces. Call at start, before anything records; the decode calls it too.
void limitMediaLibraryMemory();

/// Keeps FFmpeg's own console output to errors: its encoders and decoders otherwise print
/// statistics for every recording. Call once at start.
void limitMediaLibraryLogging();
