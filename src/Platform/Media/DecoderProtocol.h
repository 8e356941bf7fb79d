#pragma once

// What the decoding program (dictane-audio-decoder) is given and what it answers. The program is
// started with
//
//     dictane-audio-decoder <kVersion> <longest seconds> <audio file>
//
// and its answer pipe as descriptor kAnswerDescriptor. It answers with messages of a kind byte, a
// 32-bit length in the machine's byte order and as many bytes of payload:
//
//     'S'  samples: 1 to kMostSamplesPerMessage floats, 16 kHz mono
//     'E'  the reason of a failed decode: 1 to kLongestReason bytes of UTF-8 without control,
//          format (direction, zero-width) or separator characters; the program names the file itself
//     'D'  the end of the samples, no payload
//
// An answer is samples followed by 'D', or 'E'. The program reads it as it would read any file:
// the decoding program runs FFmpeg on outside bytes, and what it sends may be the file's doing.

#include "Platform/Media/DecodedSamples.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace decoderprotocol {

/// The protocol's version, the program's first argument: a program of another version refuses.
inline constexpr std::string_view kVersion = "1";

/// The reason a program of another version gives, whatever the file.
inline constexpr std::string_view kOtherVersion = "Programm zum Lesen passt nicht zu dieser Version";

/// The descriptor the program writes its answer to.
inline constexpr int kAnswerDescriptor = 3;

enum class Message : char { Samples = 'S', Error = 'E', Done = 'D' };

inline constexpr size_t kHeaderSize = 5;
/// Samples per message: 64 KB, what a pipe holds.
inline constexpr size_t kMostSamplesPerMessage = 16384;
/// The longest reason: the longest the decode gives, an impossible sample rate, is some forty bytes.
inline constexpr size_t kLongestReason = 200;

/// A whole message as bytes; `payload` as it is. For messages prepared before they can be sent.
std::vector<char> encode(Message kind, std::span<const char> payload);

/// Sends one message; false when the pipe is gone.
bool send(int fd, Message kind, std::span<const char> payload);

/// Sends the reason of a failed decode, cut to kLongestReason bytes at a character's start.
bool sendReason(int fd, std::string_view reason);

/// Whether `reason` may stand in a message: 1 to kLongestReason bytes of valid UTF-8 without
/// control characters and without characters that change how the text around them is shown
/// (direction controls, zero-width characters, line and paragraph separators, the byte order mark).
bool isValidReason(std::string_view reason);

/// Reads one answer. `receive` fills exactly the bytes asked for, or returns false when no more
/// come (it may throw as well, for a stop or a time limit); `samplesArrived` is called after each
/// message of samples. Returns the samples of a complete answer; throws AudioDecodeError with the
/// program's reason or when there are more samples than `longestSeconds` allow, and
/// AudioDecoderFailure when no memory is left for them; returns none when the answer ends early or
/// breaks the rules above.
std::optional<DecodedSamples> readAnswer(const std::function<bool(void *, size_t)> &receive,
    const std::filesystem::path &file, int longestSeconds, const std::function<void()> &samplesArrived);

} // namespace decoderprotocol
