// The answer of the decoding program, read as this program reads it: the decoding program runs
// FFmpeg on a file from outside, and what it sends may be the file's doing.

#include "Platform/Media/DecoderProtocol.h"
#include "Platform/Media/AudioFileDecoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using decoderprotocol::Message;

std::string message(Message kind, const std::string &payload)
{
    const std::vector<char> bytes = decoderprotocol::encode(kind, payload);
    return { bytes.begin(), bytes.end() };
}

std::string samples(size_t count, float value = 0.25f)
{
    std::string payload(count * sizeof(float), '\0');
    for (size_t i = 0; i < count; ++i)
        std::memcpy(payload.data() + i * sizeof(float), &value, sizeof value);
    return message(Message::Samples, payload);
}

// A header that claims `length` bytes, without them.
std::string header(char kind, uint32_t length)
{
    std::string bytes(1, kind);
    bytes.append(reinterpret_cast<const char *>(&length), 4);
    return bytes;
}

// The samples read, the error's message, or "broken" for an answer that is refused as such.
using Outcome = std::variant<size_t, std::string>;

// The answer read as the decoding program's pipe would give it.
std::optional<DecodedSamples> readSamples(
    const std::string &answer, int longestSeconds = 60, size_t *largestRead = nullptr)
{
    size_t at = 0;
    auto receive = [&](void *data, size_t size) {
        if (largestRead)
            *largestRead = std::max(*largestRead, size);
        if (size > answer.size() - at)
            return false;
        std::memcpy(data, answer.data() + at, size);
        at += size;
        return true;
    };
    return decoderprotocol::readAnswer(receive, "/x/a.m4a", longestSeconds, [] {});
}

Outcome read(const std::string &answer, int longestSeconds = 60, size_t *largestRead = nullptr)
{
    try {
        const std::optional<DecodedSamples> result = readSamples(answer, longestSeconds, largestRead);
        if (!result)
            return std::string("broken");
        return result->size();
    } catch (const AudioDecodeError &error) {
        return std::string(error.what());
    }
}

} // namespace

TEST(DecoderProtocolTest, ReadsOnlyAnswersThatKeepTheRules)
{
    const std::string done = message(Message::Done, "");
    std::string minuteAndMore;
    for (int i = 0; i < 59; ++i)
        minuteAndMore += samples(16384);
    const struct {
        const char *name;
        std::string answer;
        Outcome outcome;
    } cases[] = {
        { "samples in two messages", samples(3) + samples(16384) + done, size_t(16387) },
        { "no samples", done, size_t(0) },
        { "a reason", message(Message::Error, "Tonspur nicht zu dekodieren"),
            "Die Audiodatei kann nicht gelesen werden (Tonspur nicht zu dekodieren): /x/a.m4a" },
        { "a reason in German", message(Message::Error, "unmögliche Abtastrate 0 Hz"),
            "Die Audiodatei kann nicht gelesen werden (unmögliche Abtastrate 0 Hz): /x/a.m4a" },
        // More samples than a minute holds: this program counts them itself.
        { "too many samples", minuteAndMore,
            "Die Audiodatei kann nicht gelesen werden (länger als 1 Minuten): /x/a.m4a" },
        { "nothing", "", "broken" },
        { "a header cut off", done.substr(0, 3), "broken" },
        { "samples cut off", samples(4).substr(0, 12), "broken" },
        { "samples without the end", samples(4), "broken" },
        { "an unknown message", header('X', 0), "broken" },
        { "an end with a payload", message(Message::Done, "x"), "broken" },
        { "empty samples", header('S', 0) + done, "broken" },
        { "a part of a sample", header('S', 6) + "123456" + done, "broken" },
        { "more samples at once than a message holds", samples(16385) + done, "broken" },
        { "a length of 4 GB", header('S', 0xfffffffc), "broken" },
        { "an empty reason", message(Message::Error, ""), "broken" },
        { "a reason of 4 GB", header('E', 0xffffffff), "broken" },
        { "a reason longer than any", message(Message::Error, std::string(201, 'a')), "broken" },
        { "a reason with a line break", message(Message::Error, "a\nb"), "broken" },
        { "a reason with an escape sequence", message(Message::Error, "\x1b[2J"), "broken" },
        { "a reason with a C1 control", message(Message::Error, "\xc2\x9b"), "broken" },
        { "a reason that is not UTF-8", message(Message::Error, "\xff\xfe"), "broken" },
        { "a reason in an overlong form", message(Message::Error, "\xc0\xaf"), "broken" },
        { "a reason with a character cut off", message(Message::Error, "\xc3"), "broken" },
        // Characters that print nothing but turn, break or hide the sentence around the reason.
        { "a reason that turns the text around", message(Message::Error, "\u202eneztilbuet"), "broken" },
        { "a reason with a line separator", message(Message::Error, "a\u2028b"), "broken" },
        { "a reason with a zero-width space", message(Message::Error, "a\u200bb"), "broken" },
        { "a reason with a byte order mark", message(Message::Error, "\ufeffab"), "broken" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t largestRead = 0;
        EXPECT_EQ(read(c.answer, 60, &largestRead), c.outcome);
        // Never more at once than a message may hold, whatever a header claims.
        EXPECT_LE(largestRead, decoderprotocol::kMostSamplesPerMessage * sizeof(float));
    }
}

TEST(DecoderProtocolTest, SamplesOutsideTheRangeOfSoundAreHeldWithinIt)
{
    const float sent[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1e30f, -3.0f, 0.5f, -1.0f };
    const float kept[] = { 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.5f, -1.0f };
    const std::string answer
        = message(Message::Samples, std::string(reinterpret_cast<const char *>(sent), sizeof sent))
        + message(Message::Done, "");
    const std::optional<DecodedSamples> result = readSamples(answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::vector<float>(result->begin(), result->end()),
        std::vector<float>(std::begin(kept), std::end(kept)));
}

TEST(DecoderProtocolTest, ALongReasonIsCutAtTheStartOfACharacter)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string reason = "x";
    for (int i = 0; i < 150; ++i)
        reason += "ä";
    ASSERT_TRUE(decoderprotocol::sendReason(fds[1], reason));
    ::close(fds[1]);
    std::string sent(1024, '\0');
    const ssize_t got = ::read(fds[0], sent.data(), sent.size());
    ::close(fds[0]);
    ASSERT_GT(got, 5);
    sent.resize(size_t(got));
    const Outcome outcome = read(sent);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_NE(std::get<std::string>(outcome).find("(" + reason.substr(0, 199) + ")"), std::string::npos);
}
