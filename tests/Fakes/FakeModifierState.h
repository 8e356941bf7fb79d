#pragma once

#include "Platform/ModifierState.h"

/// Modifier keys that the test holds and releases.
class FakeModifierState final : public ModifierState {
public:
    Qt::KeyboardModifiers heldModifiers() const override { return held; }

    Qt::KeyboardModifiers held;
};
