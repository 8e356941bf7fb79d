#include "Services/TranscriptionQualityService.h"

#include "Services/TextUtilities.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

// Stripped at both ends only: blank, tab, line feed, carriage return, the nine quotation marks,
// * ~ _ =, bullet, middle dot and ellipsis.
constexpr char32_t edgeCharacters[] = {
    U' ',      U'\t',     U'\n',     U'\r',     U'"',      U'\'',     U'\u201C', U'\u201D', U'\u201E', U'\u00AB',
    U'\u00BB', U'\u2039', U'\u203A', U'*',      U'~',      U'_',      U'=',      U'\u2022', U'\u00B7', U'\u2026',
};

bool isEdgeCharacter(char32_t scalar)
{
    for (char32_t c : edgeCharacters) {
        if (c == scalar)
            return true;
    }
    return false;
}

bool isLetter(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

int wordCount(const QString &text)
{
    int words = 0;
    bool inWord = false;
    for (char32_t scalar : text.toStdU32String()) {
        const bool separator = isWhitespaceOrNewline(scalar);
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    }
    return words;
}

} // namespace

QString TranscriptionQualityService::cleanedTranscript(const QString &text)
{
    static const QRegularExpression quotationRun(QStringLiteral("[\"'\u201C\u201D\u201E\u00AB\u00BB\u2039\u203A]{2,}"));
    static const QRegularExpression blankRun(QStringLiteral(" {2,}"));

    QString result = text;
    result.remove(QChar(0x2020));
    result.remove(QChar(0x2021));
    result.replace(quotationRun, QStringLiteral(" "));
    result.replace(blankRun, QStringLiteral(" "));
    // Decoration first, then white space: a no-break space stops the first trim, as intended.
    const std::u32string edged = trimmedScalars(result.toStdU32String(), isEdgeCharacter);
    return QString::fromStdU32String(trimmedScalars(edged, isWhitespaceOrNewline));
}

int TranscriptionQualityService::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool TranscriptionQualityService::isLikelyArtifact(const QString &text, double recordingDuration)
{
    const QString cleaned = cleanedTranscript(text);
    if (cleaned.isEmpty())
        return true;
    const std::u32string scalars = cleaned.toStdU32String();
    if (std::none_of(scalars.begin(), scalars.end(), isLetter))
        return true;
    const int characters = characterCount(cleaned);
    // Comparisons are false for NaN, so a duration that is not a number counts as a long recording.
    if (recordingDuration < 0.55 && (wordCount(cleaned) > 4 || characters >= 32))
        return true;
    if (!(recordingDuration < 0.8))
        return false;
    return characters > 55;
}
