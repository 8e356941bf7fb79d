#pragma once

#include <QString>

/// Whether the scalar is white space or a line break: Unicode category Z, the tab, U+000A to
/// U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

/// The text without white space and line breaks at both ends; nothing inside changes.
QString trimmedWhitespaceAndNewlines(const QString &text);
