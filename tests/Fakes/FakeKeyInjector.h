#pragma once

#include "Platform/KeyInjector.h"

#include <functional>

/// Records the pastes it is asked to send; `available` answers the permission check, and
/// `untargetedReason` makes the keys reach the remembered targets only.
class FakeKeyInjector final : public KeyInjector {
public:
    bool isAvailable() const override { return available; }
    QString unavailableReason() const override { return available ? QString() : reason; }
    QString untargetedPasteReason() const override { return untargetedReason; }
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
    QString untargetedReason;
    int pastes = 0;
    std::function<void()> onPaste;
};
