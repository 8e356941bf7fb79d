#include "Views/TextWrap.h"

namespace {

constexpr QChar wordJoiner(0x2060);

// Where a line may break inside a path or a web address: at its punctuation.
bool separates(QChar c)
{
    return QStringView(u"/.-_~:?=&#%+").contains(c);
}

// A path starts with "/" or "~/" at the start of a word, a web address with "http://" or
// "https://".
bool startsPath(const QString &text, qsizetype at)
{
    if (at > 0 && !text.at(at - 1).isSpace() && text.at(at - 1) != QLatin1Char('('))
        return false;
    if (text.at(at) == QLatin1Char('/'))
        return at + 1 < text.size() && !text.at(at + 1).isSpace();
    if (text.at(at) == QLatin1Char('~'))
        return at + 1 < text.size() && text.at(at + 1) == QLatin1Char('/');
    const QStringView rest = QStringView(text).mid(at);
    return rest.startsWith(u"https://", Qt::CaseInsensitive) || rest.startsWith(u"http://", Qt::CaseInsensitive);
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
