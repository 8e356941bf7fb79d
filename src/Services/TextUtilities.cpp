#include "Services/TextUtilities.h"

#include <QStringView>

bool isWhitespaceOrNewline(char32_t scalar)
{
    if (scalar == U'\t' || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85)
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespaceAndNewlines(const QString &text)
{
    const std::u32string scalars = text.toStdU32String();
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin]))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1]))
        --end;
    return QString::fromStdU32String(scalars.substr(begin, end - begin));
}
