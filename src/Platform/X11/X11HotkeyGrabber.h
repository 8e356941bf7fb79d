#pragma once

#include "Platform/HotkeyGrabber.h"

#include <map>
#include <memory>

class X11Connection;

/// Global shortcuts as passive key grabs on the root window, with XKB's detectable auto-repeat
/// so that a held key sends no release until it is let go, and XKB state events to follow the
/// modifier keys while other windows have the focus. Escape in the program's own windows comes
/// from an event filter on the application: while one of them has the focus, a grabbed Escape is
/// not grabbed on the server, so that the key reaches that window, and what is open in front (a
/// menu, a list, a dialog) takes it first; only an Escape that nothing there took counts. Without
/// a connection nothing can be grabbed.
class X11HotkeyGrabber final : public HotkeyGrabber {
    Q_OBJECT

public:
    explicit X11HotkeyGrabber(std::shared_ptr<X11Connection> connection, QObject *parent = nullptr);
    ~X11HotkeyGrabber() override;

    GrabResult grab(quint32 id, Qt::Key key, Qt::KeyboardModifiers modifiers) override;
    void ungrab(quint32 id) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Grab {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        unsigned int keycode = 0;
        unsigned int modifierMask = 0;
    };

    void handleEvent(const union _XEvent &event);
    /// Grabs the key where the keyboard map has it now.
    GrabResult place(Grab &grab);
    void setGrabbed(const Grab &grab, bool grabbed);
    /// A grabbed Escape is held back from the server while a window of the program has the focus.
    bool heldBack(const Grab &grab) const;
    /// The focus moved into or out of the program's windows: Escape is given back or grabbed.
    void followFocus(bool ownWindowFocused);
    /// The keyboard map changed (another layout): the letters may sit on other keys now.
    void scheduleRegrab();
    void regrabAll();

    std::shared_ptr<X11Connection> m_connection;
    int m_handlerKey = 0;
    int m_xkbEventBase = -1;
    std::map<quint32, Grab> m_grabs;
    Qt::KeyboardModifiers m_modifiers;
    bool m_regrabPending = false;
    bool m_ownWindowFocused = false;
    /// An Escape is being delivered to the window by the filter itself.
    bool m_deliveringEscape = false;
};
