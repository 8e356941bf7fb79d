#pragma once

#include "Platform/Clipboard.h"

/// The clipboard of the Qt GUI application (X11 CLIPBOARD selection, or Wayland's). The text
/// carries the markers that clipboard managers honour: "org.nspasteboard.ConcealedType" (empty)
/// and "x-kde-passwordManagerHint" = "secret".
class QtClipboard final : public Clipboard {
public:
    void writeConcealedText(const QString &text) override;
    std::optional<QString> readText() const override;
    void clear() override;
};
