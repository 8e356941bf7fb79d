#pragma once

#include "Platform/ModifierState.h"

#include <memory>

class X11Connection;

/// The modifier keys held on the X server's core keyboard, asked of the server on each call.
/// Without a connection nothing counts as held.
class X11ModifierState final : public ModifierState {
public:
    explicit X11ModifierState(std::shared_ptr<X11Connection> connection);

    Qt::KeyboardModifiers heldModifiers() const override;

private:
    std::shared_ptr<X11Connection> m_connection;
};
