#include "Platform/X11/X11HotkeyGrabber.h"

#include "Core/Logging.h"
#include "Platform/X11/X11Connection.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

// Xlib's event names clash with Qt's QEvent::KeyPress and QEvent::KeyRelease.
constexpr int xKeyPress = KeyPress;
constexpr int xKeyRelease = KeyRelease;
#undef KeyPress
#undef KeyRelease

namespace {

KeySym keysymFor(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key == Qt::Key_Escape)
        return XK_Escape;
    return NoSymbol;
}

QString combinationName(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    return QKeySequence(QKeyCombination(modifiers, key)).toString(QKeySequence::PortableText);
}

} // namespace

X11HotkeyGrabber::X11HotkeyGrabber(std::shared_ptr<X11Connection> connection, QObject *parent)
    : HotkeyGrabber(parent)
    , m_connection(std::move(connection))
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        application->installEventFilter(this);
        m_ownWindowFocused = QGuiApplication::focusWindow() != nullptr;
        connect(application, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow *focused) { followFocus(focused != nullptr); });
    }
    if (!m_connection)
        return;

    Display *display = m_connection->display();
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &m_xkbEventBase, &error, &major, &minor)) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        if (!supported)
            qCWarning(dictaneLog, "The X server cannot hide key repeats; a held hotkey may repeat");
        // State events reach every client that asks for them, whichever window has the focus.
        XkbSelectEventDetails(
            display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask);
        const unsigned long mapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, mapChanges, mapChanges);
        XkbStateRec state;
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            m_modifiers = m_connection->modifiersFromMask(state.base_mods);
    } else {
        m_xkbEventBase = -1;
        qCWarning(dictaneLog, "The X server lacks XKB; releasing Control or Alt first is not seen");
    }
    XFlush(display);
    m_handlerKey = m_connection->addEventHandler([this](const XEvent &event) { handleEvent(event); });
}

X11HotkeyGrabber::~X11HotkeyGrabber()
{
    if (!m_connection)
        return;
    m_connection->removeEventHandler(m_handlerKey);
    for (const auto &[id, grab] : m_grabs)
        setGrabbed(grab, false);
    XFlush(m_connection->display());
}

HotkeyGrabber::GrabResult X11HotkeyGrabber::grab(quint32 id, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (!m_connection)
        return GrabResult::unavailable;
    ungrab(id);
    Grab grab { key, modifiers };
    const GrabResult result = place(grab);
    if (result == GrabResult::grabbed)
        m_grabs.emplace(id, grab);
    return result;
}

HotkeyGrabber::GrabResult X11HotkeyGrabber::place(Grab &grab)
{
    KeySym keysym = keysymFor(grab.key);
    grab.keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_connection->display(), keysym);
    grab.modifierMask = m_connection->modifierMask(grab.modifiers);
    const QString name = combinationName(grab.key, grab.modifiers);
    if (grab.keycode == 0) {
        qCWarning(dictaneLog, "Hotkey %s: the keyboard has no such key", qUtf8Printable(name));
        return GrabResult::unavailable;
    }
    int error = m_connection->trapErrors([&] { setGrabbed(grab, true); });
    if (error != 0) {
        // Some lock variants may have been granted before the refusal.
        m_connection->trapErrors([&] { setGrabbed(grab, false); });
        grab.keycode = 0;
        qCWarning(
            dictaneLog, "Hotkey %s is taken by another program (X error %d)", qUtf8Printable(name), error);
        return GrabResult::taken;
    }
    return GrabResult::grabbed;
}

void X11HotkeyGrabber::scheduleRegrab()
{
    // One change of layout sends several events; the grabs move once, after all of them.
    if (m_regrabPending)
        return;
    m_regrabPending = true;
    QMetaObject::invokeMethod(this, &X11HotkeyGrabber::regrabAll, Qt::QueuedConnection);
}

void X11HotkeyGrabber::regrabAll()
{
    m_regrabPending = false;
    m_connection->trapErrors([&] {
        for (const auto &[id, grab] : m_grabs)
            setGrabbed(grab, false);
    });
    m_connection->refreshModifierMasks();
    // A combination that no longer fits stays in the list without a key; the next change of
    // the map tries it again.
    for (auto &[id, grab] : m_grabs)
        place(grab);
}

void X11HotkeyGrabber::ungrab(quint32 id)
{
    auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    Grab grab = it->second;
    m_grabs.erase(it);
    m_connection->trapErrors([&] { setGrabbed(grab, false); });
}

bool X11HotkeyGrabber::heldBack(const Grab &grab) const
{
    return grab.key == Qt::Key_Escape && m_ownWindowFocused;
}

void X11HotkeyGrabber::followFocus(bool ownWindowFocused)
{
    if (ownWindowFocused == m_ownWindowFocused)
        return;
    m_ownWindowFocused = ownWindowFocused;
    if (!m_connection)
        return;
    for (const auto &[id, grab] : m_grabs) {
        if (grab.key != Qt::Key_Escape)
            continue;
        const int error = m_connection->trapErrors([&] { setGrabbed(grab, !ownWindowFocused); });
        if (error != 0)
            qCWarning(dictaneLog, "Escape could not be grabbed again (X error %d)", error);
    }
    XFlush(m_connection->display());
}

void X11HotkeyGrabber::setGrabbed(const Grab &grab, bool grabbed)
{
    if (grab.keycode == 0 || (grabbed && heldBack(grab)))
        return;
    // A grab matches exact modifiers, so Caps Lock and Num Lock need a grab of their own.
    Display *display = m_connection->display();
    Window root = m_connection->rootWindow();
    unsigned int locks = m_connection->lockMask();
    for (unsigned int variant = 0; variant <= locks; ++variant) {
        if ((variant & ~locks) != 0)
            continue;
        if (grabbed)
            XGrabKey(display, grab.keycode, grab.modifierMask | variant, root, False, GrabModeAsync,
                GrabModeAsync);
        else
            XUngrabKey(display, grab.keycode, grab.modifierMask | variant, root);
    }
}

void X11HotkeyGrabber::handleEvent(const XEvent &event)
{
    if (event.type == xKeyPress || event.type == xKeyRelease) {
        const XKeyEvent &key = event.xkey;
        const bool release = event.type == xKeyRelease;
        unsigned int modifiers = key.state & ~m_connection->lockMask();
        // A receiver may grab or give back keys (Escape goes when the run ends): the signals go
        // out only once the walk over the grabs is over.
        std::vector<quint32> matching;
        for (const auto &[id, grab] : m_grabs) {
            // While a grab is active every key comes here; a press counts only with exactly the
            // combination's modifiers, the release of its key always. Escape counts with any:
            // pressed while a combination is held, it comes with that combination's modifiers.
            const bool anyModifiers = grab.key == Qt::Key_Escape;
            if (grab.keycode == key.keycode && (release || anyModifiers || modifiers == grab.modifierMask))
                matching.push_back(id);
        }
        for (quint32 id : matching) {
            // Given back by an earlier receiver of this event.
            if (!m_grabs.contains(id))
                continue;
            if (release)
                emit released(id);
            else
                emit pressed(id);
        }
        return;
    }
    if (event.type == MappingNotify) {
        XMappingEvent mapping = event.xmapping;
        XRefreshKeyboardMapping(&mapping);
        if (mapping.request != MappingPointer)
            scheduleRegrab();
        return;
    }
    if (m_xkbEventBase >= 0 && event.type == m_xkbEventBase + XkbEventCode) {
        auto xkb = reinterpret_cast<const XkbEvent &>(event);
        if (xkb.any.xkb_type == XkbMapNotify) {
            XkbRefreshKeyboardMapping(&xkb.map);
            scheduleRegrab();
        } else if (xkb.any.xkb_type == XkbNewKeyboardNotify) {
            scheduleRegrab();
        }
        if (xkb.any.xkb_type != XkbStateNotify)
            return;
        Qt::KeyboardModifiers held = m_connection->modifiersFromMask(xkb.state.base_mods);
        if (held == m_modifiers)
            return;
        m_modifiers = held;
        emit modifiersChanged(held);
    }
}

bool X11HotkeyGrabber::eventFilter(QObject *watched, QEvent *event)
{
    // Only the window that receives the key: the application sees each event once per object
    // in its chain of parents.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || m_deliveringEscape
        || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape)
        return HotkeyGrabber::eventFilter(watched, event);
    // What is open in front (a menu, a list, a dialog) closes on Escape; only an Escape that
    // nothing in the window took is the program's. The window gets it now, and it is not
    // delivered a second time. (A popup that closes by shortcut never lets a key press through.)
    //
    // It goes in accepted, as Qt sends every key event: widgets hand it up their parents with
    // that default and ignore what they do not take, while a dialog rejects on Escape and leaves
    // it so; Qt Quick accepts it anew before each item it offers it to, and the items ignore what
    // they do not take. Only a window with nothing focused in it (a Qt Quick window without an
    // active item) offers the key to no one and leaves the flag as it came: nothing took it.
    //
    // A popup window (a menu, the list of a field's completions) has every key while it is open
    // and closes on Escape, whether or not it says so: a completer's list hides itself and leaves
    // the key ignored, as its field passed it on.
    auto *window = static_cast<QWindow *>(watched);
    QObject *focused = window->focusObject();
    const bool offered = focused && focused != window;
    const bool popup = window->type() == Qt::Popup;
    const QPointer<X11HotkeyGrabber> self(this);
    event->accept();
    m_deliveringEscape = true;
    watched->event(event);
    if (!self)
        return true;
    m_deliveringEscape = false;
    if (!popup && (!offered || !event->isAccepted()))
        emit escapePressedInOwnWindow();
    return true;
}
