#include "Platform/X11/X11WindowSystem.h"

#include "Platform/X11/X11Connection.h"

#include <QCoreApplication>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The first 32-bit item of a window property, which Xlib hands over as a long.
std::optional<unsigned long> cardinalProperty(
    X11Connection &connection, Window window, const char *name, Atom type)
{
    Display *display = connection.display();
    Atom property = XInternAtom(display, name, False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> value;
    int error = connection.trapErrors([&] {
        if (XGetWindowProperty(
                display, window, property, 0, 1, False, type, &actualType, &format, &count, &remaining, &data)
            != Success)
            data = nullptr;
    });
    if (error == 0 && data && actualType == type && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return value;
}

// Whether the window manager manages `window` as a program's window. Under Xwayland the window
// manager names one of its own windows as active while a Wayland program has the focus; that
// window is no client. A window manager that publishes no client list is taken at its word.
bool isClient(X11Connection &connection, Window window)
{
    Display *display = connection.display();
    Atom property = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    int error = connection.trapErrors([&] {
        if (XGetWindowProperty(display, connection.rootWindow(), property, 0, 65536, False, XA_WINDOW,
                &actualType, &format, &count, &remaining, &data)
            != Success)
            data = nullptr;
    });
    bool listed = true;
    if (error == 0 && data && actualType == XA_WINDOW && format == 32) {
        const auto *clients = reinterpret_cast<const unsigned long *>(data);
        listed = std::find(clients, clients + count, window) != clients + count;
    }
    if (data)
        XFree(data);
    return listed;
}

// Whether the keyboard focus is in `window` or one of its children. The window manager may
// announce the new active window before the focus has moved; a key sent then goes elsewhere.
bool holdsKeyboardFocus(X11Connection &connection, Window window)
{
    Display *display = connection.display();
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    if (focus == PointerRoot)
        return true; // keys go to the window under the pointer: nothing to check
    for (int depth = 0; focus != None && depth < 64; ++depth) {
        if (focus == window)
            return true;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        Status status = 0;
        int error = connection.trapErrors(
            [&] { status = XQueryTree(display, focus, &root, &parent, &children, &count); });
        if (children)
            XFree(children);
        if (error != 0 || status == 0 || focus == root)
            return false;
        focus = parent;
    }
    return false;
}

} // namespace

X11WindowSystem::X11WindowSystem(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{ }

std::optional<ApplicationWindow> X11WindowSystem::activeWindow() const
{
    if (!m_connection)
        return std::nullopt;
    auto active
        = cardinalProperty(*m_connection, m_connection->rootWindow(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None || !isClient(*m_connection, *active)
        || !holdsKeyboardFocus(*m_connection, *active))
        return std::nullopt;

    ApplicationWindow window;
    window.windowId = *active;
    if (auto pid = cardinalProperty(*m_connection, *active, "_NET_WM_PID", XA_CARDINAL))
        window.processId = static_cast<qint64>(*pid);

    XClassHint hint { nullptr, nullptr };
    int error = m_connection->trapErrors([&] {
        if (!XGetClassHint(m_connection->display(), *active, &hint))
            hint = { nullptr, nullptr };
    });
    if (error == 0 && hint.res_class)
        window.applicationId = QString::fromLocal8Bit(hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return window;
}

bool X11WindowSystem::exists(const ApplicationWindow &window) const
{
    if (!m_connection || window.windowId == 0)
        return false;
    XWindowAttributes attributes;
    Status status = 0;
    int error = m_connection->trapErrors(
        [&] { status = XGetWindowAttributes(m_connection->display(), window.windowId, &attributes); });
    return error == 0 && status != 0;
}

void X11WindowSystem::activate(const ApplicationWindow &window)
{
    if (!m_connection)
        return;
    Display *display = m_connection->display();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.windowId;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source 2 says the request comes on the user's behalf, as a task bar's does; window managers
    // with focus-stealing prevention would ignore a plain application's request.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    m_connection->trapErrors([&] {
        XSendEvent(display, m_connection->rootWindow(), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
}

qint64 X11WindowSystem::ownProcessId() const
{
    return QCoreApplication::applicationPid();
}
