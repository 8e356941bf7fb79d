#pragma once

#include <QString>

#include <optional>

/// The desktop's clipboard (the general pasteboard). Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    /// Replaces whatever the clipboard held with `text` as plain text, marked for clipboard
    /// managers and history tools as sensitive, so that they neither show nor keep it.
    virtual void writeConcealedText(const QString &text) = 0;

    /// The clipboard's plain text, or none when it holds no text (empty, an image, files).
    virtual std::optional<QString> readText() const = 0;

    /// Empties the clipboard, so that what it held (a pasted key) does not stay there.
    virtual void clear() = 0;
};
