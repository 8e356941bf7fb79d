#include "Platform/X11/X11ModifierState.h"

#include "Platform/X11/X11Connection.h"

#include <X11/XKBlib.h>

X11ModifierState::X11ModifierState(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{ }

Qt::KeyboardModifiers X11ModifierState::heldModifiers() const
{
    if (!m_connection)
        return {};
    XkbStateRec state;
    if (XkbGetState(m_connection->display(), XkbUseCoreKbd, &state) != Success)
        return {};
    // The keys pressed now; a latched or locked modifier is not held down.
    return m_connection->modifiersFromMask(state.base_mods);
}
