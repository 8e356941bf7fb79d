#pragma once

#include <QString>

/// The desktop's clipboard (the general pasteboard). Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    /// Replaces whatever the clipboard held with `text` as plain text, marked for clipboard
    /// managers and history tools as sensitive, so that they neither show nor keep it.
    virtual void writeConcealedText(const QString &text) = 0;
};
