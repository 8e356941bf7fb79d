#pragma once

#include "SpeechEngine/SpeechEngine.h"

#include <cstdint>
#include <span>
#include <vector>

namespace speechengine {

/// The rules Whisper applies to the logits before each sampled token, with timestamps on.
struct LogitFilters {
    SpecialTokens special;
    int32_t vocabularySize = 0;
    int32_t blankToken = -1; ///< the piece " ", suppressed first when `suppressBlank`
    bool suppressBlank = false;
    int32_t maxInitialTimestamp = -1; ///< highest timestamp index allowed first; -1: any
    bool withoutTimestamps = false; ///< timestamps are never sampled, and their rules are off

    /// Applies every rule to `logits` given the tokens sampled so far in this window (the
    /// prompt excluded).
    void apply(std::span<float> logits, std::span<const int32_t> sampled) const;
};

/// log(softmax(logits)) into `out`.
void logSoftmax(std::span<const float> logits, std::vector<float> &out);

} // namespace speechengine
