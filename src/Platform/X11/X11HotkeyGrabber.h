#pragma once

#include "Platform/HotkeyGrabber.h"

#include <map>
#include <memory>

class X11Connection;

/// Global shortcuts as passive key grabs on the root window, with XKB's detectable auto-repeat
/// so that a held key sends no release until it is let go, and XKB state events to follow the
/// modifier keys while other windows have the focus. Escape in the program's own windows comes
/// from an event filter on the application. Without a connection nothing can be grabbed.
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
    /// The keyboard map changed (another layout): the letters may sit on other keys now.
    void scheduleRegrab();
    void regrabAll();

    std::shared_ptr<X11Connection> m_connection;
    int m_handlerKey = 0;
    int m_xkbEventBase = -1;
    std::map<quint32, Grab> m_grabs;
    Qt::KeyboardModifiers m_modifiers;
    bool m_regrabPending = false;
};
