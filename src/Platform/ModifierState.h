#pragma once

#include <Qt>

/// The keyboard's modifier keys as they are held now, whichever window has the focus.
class ModifierState {
public:
    virtual ~ModifierState() = default;

    /// The held keys among Shift, Control, Alt and Super (Qt::MetaModifier); the lock keys
    /// (Caps Lock, Num Lock) are never part of it.
    virtual Qt::KeyboardModifiers heldModifiers() const = 0;
};
