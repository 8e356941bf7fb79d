#pragma once

#include "Platform/KeyInjector.h"

#include <memory>

class X11Connection;

/// Key presses through the XTEST extension: the X server handles them as if typed, so they go to
/// the window with the focus.
class X11KeyInjector final : public KeyInjector {
public:
    explicit X11KeyInjector(std::shared_ptr<X11Connection> connection);

    bool isAvailable() const override;
    QString unavailableReason() const override;
    bool sendPaste() override;

private:
    std::shared_ptr<X11Connection> m_connection;
    bool m_hasXTest = false;
};
