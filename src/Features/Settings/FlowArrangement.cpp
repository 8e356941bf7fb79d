/*
 * Places items row by row in one pass, tracking the next free x and the row's tallest item.
 */
#include "Features/Settings/FlowArrangement.h"

#include <algorithm>

FlowArrangement arrangeFlow(std::span<const QSizeF> itemSizes, qreal spacing, qreal widthLimit)
{
    FlowArrangement arrangement;
    arrangement.positions.reserve(itemSizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &item : itemSizes) {
        // With spacing 10 and limit 100, three items 40 wide go to x 0, 50 and, as 100 + 40 is too
        // much, 0 again.
        if (x > 0 && x + item.width() > widthLimit) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        arrangement.positions.emplace_back(x, y);
        rowHeight = std::max(rowHeight, item.height());
        x += item.width() + spacing;
        widest = std::max(widest, x);
    }
    arrangement.size = QSizeF(widest, y + rowHeight);
    return arrangement;
}
