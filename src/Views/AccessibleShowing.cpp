#include "Views/AccessibleShowing.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace {

const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

/// An object on the accessibility bus as its events name it: the program's bus name and a path.
QVariant reference(const QDBusConnection &bus, const QString &path)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << bus.baseService() << QDBusObjectPath(path);
    reference.endStructure();
    return QVariant::fromValue(reference);
}

/// Says on the accessibility bus that `object` is visible. Qt says "showing" of an object that
/// shows, never "visible", and Orca reads only what shows and is visible: an object it read while
/// it was hidden would stay out of what it reads for good. The signal has to come from Qt's own
/// connection to the bus (named "a11y" since Qt 5), where the object lives, and takes the path
/// Qt gives its objects.
void sayVisible(QAccessibleInterface *object)
{
    const QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected())
        return;
    const QString path
        = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    signal << QStringLiteral("visible") << 1 << 0 << QVariant::fromValue(QDBusVariant(reference(bus, path)))
           << reference(bus, rootPath);
    bus.send(signal);
}

/// Roles that Orca speaks whenever they are said to show.
bool spokenWhenShown(QAccessible::Role role)
{
    return role == QAccessible::Notification || role == QAccessible::AlertMessage
        || role == QAccessible::ToolTip;
}

} // namespace

void AccessibleShowing::follow(QQuickWindow *window)
{
    if (window)
        new AccessibleShowing(window);
}

AccessibleShowing::AccessibleShowing(QQuickWindow *window)
    : QObject(window)
{
    connect(window, &QWindow::visibleChanged, this, &AccessibleShowing::windowVisibleChanged);
}

void AccessibleShowing::windowVisibleChanged(bool visible)
{
    // Also called while the window is taken apart, when it is a QQuickWindow no more.
    auto *window = qobject_cast<QQuickWindow *>(parent());
    QObject::disconnect(m_firstFrame);
    if (!window || !QAccessible::isActive())
        return;
    if (!visible) {
        QAccessibleEvent event(window, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&event);
        // The keyboard's focus leaves with it. Qt takes it away only when the window system
        // reports the loss, a moment later, and a screen reader would hear it move within the
        // window that went (to the main page that a closed popover returns to) as if the user
        // were there; the window's root takes it back when the window gets the focus again.
        if (QQuickItem *root = window->contentItem())
            root->setFocus(false);
        return;
    }
    // At once, so that a screen reader knows the window shows before it hears that it is active;
    // and once more when the first frame is drawn: a page built while the window was hidden has
    // its layouts done only then, and what they place off the window or at no size does not show
    // before. The render thread draws; what it drew is told here.
    sayShown();
    m_firstFrame = connect(window, &QQuickWindow::frameSwapped, this, &AccessibleShowing::sayShown,
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void AccessibleShowing::sayShown()
{
    auto *window = qobject_cast<QQuickWindow *>(parent());
    if (!window || !window->isVisible() || !QAccessible::isActive())
        return;
    const std::function<void(QAccessibleInterface *)> say = [&](QAccessibleInterface *object) {
        const QAccessible::State state = object->state();
        if (!state.invisible && !state.offscreen && !spokenWhenShown(object->role())) {
            QAccessibleEvent event(object, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&event);
            sayVisible(object);
        }
        for (int i = 0; i < object->childCount(); ++i) {
            if (QAccessibleInterface *child = object->child(i))
                say(child);
        }
    };
    if (QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window))
        say(root);
}
