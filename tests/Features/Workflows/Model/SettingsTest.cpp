/*
 * Pins the JSON form of the settings records: what is read, what is refused and the exact text
 * written. The application's settings fill gaps with defaults, while the workflow records insist
 * on their keys; both refuse values of the wrong type. Written text is compared as a whole string,
 * so a renamed, reordered or missing key fails as surely as a changed value.
 */
#include "Features/Workflows/Model/Settings.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char *text) { return Json::parse(text); }

// Only a SettingsDecodeError counts as refused. Any other exception, such as one for malformed
// JSON in the test itself, passes through and fails the test.
template <typename Record>
bool reads(const char *text)
{
    try {
        Record::fromJson(parse(text));
        return true;
    } catch (const SettingsDecodeError &) {
        return false;
    }
}

} // namespace

TEST(AppSettings, emptyObjectGivesDefaultsAndWritesEveryKey)
{
    const AppSettings s = AppSettings::fromJson(parse("{}"));
    EXPECT_EQ(s.hotkeyMode, HotkeyMode::hold);
    EXPECT_EQ(s.selectedLocalTranscriptionModelName, QStringLiteral("openai_whisper-small_216MB"));
    EXPECT_TRUE(s.autoUpdateEnabled);
    // Keys still at their default are written too, so the output doesn't depend on what the input
    // contained.
    EXPECT_EQ(s.toJson().dump(),
              R"({"hotkeyMode":"hold","hasSeenOnboarding":false,"secureLocalModeEnabled":false,)"
              R"("selectedLocalTranscriptionModelName":"openai_whisper-small_216MB",)"
              R"("hasAutoSelectedFastLocalModel":false,"localLLMEnabled":false,"localLLMModel":"",)"
              R"("autoUpdateEnabled":true})");
}

TEST(AppSettings, lenientPerKeyButAWrongTypeFailsTheRecord)
{
    // Null counts as a missing key here, so the default true stays.
    EXPECT_TRUE(AppSettings::fromJson(parse(R"({"autoUpdateEnabled":null})")).autoUpdateEnabled);
    // The unknown key x is ignored, and a key that isn't given keeps its default.
    const AppSettings partial = AppSettings::fromJson(parse(R"({"hotkeyMode":"toggle","localLLMModel":"llama3","x":1})"));
    EXPECT_EQ(partial.hotkeyMode, HotkeyMode::toggle);
    EXPECT_EQ(partial.localLLMModel, QStringLiteral("llama3"));
    EXPECT_FALSE(partial.hasSeenOnboarding);

    // Nothing is converted: the string "true" is no boolean and 3 is no model name. Enum names are
    // case-sensitive, so "Toggle" fails where "toggle" is read, and the root must be an object.
    EXPECT_FALSE(reads<AppSettings>(R"({"hasSeenOnboarding":"true"})"));
    EXPECT_FALSE(reads<AppSettings>(R"({"hotkeyMode":"Toggle"})"));
    EXPECT_FALSE(reads<AppSettings>(R"({"localLLMModel":3})"));
    EXPECT_FALSE(reads<AppSettings>("[]"));
}

TEST(WorkflowSettings, strictReadingTable)
{
    EXPECT_FALSE(reads<TranscriptionSettings>("{}"));
    // An empty language is a valid value; a missing or null one is not, unlike in the
    // application's settings.
    EXPECT_EQ(TranscriptionSettings::fromJson(parse(R"({"language":""})")).language, QString());
    EXPECT_FALSE(reads<TranscriptionSettings>(R"({"language":null})"));

    // Strict about its own keys only: the additional one does no harm.
    EXPECT_TRUE(reads<TextImprovementSettings>(
        R"({"systemPrompt":"","customTerms":["A"],"context":"","tone":"formal","customName":"","extra":1})"));
    EXPECT_FALSE(reads<TextImprovementSettings>(
        R"({"systemPrompt":"","customTerms":[],"tone":"formal","customName":""})")); // no context
    // The elements of the list are checked as well, so one number among the terms refuses the
    // record.
    EXPECT_FALSE(reads<TextImprovementSettings>(
        R"({"systemPrompt":"","customTerms":[1],"context":"","tone":"formal","customName":""})"));
    EXPECT_FALSE(reads<TextImprovementSettings>(
        R"({"systemPrompt":"","customTerms":[],"context":"","tone":"Formal","customName":""})"));

    EXPECT_FALSE(reads<TranslateSettings>(R"({"targetLanguage":"English","customName":""})"));
    EXPECT_TRUE(reads<TranslateSettings>(R"({"targetLanguage":"italian","customName":""})"));
    // The density itself is valid, being the default written below; the record is refused because
    // customName is missing.
    EXPECT_FALSE(reads<EmojiTextSettings>(R"({"emojiDensity":"mittel"})"));
    EXPECT_FALSE(reads<SummarizeSettings>(R"({"length":"kurz","style":"prose","customName":""})"));
    EXPECT_FALSE(reads<DampfAblassenSettings>(R"({"systemPrompt":5,"customName":""})"));
}

TEST(WorkflowSettings, defaultsRoundTrip)
{
    const TextImprovementSettings t;
    EXPECT_EQ(t.toJson().dump(),
              R"({"systemPrompt":"","customTerms":[],"context":"","tone":"neutral","customName":""})");
    EXPECT_EQ(SummarizeSettings().toJson().dump(), R"({"length":"medium","style":"tldr","customName":""})");
    EXPECT_EQ(EmojiTextSettings().toJson().dump(), R"({"emojiDensity":"mittel","customName":""})");
    EXPECT_EQ(TranslateSettings().toJson().dump(), R"({"targetLanguage":"english","customName":""})");
    // Stands in for comparing the long default text. QString counts UTF-16 units, so an umlaut
    // stored as one character adds one, not its two UTF-8 bytes.
    EXPECT_EQ(DampfAblassenSettings().systemPrompt.size(), 616);

    TextImprovementSettings custom;
    custom.customTerms = {QStringLiteral("Kubernetes"), QStringLiteral("Müller")};
    custom.tone = TextImprovementSettings::TextTone::casual;
    // Goes through dumped text rather than the Json value, so the umlaut in "Müller" has to
    // survive encoding and parsing too.
    const auto back = TextImprovementSettings::fromJson(Json::parse(custom.toJson().dump()));
    EXPECT_EQ(back.customTerms, custom.customTerms);
    EXPECT_EQ(back.tone, custom.tone);
}
