/*
 * Trims text by Unicode scalar and shortens paths below the home folder for display, using pure
 * functions without shared state.
 */
#include "Services/TextUtilities.h"

#include <QDir>
#include <QStringView>

bool isWhitespaceOrNewline(char32_t scalar)
{
    // These are control characters in Unicode, not separators, so the category check below would
    // miss them.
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
    return QString::fromStdU32String(trimmedScalars(text.toStdU32String(), isWhitespaceOrNewline));
}

QString trimmedBlanksAndTabs(const QString &text)
{
    return QString::fromStdU32String(trimmedScalars(text.toStdU32String(), [](char32_t scalar) {
        return scalar == U'\t' || QChar::category(scalar) == QChar::Separator_Space;
    }));
}

QString homeRelativePath(const QString &path, const QString &home)
{
    const QString base = QDir::cleanPath(home);
    const QString clean = QDir::cleanPath(path);
    // With an empty home the prefix below would be just "/", and every absolute path would gain a
    // "~".
    if (base.isEmpty() || base == QStringLiteral("/"))
        return clean;
    if (clean == base)
        return QStringLiteral("~");
    // The added slash keeps sibling folders apart: with home "/home/ann", "/home/anna/x" stays as
    // it is.
    if (clean.startsWith(base + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(base.size());
    return clean;
}
