#pragma once

#include <QPointF>
#include <QSizeF>

#include <limits>
#include <span>
#include <vector>

/// Where a flow of items goes, left to right in rows like words in a paragraph.
struct FlowArrangement {
    /// The top-left corner of each item, in item order, relative to the flow's origin.
    std::vector<QPointF> positions;
    /// The area the flow covers. Its width counts one `spacing` after the last item of the widest
    /// row; its height has no gap below the last row.
    QSizeF size;
};

/// Places items of the given sizes in rows no wider than `widthLimit` (no limit when infinite),
/// `spacing` apart across and between rows. An item starts a new row when it would end beyond the
/// limit, unless it is the first of its row: an item wider than the limit stands alone and sticks
/// out. Items keep their own size; each row's items share the row's top edge.
FlowArrangement arrangeFlow(std::span<const QSizeF> itemSizes, qreal spacing,
    qreal widthLimit = std::numeric_limits<qreal>::infinity());
