/*
 * Turns typed text into dictionary terms, compares terms and estimates how much prompt space a
 * list takes. Input passes through splitInput into newTerms, which filters it against the given
 * list; sameTerm and newTerms compare through the same normalization. The length check and the
 * status line measure the same joined text. Nothing is kept between calls, and edits come back as
 * new lists.
 */
#include "Features/Settings/CustomTerms.h"

#include "Services/TextUtilities.h"
#include "Services/TranscriptionQualityService.h"

#include <QRegularExpression>
#include <QSet>

namespace {

const QString joinSeparator = QStringLiteral(", ");
constexpr int charactersPerToken = 3;
constexpr int tokenOffset = 6;
// The first length whose estimate passes tokenLimit: 657 / 3 + 6 = 225, while 656 / 3 + 6 = 224
// still fits. It must change along with the two constants above or tokenLimit.
constexpr int warningCharacters = 657;

int joinedCharacters(const QStringList &list)
{
    return TranscriptionQualityService::characterCount(list.join(joinSeparator));
}

QString normalized(const QString &term)
{
    return term.normalized(QString::NormalizationForm_C);
}

} // namespace

namespace CustomTerms {

QStringList exampleTerms()
{
    return { QStringLiteral("Veldra Concept"), QStringLiteral("GitHub"), QStringLiteral("Claude"),
        QStringLiteral("Kubernetes"), QStringLiteral("Tailwind"), QStringLiteral("Postgres"),
        QStringLiteral("OAuth"), QStringLiteral("Slack"), QStringLiteral("Quarterly Business Review"),
        QStringLiteral("OKR"), QStringLiteral("P&L") };
}

QStringList splitInput(const QString &input)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    QStringList terms;
    for (const QString &piece : input.split(separators)) {
        QString term = trimmedWhitespaceAndNewlines(piece);
        if (!term.isEmpty())
            terms.append(term);
    }
    return terms;
}

bool sameTerm(const QString &a, const QString &b)
{
    return normalized(a) == normalized(b);
}

QStringList newTerms(const QStringList &list, const QString &input)
{
    QSet<QString> known;
    for (const QString &term : list)
        known.insert(normalized(term));
    QStringList added;
    for (const QString &term : splitInput(input)) {
        // Only the comparison key is normalized; the appended term keeps the form it was typed in.
        const QString key = normalized(term);
        if (known.contains(key))
            continue;
        // Recorded at once so that a repeat within the input is dropped too: with GitHub in the
        // list, "GitHub, Slack; Slack" adds one Slack.
        known.insert(key);
        added.append(term);
    }
    return added;
}

QStringList withoutTerm(const QStringList &list, const QString &term)
{
    QStringList kept;
    for (const QString &entry : list) {
        if (!sameTerm(entry, term))
            kept.append(entry);
    }
    return kept;
}

bool hasInput(const QString &text)
{
    return !trimmedBlanksAndTabs(text).isEmpty();
}

int tokenEstimate(const QStringList &list)
{
    // An empty list still gives 6, the offset alone.
    return joinedCharacters(list) / charactersPerToken + tokenOffset;
}

bool isTooLong(const QStringList &list)
{
    return joinedCharacters(list) >= warningCharacters;
}

QString tokenLine(const QStringList &list)
{
    const int estimate = tokenEstimate(list);
    if (isTooLong(list))
        return QStringLiteral("Liste ist sehr lang (~%1/%2 Tokens). Whisper schneidet ggf. ab \u2014 kürze sie für "
                              "beste Ergebnisse.")
            .arg(estimate)
            .arg(tokenLimit);
    return QStringLiteral("~%1/%2 Whisper-Tokens belegt.").arg(estimate).arg(tokenLimit);
}

QString countText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 Begriff") : QStringLiteral("%1 Begriffe").arg(count);
}

} // namespace CustomTerms
