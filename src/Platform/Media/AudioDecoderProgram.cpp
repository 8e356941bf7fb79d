// dictane-audio-decoder: decodes one audio file for Dictane and sends the samples back through the
// pipe it was given (DecoderProtocol.h). Dictane starts it for every file it decodes, from the
// folder of its own program, with the memory limits already set (AudioFileDecoder.cpp); it is of
// no use on its own.

#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/DecoderProtocol.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace {

using decoderprotocol::kAnswerDescriptor;

// The samples of the decoder's blocks of a few hundred go out gathered, one message for many, or
// the messages would cost as much as the decode.
class SampleSender {
public:
    SampleSender() { m_pending.reserve(decoderprotocol::kMostSamplesPerMessage); }

    bool add(std::span<const float> samples)
    {
        while (!samples.empty()) {
            const size_t count
                = std::min(samples.size(), decoderprotocol::kMostSamplesPerMessage - m_pending.size());
            m_pending.insert(m_pending.end(), samples.begin(), samples.begin() + count);
            samples = samples.subspan(count);
            if (m_pending.size() == decoderprotocol::kMostSamplesPerMessage && !flush())
                return false;
        }
        return true;
    }

    bool flush()
    {
        if (m_pending.empty())
            return true;
        const bool sent = decoderprotocol::send(kAnswerDescriptor, decoderprotocol::Message::Samples,
            { reinterpret_cast<const char *>(m_pending.data()), m_pending.size() * sizeof(float) });
        m_pending.clear();
        return sent;
    }

private:
    std::vector<float> m_pending;
};

// The pipe is gone: Dictane has stopped the decode and stopped reading.
struct PipeGone { };

// After the answer the process waits for Dictane to end it, or to stop reading: until then its
// figures can be read from /proc (the peak memory of this program alone, which the measuring
// tools and tests compare with the limit).
int waitForTheEnd(int status)
{
    pollfd gone { kAnswerDescriptor, 0, 0 };
    while (::poll(&gone, 1, -1) < 0 && errno == EINTR) { }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // The process holds what FFmpeg made of a file from outside: should FFmpeg crash on it, no core
    // file is written (Dictane set the core size to 0 as well), and other processes of the user
    // cannot look into it. An exec makes every process dumpable again, so this is the first step.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    int longestSeconds = -1;
    if (argc == 4) {
        const std::string_view seconds(argv[2]);
        const auto [end, error]
            = std::from_chars(seconds.data(), seconds.data() + seconds.size(), longestSeconds);
        if (error != std::errc() || end != seconds.data() + seconds.size())
            longestSeconds = -1;
    }
    if (argc != 4 || argv[1] != decoderprotocol::kVersion || longestSeconds < 0) {
        decoderprotocol::sendReason(kAnswerDescriptor, decoderprotocol::kOtherVersion);
        return 2;
    }

    audiodecoding::logFewLines();
    SampleSender sender;
    try {
        audiodecoding::decode(argv[3], longestSeconds, [&sender](std::span<const float> samples) {
            if (!sender.add(samples))
                throw PipeGone();
        });
        if (!sender.flush() || !decoderprotocol::send(kAnswerDescriptor, decoderprotocol::Message::Done, {}))
            return 1;
        return waitForTheEnd(0);
    } catch (const audiodecoding::DecodeFailure &failure) {
        if (decoderprotocol::sendReason(kAnswerDescriptor, failure.reason()))
            return waitForTheEnd(1);
    } catch (...) {
        // The pipe is gone, or no memory is left even for the reason; Dictane names an answer that
        // ends early.
    }
    return 1;
}
