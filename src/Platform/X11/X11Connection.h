#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>

struct _XDisplay;
union _XEvent;
class QSocketNotifier;

/// The program's own Xlib connection to the X server, shared by the X11 backends. Its events are
/// read on the main thread as they arrive and handed to every registered handler.
class X11Connection : public QObject {
    Q_OBJECT

public:
    /// Opens the session's display ($DISPLAY unless `displayName` is given); none when there is
    /// no X11 display to talk to, as in a Wayland session without Xwayland.
    static std::shared_ptr<X11Connection> open(const QByteArray &displayName = {});
    ~X11Connection() override;

    _XDisplay *display() const { return m_display; }
    unsigned long rootWindow() const;

    using EventHandler = std::function<void(const _XEvent &)>;
    /// Registers a handler for every event of this connection; returns its key for removal.
    int addEventHandler(EventHandler handler);
    void removeEventHandler(int key);

    /// Runs `requests`, waits until the server has handled them and returns the error code of
    /// the first one that failed (BadAccess, BadWindow, ...), 0 when none did. Errors outside
    /// such a call are logged and otherwise ignored, never fatal.
    int trapErrors(const std::function<void()> &requests);

    /// The X modifier bits of Shift, Control, Alt and Super in this keyboard map.
    unsigned int modifierMask(Qt::KeyboardModifiers modifiers) const;
    Qt::KeyboardModifiers modifiersFromMask(unsigned int mask) const;
    /// The bits of Caps Lock and Num Lock, which a grab must accept in every combination.
    unsigned int lockMask() const;
    /// Reads the modifier bits again after the keyboard map changed.
    void refreshModifierMasks();

    /// Hands every event that has arrived to the handlers.
    void dispatchPendingEvents();

private:
    explicit X11Connection(_XDisplay *display);
    friend struct X11ErrorRouting;

    _XDisplay *m_display;
    QSocketNotifier *m_notifier = nullptr;
    std::map<int, EventHandler> m_handlers;
    int m_nextHandlerKey = 1;
    int m_firstError = 0;
    unsigned int m_altMask = 0;
    unsigned int m_superMask = 0;
    unsigned int m_numLockMask = 0;
};
