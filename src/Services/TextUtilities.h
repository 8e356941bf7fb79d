#pragma once

#include <QString>

#include <string>

/// Whether the scalar is white space or a line break: Unicode category Z, the tab, U+000A to
/// U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

/// The text without white space and line breaks at both ends; nothing inside changes.
QString trimmedWhitespaceAndNewlines(const QString &text);

/// The text without blanks (Unicode category Zs) and tabs at both ends; line breaks stay.
QString trimmedBlanksAndTabs(const QString &text);

/// A path as the user reads it: below `home` as "~/…", `home` itself as "~"; any other path, and
/// any path when `home` is empty or the root, as it is (cleaned).
QString homeRelativePath(const QString &path, const QString &home);

/// The scalars without those at both ends for which `belongs` holds.
template <typename Predicate>
std::u32string trimmedScalars(const std::u32string &scalars, Predicate belongs)
{
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && belongs(scalars[begin]))
        ++begin;
    while (end > begin && belongs(scalars[end - 1]))
        --end;
    return scalars.substr(begin, end - begin);
}
