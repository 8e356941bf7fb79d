#include "Platform/Media/DecoderProtocol.h"

#include "Core/FileDescriptor.h"
#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/DecodedSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace decoderprotocol {
namespace {

// The length of the UTF-8 sequence that `lead` starts, 0 for a byte no sequence starts with.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// Characters that print nothing of their own but change how the text around them is shown: line
// and paragraph separators, and the format characters (the direction controls that turn the
// message around U+202E, zero-width spaces and joiners, the byte order mark, tags). In the German
// sentence the reason stands in, they would move or hide its words.
bool reshapesText(uint32_t code)
{
    const struct {
        uint32_t first, last;
    } ranges[] = {
        { 0x00ad, 0x00ad },
        { 0x0600, 0x0605 },
        { 0x061c, 0x061c },
        { 0x06dd, 0x06dd },
        { 0x070f, 0x070f },
        { 0x0890, 0x0891 },
        { 0x08e2, 0x08e2 },
        { 0x180e, 0x180e },
        { 0x200b, 0x200f },
        { 0x2028, 0x202e },
        { 0x2060, 0x2064 },
        { 0x2066, 0x206f },
        { 0xfeff, 0xfeff },
        { 0xfff9, 0xfffb },
        { 0x110bd, 0x110bd },
        { 0x110cd, 0x110cd },
        { 0x13430, 0x1343f },
        { 0x1bca0, 0x1bca3 },
        { 0x1d173, 0x1d17a },
        { 0xe0001, 0xe0001 },
        { 0xe0020, 0xe007f },
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
        [code](const auto &range) { return code >= range.first && code <= range.last; });
}

// Sound lies within -1 and 1, as it does once written as whole numbers. A float file may hold
// anything (a NaN, infinity, 1e30), and a single such sample turns the whole spectrogram, and with
// it the transcription, into NaN: a page of nonsense tokens instead of an empty or a clipped text.
void keepInRange(std::span<float> samples)
{
    for (float &sample : samples)
        sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

} // namespace

std::vector<char> encode(Message kind, std::span<const char> payload)
{
    std::vector<char> bytes(kHeaderSize + payload.size());
    bytes[0] = char(kind);
    const uint32_t length = uint32_t(payload.size());
    std::memcpy(bytes.data() + 1, &length, 4);
    std::copy(payload.begin(), payload.end(), bytes.begin() + kHeaderSize);
    return bytes;
}

bool send(int fd, Message kind, std::span<const char> payload)
{
    char header[kHeaderSize];
    header[0] = char(kind);
    const uint32_t length = uint32_t(payload.size());
    std::memcpy(header + 1, &length, 4);
    return writeAll(fd, header, sizeof header) && writeAll(fd, payload.data(), payload.size());
}

bool sendReason(int fd, std::string_view reason)
{
    size_t length = std::min(reason.size(), kLongestReason);
    while (
        length > 0 && length < reason.size() && (static_cast<unsigned char>(reason[length]) & 0xc0) == 0x80)
        --length;
    return send(fd, Message::Error, reason.substr(0, length));
}

bool isValidReason(std::string_view reason)
{
    if (reason.empty() || reason.size() > kLongestReason)
        return false;
    for (size_t i = 0; i < reason.size();) {
        const auto lead = static_cast<unsigned char>(reason[i]);
        const size_t length = sequenceLength(lead);
        if (length == 0 || i + length > reason.size())
            return false;
        if (length == 1 && (lead < 0x20 || lead == 0x7f))
            return false;
        uint32_t code = lead & (0xff >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(reason[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates, the C1 controls, and what reshapes the text around it.
        const uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff
            || (code >= 0x80 && code <= 0x9f) || reshapesText(code))
            return false;
        i += length;
    }
    return true;
}

std::optional<DecodedSamples> readAnswer(const std::function<bool(void *, size_t)> &receive,
    const std::filesystem::path &file, int longestSeconds, const std::function<void()> &samplesArrived)
{
    const size_t mostSamples = size_t(std::max(longestSeconds, 0)) * audiodecoding::kTargetRate;
    DecodedSamples samples;
    for (;;) {
        char header[kHeaderSize];
        if (!receive(header, sizeof header))
            return std::nullopt;
        uint32_t length = 0;
        std::memcpy(&length, header + 1, 4);
        switch (Message(header[0])) {
        case Message::Done:
            if (length != 0)
                return std::nullopt;
            samples.shrinkToFit();
            return samples;
        case Message::Error: {
            if (length == 0 || length > kLongestReason)
                return std::nullopt;
            std::string reason(length, '\0');
            if (!receive(reason.data(), reason.size()) || !isValidReason(reason))
                return std::nullopt;
            throw audiodecoding::DecodeFailure(file, reason);
        }
        case Message::Samples: {
            if (length == 0 || length % sizeof(float) != 0 || length / sizeof(float) > kMostSamplesPerMessage)
                return std::nullopt;
            const size_t count = length / sizeof(float);
            if (count > mostSamples - std::min(mostSamples, samples.size()))
                throw audiodecoding::DecodeFailure(
                    file, "länger als " + std::to_string(longestSeconds / 60) + " Minuten");
            // Out of memory here is said as the decoding program says it of its own.
            if (!samples.reserveMore(count))
                throw AudioDecoderFailure(audiodecoding::failureMessage(file, audiodecoding::kTooMuchMemory));
            const std::span<float> room = samples.room().first(count);
            if (!receive(room.data(), room.size_bytes()))
                return std::nullopt;
            keepInRange(room);
            samples.grow(count);
            samplesArrived();
            continue;
        }
        }
        return std::nullopt;
    }
}

} // namespace decoderprotocol
