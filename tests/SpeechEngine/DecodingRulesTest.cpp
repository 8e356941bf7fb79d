#include "SpeechEngine/LogitFilters.h"
#include "SpeechEngine/TranscriberState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace speechengine;

namespace {

// A small vocabulary with the multilingual layout shifted down: 0..9 text, 10 end-of-text,
// 11 start-of-transcript, 12..14 languages and task tokens, 15 first timestamp, 15..24 timestamps.
LogitFilters smallRules()
{
    LogitFilters f;
    f.special.endOfText = 10;
    f.special.startOfTranscript = 11;
    f.special.firstLanguage = 12;
    f.special.languageCount = 1;
    f.special.translate = 13;
    f.special.transcribe = 14;
    f.special.firstTimestamp = 15;
    f.vocabularySize = 25;
    f.blankToken = 3;
    return f;
}

// Which tokens are still allowed: "t" text, "e" end, "s" special, "T" timestamp; "." suppressed.
std::string allowed(const LogitFilters &f, std::vector<int32_t> sampled, std::vector<float> logits = {})
{
    if (logits.empty())
        logits.assign(size_t(f.vocabularySize), 0.0f);
    f.apply(logits, sampled);
    std::string out;
    for (int32_t i = 0; i < f.vocabularySize; ++i) {
        if (std::isinf(logits[size_t(i)]))
            out += '.';
        else if (i < f.special.endOfText)
            out += 't';
        else if (i == f.special.endOfText)
            out += 'e';
        else if (i < f.special.firstTimestamp)
            out += 's';
        else
            out += 'T';
    }
    return out;
}

} // namespace

TEST(DecodingRules, TimestampRules)
{
    const LogitFilters f = smallRules();
    // Text and end-of-text logits are high enough that the timestamp-mass rule does not decide
    // these cases.
    std::vector<float> textFavoured(25, 0.0f);
    for (int i = 0; i <= 10; ++i)
        textFavoured[size_t(i)] = 5.0f;
    const struct {
        const char *name;
        std::vector<int32_t> sampled;
        const char *expected;
    } cases[] = {
        { "a window starts with a timestamp", {}, "...............TTTTTTTTTT" },
        { "after the opening timestamp comes text", { 17 }, "tttttttttte...................." },
        { "after text: more text, end, or a closing timestamp after the opening one", { 17, 4 },
            "tttttttttte.......TTTTTTT" },
        { "after a closing timestamp: the next opening one (not earlier) or the end", { 17, 4, 19 },
            "..........e........TTTTTT" },
        { "after a pair: text again", { 17, 4, 19, 19 }, "tttttttttte.............." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.expected;
        expected.resize(25, '.');
        EXPECT_EQ(allowed(f, c.sampled, textFavoured), expected);
    }
}

TEST(DecodingRules, TimestampsWinWhenTogetherMoreProbableThanAnyText)
{
    const LogitFilters f = smallRules();
    // After text, timestamps 18..24 are open: seven at e^0 together against one text token.
    std::vector<float> logits(25, 0.0f);
    logits[2] = 1.5f; // e^1.5 = 4.5 < 7: a timestamp is taken, end-of-text included in the ban
    EXPECT_EQ(allowed(f, { 17, 4 }, logits), "..................TTTTTTT");
    logits[2] = 3.0f; // e^3 = 20 > 7: text stays possible
    EXPECT_EQ(allowed(f, { 17, 4 }, logits), "tttttttttte.......TTTTTTT");
}

TEST(DecodingRules, InitialTimestampLimit)
{
    LogitFilters f = smallRules();
    f.maxInitialTimestamp = 2;
    EXPECT_EQ(allowed(f, {}), "...............TTT.......");
    EXPECT_EQ(allowed(f, { 15, 4 }).substr(15), ".TTTTTTTTT"); // only the first timestamp is limited
}

TEST(DecodingRules, CompressionRatioFlagsRepetition)
{
    EXPECT_EQ(compressionRatio(""), 0.0f);
    EXPECT_LT(compressionRatio("Guten Morgen, wie geht es dir?"), 2.4f);
    std::string repeated;
    for (int i = 0; i < 30; ++i)
        repeated += " Ihr";
    EXPECT_GT(compressionRatio(repeated), 2.4f);
}

TEST(DecodingRules, TextOnlyDecodingNeverTakesATimestamp)
{
    LogitFilters f = smallRules();
    f.withoutTimestamps = true;
    // With equal logits the ten timestamps together would outweigh any text token.
    EXPECT_EQ(allowed(f, {}), "tttttttttte..............");
    EXPECT_EQ(allowed(f, { 4, 5 }), "tttttttttte..............");
}
