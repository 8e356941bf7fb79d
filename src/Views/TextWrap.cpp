#include "Views/TextWrap.h"

namespace {

constexpr QChar wordJoiner(0x2060);

bool separates(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')
        || c == QLatin1Char('~');
}

// A path starts with "/" or "~/" at the start of a word.
bool startsPath(const QString &text, qsizetype at)
{
    if (at > 0 && !text.at(at - 1).isSpace() && text.at(at - 1) != QLatin1Char('('))
        return false;
    if (text.at(at) == QLatin1Char('/'))
        return at + 1 < text.size() && !text.at(at + 1).isSpace();
    return text.at(at) == QLatin1Char('~') && at + 1 < text.size() && text.at(at + 1) == QLatin1Char('/');
}

} // namespace

QString TextWrap::keepPathsWhole(const QString &text)
{
    QString result;
    result.reserve(text.size() + 16);
    qsizetype at = 0;
    while (at < text.size()) {
        if (!startsPath(text, at)) {
            result += text.at(at++);
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        // A full stop, comma or bracket that closes the sentence is not part of the path.
        while (end > at + 1 && QStringLiteral(".,;:!?)").contains(text.at(end - 1)))
            --end;
        for (qsizetype i = at; i < end; ++i) {
            if (i > at && (separates(text.at(i)) || separates(text.at(i - 1))))
                result += wordJoiner;
            result += text.at(i);
        }
        at = end;
    }
    return result;
}
