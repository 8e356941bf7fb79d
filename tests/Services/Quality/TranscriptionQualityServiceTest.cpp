/*
 * Feeds tables of fixed transcripts to the functions of Q and compares the results with literal
 * expectations. One test pins the text that cleaning leaves behind, the others pin which text
 * counts as an artifact for which recording length. Rows on both sides of a limit stand together,
 * so that a shifted limit or a changed comparison shows up. The tests share no state and can run
 * in any order.
 */
#include "Services/TranscriptionQualityService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Q = TranscriptionQualityService;

TEST(CleanedTranscript, table)
{
    struct Case {
        const char16_t *input;
        const char16_t *expected;
    };
    const Case cases[] = {
        {u"\u2020Hallo\u2021 Welt", u"Hallo Welt"},
        {u"Er sagte \"\"ja\"\" dann", u"Er sagte ja dann"},  // runs become a blank, blanks collapse
        {u"Sag \u201E\u201Cnein\u00BB\u00AB bitte", u"Sag nein bitte"},
        {u"it's fine", u"it's fine"},                          // a single quotation mark stays
        {u"a  \t\tb\n\nc   d", u"a \t\tb\n\nc d"},              // only blanks collapse
        {u"  \"*~_=\u2022\u00B7\u2026 Text mit * innen \u2026\" \n", u"Text mit * innen"},
        {u"\u00A0\"Zitat\"", u"\"Zitat"},                       // a no-break space stops the first trim
        {u"\u2020\u2021", u""},
        {u"", u""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Q::cleanedTranscript(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.input).toStdString();
    }
}

// The durations 10.0 and 0.1 lie far above and below the limits used in the next test, so the
// verdict has to come from the text alone.
TEST(IsLikelyArtifact, emptyOrLetterlessTextIsAlwaysAnArtifact)
{
    for (const char16_t *text : {u"", u"\u2020\u2020", u"\"\u2026\"", u"  \n ", u"123, 456!", u"..."}) {
        EXPECT_TRUE(Q::isLikelyArtifact(QString::fromUtf16(text), 10.0));
        EXPECT_TRUE(Q::isLikelyArtifact(QString::fromUtf16(text), 0.1));
    }
    EXPECT_FALSE(Q::isLikelyArtifact(QStringLiteral("a"), 0.1));
    EXPECT_FALSE(Q::isLikelyArtifact(QStringLiteral("7 Zwerge"), 3));
}

TEST(IsLikelyArtifact, lengthLimitsOfShortRecordings)
{
    const QString fourWords30 = QStringLiteral("aaaaaaa bbbbbbb ccccccc dddddd"); // 30 characters
    // Seven, seven, seven and six letters and three blanks make 30. With any other count the first
    // row would no longer test four words just under the character limit.
    ASSERT_EQ(Q::characterCount(fourWords30), 30);
    struct Case {
        QString text;
        double duration;
        bool artifact;
    };
    // At 0.5 the step lies between 31 and 32 characters, at 0.7 between 55 and 56. The last row
    // relies on ordered comparisons with NaN being false: an unknown duration must not condemn a
    // long text.
    const Case cases[] = {
        {fourWords30, 0.5, false},
        {QStringLiteral("a b c d e"), 0.5, true},    // five words
        {QString(32, QLatin1Char('x')), 0.5, true}, // 32 characters
        {QString(31, QLatin1Char('x')), 0.5, false},
        {QStringLiteral("a b c d e"), 0.55, false}, // exactly 0.55 skips the word rule
        {QString(55, QLatin1Char('x')), 0.7, false},
        {QString(56, QLatin1Char('x')), 0.7, true},
        {QString(56, QLatin1Char('x')), 0.8, false}, // exactly 0.8 passes
        {QString(500, QLatin1Char('x')), 3.0, false},
        {QString(500, QLatin1Char('x')), std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Q::isLikelyArtifact(c.text, c.duration), c.artifact) << c.text.size() << " at " << c.duration;
}

TEST(IsLikelyArtifact, charactersAreGraphemeClusters)
{
    // 56 user-perceived characters, each a letter with a combining accent (112 scalars).
    QString accented;
    for (int i = 0; i < 56; ++i)
        accented += QStringLiteral("e\u0301");
    EXPECT_EQ(Q::characterCount(accented), 56);
    EXPECT_TRUE(Q::isLikelyArtifact(accented, 0.7));
    // Removes the last letter together with its accent, leaving 55 characters, the longest that
    // passes at 0.7. Counted in UTF-16 units, 110 would remain and the text would still be an
    // artifact.
    accented.chop(2);
    EXPECT_FALSE(Q::isLikelyArtifact(accented, 0.7));

    // A thumbs-up with a skin-tone modifier counts once.
    EXPECT_EQ(Q::characterCount(QStringLiteral("\U0001F44D\U0001F3FD")), 1);
}
