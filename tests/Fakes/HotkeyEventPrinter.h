#pragma once

#include "Services/HotkeyEvent.h"

#include <ostream>

/// Lets test failures name hotkey events, as "down(transcription)".
inline void PrintTo(const HotkeyEvent &event, std::ostream *os)
{
    static const char *kinds[] = { "down", "up", "cancel" };
    *os << kinds[static_cast<int>(event.kind)];
    if (event.type)
        *os << "(" << rawValue(*event.type).toStdString() << ")";
}
