#pragma once

#include "Platform/Clipboard.h"

#include <QStringList>

/// A clipboard that keeps every write; `text` is what it holds now.
class FakeClipboard final : public Clipboard {
public:
    void writeConcealedText(const QString &value) override
    {
        writes.push_back(value);
        text = value;
    }
    std::optional<QString> readText() const override { return text; }
    void clear() override
    {
        ++clears;
        text.reset();
    }

    QStringList writes;
    std::optional<QString> text;
    int clears = 0;
};
