/*
 * Reads version texts as lists of numbers and compares them piece by piece. numbers() strips the
 * text with bare() and parses it, and isNewer() and isSameRelease() compare the results. shown()
 * stands apart and prepares a text for display without parsing it.
 */
#include "Services/Update/UpdateVersion.h"

#include <algorithm>

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// -1, 0 or 1 as `a` is older than, the same release as or newer than `b`.
int compare(const QList<qint64> &a, const QList<qint64> &b)
{
    // Missing pieces count as 0, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9" because
    // 10 > 9.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 mine = i < a.size() ? a.at(i) : 0;
        const qint64 theirs = i < b.size() ? b.at(i) : 0;
        if (mine != theirs)
            return mine > theirs ? 1 : -1;
    }
    return 0;
}

} // namespace

std::optional<QList<qint64>> UpdateVersion::numbers(const QString &text)
{
    if (text.size() > longest)
        return std::nullopt;
    const QString version = bare(text);
    QList<qint64> numbers;
    for (const QStringView piece : QStringView(version).split(QLatin1Char('.'))) {
        // Digits only: no sign, no blank, no other script's digits.
        bool whole = !piece.isEmpty() && std::all_of(piece.begin(), piece.end(), isDigit);
        // toLongLong() sets `whole` to false when the digits exceed 64 bits, so such a piece makes
        // the text unreadable instead of wrapping round.
        const qint64 value = whole ? piece.toLongLong(&whole) : 0;
        if (!whole)
            return std::nullopt;
        numbers.append(value);
    }
    return numbers;
}

bool UpdateVersion::isNewer(const QString &version, const QString &other)
{
    const std::optional<QList<qint64>> mine = numbers(version);
    // An unreadable `other` counts as all zeros: "1.0" is newer than it, "0.0" is not. An
    // unreadable `version` is never newer.
    return mine && compare(*mine, numbers(other).value_or(QList<qint64>())) > 0;
}

bool UpdateVersion::isSameRelease(const QString &version, const QString &other)
{
    const std::optional<QList<qint64>> mine = numbers(version);
    const std::optional<QList<qint64>> theirs = numbers(other);
    // Two unreadable texts are not the same release, even if they are identical.
    return mine && theirs && compare(*mine, *theirs) == 0;
}

QString UpdateVersion::bare(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    // Only one "v" goes, and blanks after it stay: " v1.2 " gives "1.2", while "vv1" gives "v1",
    // which numbers() refuses.
    if (begin < end && (text.at(begin) == QLatin1Char('v') || text.at(begin) == QLatin1Char('V')))
        ++begin;
    return text.mid(begin, end - begin);
}

QString UpdateVersion::shown(const QString &text)
{
    QString shown = text.left(longest);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar::ReplacementCharacter;
    }
    // The ellipsis comes on top of the cut text, so the result can be one character longer than
    // `longest`.
    if (text.size() > longest)
        shown += QStringLiteral("…");
    return shown;
}
