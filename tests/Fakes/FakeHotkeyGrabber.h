#pragma once

#include "Platform/HotkeyGrabber.h"

#include <map>
#include <set>

/// Grabs that always succeed unless their key is listed in `taken`; the test emits the signals.
class FakeHotkeyGrabber final : public HotkeyGrabber {
public:
    bool grab(quint32 id, Qt::Key key, Qt::KeyboardModifiers modifiers) override
    {
        ++grabCalls;
        if (taken.count(key))
            return false;
        grabs[id] = { key, modifiers };
        return true;
    }
    void ungrab(quint32 id) override { grabs.erase(id); }

    std::set<Qt::Key> taken;
    std::map<quint32, std::pair<Qt::Key, Qt::KeyboardModifiers>> grabs;
    int grabCalls = 0;
};
