#pragma once

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

/// Whether the user is working the pages by keyboard: from a key press until the next press of
/// the pointer. The focus ring shows on the control that has the focus while this holds, so that
/// it stays after Enter or Space and after the pages move the focus themselves (to the field
/// after "+", to the next chip after "×"), and a click shows none.
class KeyboardNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    explicit KeyboardNavigation(QObject *parent = nullptr);

    bool isActive() const { return m_active; }

    /// Puts sibling items in this order for Tab and Shift+Tab, which follow the order of the
    /// children: a list's rows in the order of their entries, also where the list made a row
    /// after the ones below it (an entry that came in at the top, a search that was cleared).
    Q_INVOKABLE static void orderForTab(const QList<QQuickItem *> &siblings);
    /// Gives `item` the focus, as forceActiveFocus() does, while its window shows. In a window
    /// that does not show (the popover closed to paste, or not opened yet) the focus waits within
    /// the window for it to show and take the focus: taken at once, a screen reader would hear the
    /// focus move into a window that is not there, away from the program where the user works.
    Q_INVOKABLE static void takeFocus(QQuickItem *item, Qt::FocusReason reason = Qt::OtherFocusReason);

signals:
    void activeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setActive(bool active);

    bool m_active = false;
};
