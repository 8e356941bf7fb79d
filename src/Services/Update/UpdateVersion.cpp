#include "Services/Update/UpdateVersion.h"

#include <charconv>

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<QList<qint64>> UpdateVersion::numbers(const QString &text)
{
    if (text.size() > longest)
        return std::nullopt;
    const QString version = bare(text);
    QList<qint64> numbers;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < version.size() && isDigit(version.at(end)))
            ++end;
        // Digits only, so Latin-1 holds them exactly.
        const QByteArray digits = version.mid(start, end - start).toLatin1();
        qint64 value = 0;
        const auto [stop, error]
            = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
        if (digits.isEmpty() || error != std::errc() || stop != digits.constData() + digits.size())
            return std::nullopt;
        numbers.append(value);
        if (end == version.size())
            return numbers;
        if (version.at(end) != QLatin1Char('.'))
            return std::nullopt;
        start = end + 1;
    }
}

QString UpdateVersion::bare(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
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
    if (text.size() > longest)
        shown += QStringLiteral("…");
    return shown;
}
