#include "SpeechEngine/LogitFilters.h"

#include "SpeechEngine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace speechengine {

namespace {
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

void suppressRange(std::span<float> logits, int64_t begin, int64_t end)
{
    begin = std::clamp<int64_t>(begin, 0, int64_t(logits.size()));
    end = std::clamp<int64_t>(end, begin, int64_t(logits.size()));
    std::fill(logits.begin() + begin, logits.begin() + end, kNegativeInfinity);
}
} // namespace

void logSoftmax(std::span<const float> logits, std::vector<float> &out)
{
    out.assign(logits.begin(), logits.end());
    float largest = kNegativeInfinity;
    for (float v : logits)
        largest = std::max(largest, v);
    const float sum = expShifted(out.data(), int64_t(out.size()), largest);
    const float logSum = largest + std::log(sum);
    for (size_t i = 0; i < logits.size(); ++i)
        out[i] = logits[i] - logSum;
}

void LogitFilters::apply(std::span<float> logits, std::span<const int32_t> sampled) const
{
    const int32_t eot = special.endOfText;
    const int32_t firstTimestamp = special.firstTimestamp;

    // Special tokens other than end-of-text never appear in a transcript (language and task tokens
    // included).
    suppressRange(logits, special.startOfTranscript, withoutTimestamps ? vocabularySize : firstTimestamp);

    if (suppressBlank && sampled.empty()) {
        if (blankToken >= 0)
            logits[size_t(blankToken)] = kNegativeInfinity;
        logits[size_t(eot)] = kNegativeInfinity;
    }
    if (withoutTimestamps)
        return;

    // Timestamps come in pairs, except right before end-of-text.
    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= firstTimestamp;
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= firstTimestamp;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            suppressRange(logits, firstTimestamp, vocabularySize);
        else
            suppressRange(logits, 0, eot);
    }

    // Timestamps never decrease, and a segment is never empty.
    for (size_t i = n; i-- > 0;) {
        if (sampled[i] >= firstTimestamp) {
            const int32_t last = (lastWasTimestamp && !penultimateWasTimestamp) ? sampled[i] : sampled[i] + 1;
            suppressRange(logits, firstTimestamp, last);
            break;
        }
    }

    if (sampled.empty()) {
        suppressRange(logits, 0, firstTimestamp);
        if (maxInitialTimestamp >= 0)
            suppressRange(logits, int64_t(firstTimestamp) + maxInitialTimestamp + 1, vocabularySize);
    }

    // When the timestamps together are more probable than any single text token, take a timestamp.
    float largest = kNegativeInfinity;
    for (float v : logits)
        largest = std::max(largest, v);
    if (largest == kNegativeInfinity)
        return;
    thread_local std::vector<float> exps;
    exps.assign(logits.begin(), logits.end());
    const double sum = expShifted(exps.data(), int64_t(exps.size()), largest);
    double timestampSum = 0.0;
    for (size_t i = size_t(firstTimestamp); i < exps.size(); ++i)
        timestampSum += exps[i];
    float largestText = kNegativeInfinity;
    for (int32_t i = 0; i < firstTimestamp; ++i)
        largestText = std::max(largestText, logits[size_t(i)]);
    const double timestampLogProb = std::log(timestampSum) - std::log(sum);
    const double largestTextLogProb = double(largestText - largest) - std::log(sum);
    if (timestampSum > 0.0 && timestampLogProb > largestTextLogProb)
        suppressRange(logits, 0, firstTimestamp);
}

} // namespace speechengine
