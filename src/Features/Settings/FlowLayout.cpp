/*
 * Arranges visible children in rows through arrangeFlow. Changes to children, spacing or width
 * only request a polish, so several of them end in one updatePolish before the next frame. That
 * pass collects the implicit sizes, places the children and publishes the covered area as the
 * layout's implicit size.
 */
#include "Features/Settings/FlowLayout.h"

#include "Features/Settings/FlowArrangement.h"

#include <limits>

FlowLayout::FlowLayout(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void FlowLayout::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    polish();
    emit spacingChanged();
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        follow(data.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A child that has left must no longer trigger this layout.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height has no part in the row breaks, so a new implicit height set by updatePolish starts no
    // further pass.
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

void FlowLayout::componentComplete()
{
    QQuickItem::componentComplete();
    polish();
}

void FlowLayout::follow(QQuickItem *child)
{
    // Implicit sizes are watched because updatePolish reads those and sets the actual ones itself.
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void FlowLayout::updatePolish()
{
    std::vector<QQuickItem *> placed;
    std::vector<QSizeF> sizes;
    for (QQuickItem *child : childItems()) {
        const QSizeF size(child->implicitWidth(), child->implicitHeight());
        // isNull needs both sides to be zero; an item with only one zero side is still placed.
        if (!child->isVisible() || size.isNull())
            continue;
        placed.push_back(child);
        sizes.push_back(size);
    }
    // Only a width given to the layout limits the rows; its implicit width is the flow's own.
    const qreal limit = widthValid() ? width() : std::numeric_limits<qreal>::infinity();
    const FlowArrangement arrangement = arrangeFlow(sizes, m_spacing, limit);
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i]->setPosition(arrangement.positions[i]);
        placed[i]->setSize(sizes[i]);
    }
    setImplicitSize(arrangement.size.width(), arrangement.size.height());
}
