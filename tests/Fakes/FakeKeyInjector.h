#pragma once

#include "Platform/KeyInjector.h"

#include <functional>

/// Records the pastes it is asked to send; `available` answers the permission check.
class FakeKeyInjector final : public KeyInjector {
public:
    bool isAvailable() const override { return available; }
    QString unavailableReason() const override { return available ? QString() : reason; }
    bool sendPaste() override
    {
        ++pastes;
        if (onPaste)
            onPaste();
        return sends;
    }

    bool available = true;
    /// Whether sendPaste() reports the keys as sent.
    bool sends = true;
    QString reason = QStringLiteral("Kein Einfügen in dieser Sitzung.");
    int pastes = 0;
    std::function<void()> onPaste;
};
