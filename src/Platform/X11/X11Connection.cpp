#include "Platform/X11/X11Connection.h"

#include "Core/Logging.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <vector>

// Xlib has one error handler per process. Ours sends errors of our own connections to the
// connection that caused them and leaves every other display (Qt's, for instance) to the handler
// that was there before; Xlib's default handler would end the program on any error, such as a
// window that closed between two requests.
struct X11ErrorRouting {
    static std::mutex mutex;
    static std::vector<X11Connection *> connections;
    static XErrorHandler previous;

    static int handle(Display *display, XErrorEvent *error)
    {
        {
            std::lock_guard lock(mutex);
            for (X11Connection *connection : connections) {
                if (connection->m_display != display)
                    continue;
                if (connection->m_firstError == 0)
                    connection->m_firstError = error->error_code;
                qCDebug(dictaneLog, "X error %d of request %d", error->error_code, error->request_code);
                return 0;
            }
        }
        return previous ? previous(display, error) : 0;
    }

    static void add(X11Connection *connection)
    {
        std::lock_guard lock(mutex);
        if (connections.empty())
            previous = XSetErrorHandler(&X11ErrorRouting::handle);
        connections.push_back(connection);
    }

    static void remove(X11Connection *connection)
    {
        std::lock_guard lock(mutex);
        std::erase(connections, connection);
        if (connections.empty())
            XSetErrorHandler(previous);
    }
};

std::mutex X11ErrorRouting::mutex;
std::vector<X11Connection *> X11ErrorRouting::connections;
XErrorHandler X11ErrorRouting::previous = nullptr;

std::shared_ptr<X11Connection> X11Connection::open(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        qCInfo(dictaneLog, "No X11 display: global hotkeys and pasting are unavailable");
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display *display)
    : m_display(display)
{
    X11ErrorRouting::add(this);
    refreshModifierMasks();

    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::dispatchPendingEvents);
    // Every round trip (a property read, the modifier state) may read events into Xlib's queue,
    // where the socket notifier no longer sees them; they are handed over before the loop sleeps.
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                dispatchPendingEvents();
        });
    }
}

X11Connection::~X11Connection()
{
    delete m_notifier;
    XCloseDisplay(m_display);
    X11ErrorRouting::remove(this);
}

unsigned long X11Connection::rootWindow() const
{
    return DefaultRootWindow(m_display);
}

int X11Connection::addEventHandler(EventHandler handler)
{
    int key = m_nextHandlerKey++;
    m_handlers.emplace(key, std::move(handler));
    return key;
}

void X11Connection::removeEventHandler(int key)
{
    m_handlers.erase(key);
}

int X11Connection::trapErrors(const std::function<void()> &requests)
{
    m_firstError = 0;
    requests();
    XSync(m_display, False);
    int error = m_firstError;
    m_firstError = 0;
    return error;
}

void X11Connection::refreshModifierMasks()
{
    m_altMask = XkbKeysymToModifiers(m_display, XK_Alt_L);
    if (m_altMask == 0)
        m_altMask = Mod1Mask;
    m_superMask = XkbKeysymToModifiers(m_display, XK_Super_L);
    if (m_superMask == 0)
        m_superMask = Mod4Mask;
    m_numLockMask = XkbKeysymToModifiers(m_display, XK_Num_Lock);
}

unsigned int X11Connection::modifierMask(Qt::KeyboardModifiers modifiers) const
{
    unsigned int mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= m_altMask;
    if (modifiers & Qt::MetaModifier)
        mask |= m_superMask;
    return mask;
}

Qt::KeyboardModifiers X11Connection::modifiersFromMask(unsigned int mask) const
{
    Qt::KeyboardModifiers modifiers;
    if (mask & ShiftMask)
        modifiers |= Qt::ShiftModifier;
    if (mask & ControlMask)
        modifiers |= Qt::ControlModifier;
    if (mask & m_altMask)
        modifiers |= Qt::AltModifier;
    if (mask & m_superMask)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

unsigned int X11Connection::lockMask() const
{
    return LockMask | m_numLockMask;
}

void X11Connection::dispatchPendingEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // A handler may add or remove handlers while it runs; one removed meanwhile is not
        // called any more, as its owner may be gone.
        std::vector<int> keys;
        for (const auto &[key, handler] : m_handlers)
            keys.push_back(key);
        for (int key : keys) {
            const auto found = m_handlers.find(key);
            if (found == m_handlers.end())
                continue;
            const EventHandler handler = found->second;
            handler(event);
        }
    }
}
