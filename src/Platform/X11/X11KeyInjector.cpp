/*
 * Pastes by faking Ctrl+V through XTEST, or says in German why it cannot. The constructor asks the
 * server once for the extension; that answer decides whether sendPaste sends anything and whether
 * unavailableReason has text. A Wayland session alone does not block sendPaste, it only makes
 * untargetedPasteReason return a text.
 */
#include "Platform/X11/X11KeyInjector.h"

#include "Platform/X11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const QString waylandReason
    = QStringLiteral("In einer Wayland-Sitzung kann Dictane nicht an der Cursorposition einfügen. "
                     "Der Text liegt in der Zwischenablage: Füge ihn mit Strg+V ein.");

} // namespace

X11KeyInjector::X11KeyInjector(std::shared_ptr<X11Connection> connection, bool waylandSession)
    : m_connection(std::move(connection))
    , m_waylandSession(waylandSession)
{
    if (m_connection) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(m_connection->display(), &eventBase, &errorBase, &major, &minor);
    }
}

bool X11KeyInjector::isAvailable() const
{
    return m_hasXTest;
}

QString X11KeyInjector::unavailableReason() const
{
    if (isAvailable())
        return {};
    // Wayland comes before the connection check: without Xwayland both apply, and the session is
    // the more useful reason to show.
    if (m_waylandSession)
        return waylandReason;
    if (!m_connection)
        return QStringLiteral("Dictane findet keine X11-Anzeige und kann deshalb nicht an der Cursorposition "
                              "einfügen. Der Text liegt in der Zwischenablage: Füge ihn mit Strg+V ein.");
    return QStringLiteral(
        "Dem X-Server fehlt die Erweiterung XTEST, deshalb kann Dictane nicht an der "
        "Cursorposition einfügen. Der Text liegt in der Zwischenablage: Füge ihn mit Strg+V ein.");
}

QString X11KeyInjector::untargetedPasteReason() const
{
    // Xwayland hands XTEST's key presses to its own clients only: with a Wayland program in
    // front they would go nowhere.
    return m_waylandSession ? waylandReason : QString();
}

bool X11KeyInjector::sendPaste()
{
    if (!isAvailable())
        return false;
    Display *display = m_connection->display();
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    // Keycode 0 means that no key carries the symbol. Both are checked before the first event, so
    // Control is not pressed without a V to follow.
    if (control == 0 || v == 0)
        return false;
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    // Xlib buffers the four events until this flush; true means they were sent, not that a program
    // pasted.
    XFlush(display);
    return true;
}
