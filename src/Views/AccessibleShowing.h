#pragma once

#include <QMetaObject>
#include <QObject>

class QQuickWindow;

/// Tells a screen reader when one of our windows comes on screen, with what it shows, and when it
/// goes.
///
/// Qt 6.4 tells the desktop's accessibility bus nothing when a Qt Quick window is shown or hidden,
/// and Orca keeps the states it has read of an object until it hears that one changed. A window
/// read while it was hidden (the popover closed to paste) stays "not showing" to Orca when it opens
/// again: Orca takes it for a window that cannot be the active one and ignores every focus change
/// in it. Texts made before the window first showed (the first start's onboarding) stay "not
/// showing" too, and Orca leaves them out of what it reads and reviews.
///
/// So, once the window shows, "showing" and "visible" are said of it and of every object in it
/// that shows then (again after its first frame, when its layouts have placed everything); when
/// it goes, "not showing" of the window, and the keyboard's focus leaves it. Notifications are
/// left out: Orca speaks a notification whenever it is said to show, and when one is said is the
/// page's to decide (ScreenReader).
class AccessibleShowing : public QObject {
    Q_OBJECT

public:
    /// Follows `window` for as long as it lives; it owns what follows it.
    static void follow(QQuickWindow *window);

private:
    explicit AccessibleShowing(QQuickWindow *window);

    void windowVisibleChanged(bool visible);
    void sayShown();

    /// While the window has not drawn its first frame since it showed.
    QMetaObject::Connection m_firstFrame;
};
