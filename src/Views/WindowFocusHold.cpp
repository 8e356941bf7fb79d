/*
 * Keeps one hold counter per window, as a child object of that window, which items find again by
 * searching its children. Each WindowFocusHold item adds at most one hold: taken when it becomes
 * active, moved when the item changes windows and given back when it is destroyed.
 */
#include "Views/WindowFocusHold.h"

#include <QQuickWindow>

FocusHold::FocusHold(QWindow *window)
    : QObject(window)
{
    setObjectName(QStringLiteral("FocusHold"));
}

FocusHold *FocusHold::of(QWindow *window)
{
    if (!window)
        return nullptr;
    if (auto *hold = window->findChild<FocusHold *>(QString(), Qt::FindDirectChildrenOnly))
        return hold;
    return new FocusHold(window);
}

bool FocusHold::isHeld(const QWindow *window)
{
    const auto *hold = window ? window->findChild<FocusHold *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return hold && hold->isHeld();
}

void FocusHold::acquire()
{
    ++m_count;
}

void FocusHold::release()
{
    if (m_count == 0)
        return;
    // Only the step from 1 to 0 emits the signal; a release without a hold was turned away above.
    if (--m_count == 0)
        emit released();
}

WindowFocusHold::WindowFocusHold(QQuickItem *parent)
    : QQuickItem(parent)
{ }

WindowFocusHold::~WindowFocusHold()
{
    if (m_held)
        m_held->release();
}

void WindowFocusHold::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    apply(window());
    emit activeChanged();
}

void WindowFocusHold::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        apply(value.window);
}

void WindowFocusHold::apply(QQuickWindow *target)
{
    // An active item without a window holds nothing until itemChange() brings one.
    FocusHold *wanted = m_active ? FocusHold::of(target) : nullptr;
    if (wanted == m_held)
        return;
    if (m_held)
        m_held->release();
    m_held = wanted;
    if (m_held)
        m_held->acquire();
}
