#pragma once

#include "Platform/KeyInjector.h"

#include <memory>

class X11Connection;

/// Key presses through the XTEST extension: the X server handles them as if typed, so they go to
/// the window with the focus. In a Wayland session (`waylandSession`, as DesktopSession decides
/// it) they reach only the X11 programs that run under Xwayland: a paste needs one of them as
/// its target.
class X11KeyInjector final : public KeyInjector {
public:
    X11KeyInjector(std::shared_ptr<X11Connection> connection, bool waylandSession);

    bool isAvailable() const override;
    QString unavailableReason() const override;
    QString untargetedPasteReason() const override;
    bool sendPaste() override;

private:
    std::shared_ptr<X11Connection> m_connection;
    bool m_waylandSession;
    bool m_hasXTest = false;
};
