/*
 * Watches the events of the whole application to tell keyboard use from pointer use, and signals
 * when that changes. Two static helpers, which do not touch this state, put items in Tab order and
 * place the focus according to whether the window shows.
 */
#include "KeyboardNavigation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

KeyboardNavigation::KeyboardNavigation(QObject *parent)
    : QObject(parent)
{
    // Every window of the program: the popover's pages and the menus and pickers they open.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool KeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        setActive(true);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        setActive(false);
        break;
    default:
        break;
    }
    // The base class filters nothing out, so every event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void KeyboardNavigation::setActive(bool active)
{
    // Repeated keys and clicks stop here, so that bindings are told only of a real change.
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
}

void KeyboardNavigation::orderForTab(const QList<QQuickItem *> &siblings)
{
    QQuickItem *previous = nullptr;
    for (QQuickItem *item : siblings) {
        if (!item)
            continue;
        // Stacking works only among children of one parent. Children C, A, B asked for as A, B, C:
        // A stays, B goes after A, then C after B.
        if (previous && item->parentItem() == previous->parentItem())
            item->stackAfter(previous);
        previous = item;
    }
}

void KeyboardNavigation::takeFocus(QQuickItem *item, Qt::FocusReason reason)
{
    if (!item)
        return;
    QQuickWindow *window = item->window();
    if (!window || window->isVisible()) {
        item->forceActiveFocus(reason);
        return;
    }
    // forceActiveFocus() short of the window's root: the root takes the focus as the window does.
    item->setFocus(true, reason);
    // The focus scopes around the item are marked too, or the focus would end at an outer scope
    // and not reach the item once the window has it.
    for (QQuickItem *scope = item->parentItem(); scope && scope != window->contentItem();
         scope = scope->parentItem()) {
        if (scope->flags() & QQuickItem::ItemIsFocusScope)
            scope->setFocus(true, reason);
    }
}
