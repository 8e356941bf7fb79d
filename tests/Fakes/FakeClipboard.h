#pragma once

#include "Platform/Clipboard.h"

#include <QStringList>

/// A clipboard that keeps every write.
class FakeClipboard final : public Clipboard {
public:
    void writeConcealedText(const QString &text) override { writes.push_back(text); }

    QStringList writes;
};
