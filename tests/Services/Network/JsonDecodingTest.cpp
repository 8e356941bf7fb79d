/*
 * Checks that JSON parsing stops at a fixed nesting depth and that members are read without
 * copying them. The deep inputs are built by repeating brackets and go through both the bare
 * parser and the callers above it, which answer a refusal differently: errorMessage() with no
 * value, object() with a DecodingError.
 */
#include "Services/DecodingError.h"
#include "Services/JsonDecoding.h"
#include "Services/OpenAIAPI.h"

#include <gtest/gtest.h>

namespace {

// The inner text sits inside `depth` arrays, so nested(2) gives [[1]].
QByteArray nested(int depth, const QByteArray &inner = "1")
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

TEST(JsonDecoding, refusesNestingBeyondItsDepthWhileParsing)
{
    using JsonDecoding::maximumDepth;
    // The first two rows pin the limit from both sides: the maximum depth itself still reads, one
    // level more does not.
    const std::pair<QByteArray, bool> cases[] = {
        { nested(maximumDepth), true },
        { nested(maximumDepth + 1), false },
        { nested(100'000), false },
        { QByteArray(100'000, '{'), false }, // not even closed
        // Brackets inside strings, escaped quotes included, are text.
        { "[\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\"]", true },
        { "not json", false },
    };
    for (const auto &[bytes, reads] : cases) {
        EXPECT_EQ(!JsonDecoding::parse(bytes).is_discarded(), reads) << bytes.left(80).constData();
        // The ordered type is a separate instantiation of the parser and has to keep the same
        // limit.
        EXPECT_EQ(!JsonDecoding::parse<nlohmann::ordered_json>(bytes).is_discarded(), reads);
    }
}

TEST(JsonDecoding, deeplyNestedErrorAnswerHasNoMessage)
{
    // 100,000 levels (200 KB) used to overflow the stack while the error member was copied.
    const QByteArray deepError = "{\"error\":" + QByteArray(100'000, '{') + QByteArray(100'000, '}') + "}";
    const QByteArray deepMessage
        = "{\"error\":{\"message\":" + nested(100'000, "\"x\"") + "}}";
    EXPECT_EQ(OpenAIAPI::errorMessage(deepError), std::nullopt);
    EXPECT_EQ(OpenAIAPI::errorMessage(deepMessage), std::nullopt);
    EXPECT_EQ(OpenAIAPI::errorMessage(nested(100'000)), std::nullopt);
    EXPECT_THROW(JsonDecoding::object(deepError), DecodingError);

    EXPECT_EQ(OpenAIAPI::errorMessage(R"({"error":{"message":"Zu viele Anfragen"}})"),
        std::optional<QString>(QStringLiteral("Zu viele Anfragen")));
}

TEST(JsonDecoding, membersAreReadInPlace)
{
    const JsonDecoding::Value root = JsonDecoding::object(R"({"a":{"b":[1,2]},"n":null,"s":"x"})");
    const JsonDecoding::Value *a = JsonDecoding::optionalObject(root, "a");
    ASSERT_NE(a, nullptr);
    // Comparing addresses proves that the pointer leads into root itself, so it is valid only as
    // long as root lives.
    EXPECT_EQ(a, &root["a"]);
    EXPECT_EQ(&JsonDecoding::requiredArray(*a, "b"), &root["a"]["b"]);
    // For an optional member null counts as absent, while a value of the wrong type still throws.
    // A required member throws on null as well.
    EXPECT_EQ(JsonDecoding::optionalObject(root, "n"), nullptr);
    EXPECT_EQ(JsonDecoding::optionalArray(root, "missing"), nullptr);
    EXPECT_THROW(JsonDecoding::optionalArray(root, "s"), DecodingError);
    EXPECT_THROW(JsonDecoding::requiredArray(root, "n"), DecodingError);
}

} // namespace
