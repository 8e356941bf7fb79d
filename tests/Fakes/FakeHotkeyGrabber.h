#pragma once

#include "Platform/HotkeyGrabber.h"

#include <map>
#include <set>

/// Grabs that succeed unless their key is listed in `taken` or the desktop is `unavailable`; the
/// test emits the signals.
class FakeHotkeyGrabber final : public HotkeyGrabber {
public:
    GrabResult grab(quint32 id, Qt::Key key, Qt::KeyboardModifiers modifiers) override
    {
        ++grabCalls;
        if (taken.count(key))
            return GrabResult::taken;
        if (unavailable)
            return GrabResult::unavailable;
        grabs[id] = { key, modifiers };
        return GrabResult::grabbed;
    }
    void ungrab(quint32 id) override { grabs.erase(id); }

    std::set<Qt::Key> taken;
    /// Every other grab finds no desktop.
    bool unavailable = false;
    std::map<quint32, std::pair<Qt::Key, Qt::KeyboardModifiers>> grabs;
    int grabCalls = 0;
};
