/*
 * Lists the places a tooltip could take in order of preference and scores each by the area of the
 * keep-clear rects it would hide. The first place that hides nothing is taken at once; otherwise
 * the smallest hidden area wins, and the earlier place on a tie. QML enters through position(),
 * which turns its variant list into rects for place(). Nothing is remembered between calls.
 */
#include "Views/ToolTipPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Overlaps are summed rect by rect, so an area shared by two keep-clear rects counts twice.
qreal covered(const QRectF &tip, std::span<const QRectF> keepClear)
{
    qreal area = 0;
    for (const QRectF &rect : keepClear) {
        const QRectF overlap = tip.intersected(rect);
        if (!overlap.isEmpty())
            area += overlap.width() * overlap.height();
    }
    return area;
}

// When the tooltip is larger than the bounds, high falls below low, for which std::clamp is
// undefined. The low edge wins then, so the tooltip's left or top edge stays inside.
qreal clamped(qreal value, qreal low, qreal high)
{
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

QPointF ToolTipPlacement::place(
    const QRectF &anchor, const QSizeF &size, const QRectF &bounds, std::span<const QRectF> keepClear, qreal gap)
{
    const qreal width = size.width();
    const qreal height = size.height();
    const qreal lowestX = bounds.left();
    const qreal highestX = bounds.right() - width;
    const qreal lowestY = bounds.top();
    const qreal highestY = bounds.bottom() - height;

    // Below or above: centred on the control, else slid beside whatever it would cover, as long
    // as it still stands under (or over) the control.
    const auto row = [&](qreal y) {
        std::vector<QPointF> places;
        const qreal centred = anchor.center().x() - width / 2;
        std::vector<qreal> xs { centred };
        // Each rect offers the places just right and just left of it. For a rect from x = 100 to
        // 150, a gap of 5 and a width of 60, these are 155 and 35.
        for (const QRectF &rect : keepClear) {
            xs.push_back(rect.right() + gap);
            xs.push_back(rect.left() - gap - width);
        }
        xs.push_back(lowestX);
        xs.push_back(highestX);
        for (qreal &x : xs)
            x = clamped(x, lowestX, highestX);
        // Tried from the least slide to the greatest, measured from the unclamped centre.
        std::stable_sort(xs.begin(), xs.end(),
            [&](qreal a, qreal b) { return std::abs(a - centred) < std::abs(b - centred); });
        for (qreal x : xs) {
            // A place that no longer overlaps the control's horizontal span is dropped, so the row
            // can come back empty.
            if (x < anchor.right() && x + width > anchor.left())
                places.emplace_back(x, y);
        }
        return places;
    };
    const qreal middle = clamped(anchor.center().y() - height / 2, lowestY, highestY);
    std::vector<QPointF> candidates;
    if (anchor.bottom() + gap + height <= bounds.bottom()) {
        for (const QPointF &p : row(anchor.bottom() + gap))
            candidates.push_back(p);
    }
    if (anchor.left() - gap - width >= bounds.left())
        candidates.emplace_back(anchor.left() - gap - width, middle);
    if (anchor.right() + gap + width <= bounds.right())
        candidates.emplace_back(anchor.right() + gap, middle);
    if (anchor.top() - gap - height >= bounds.top()) {
        for (const QPointF &p : row(anchor.top() - gap - height))
            candidates.push_back(p);
    }
    if (candidates.empty()) {
        // No room anywhere around it: below, kept inside as far as it goes.
        return { clamped(anchor.center().x() - width / 2, lowestX, highestX),
            clamped(anchor.bottom() + gap, lowestY, highestY) };
    }
    QPointF best = candidates.front();
    qreal least = std::numeric_limits<qreal>::max();
    for (const QPointF &candidate : candidates) {
        const qreal area = covered(QRectF(candidate, size), keepClear);
        if (area <= 0)
            return candidate;
        if (area < least) {
            least = area;
            best = candidate;
        }
    }
    return best;
}

QPointF ToolTipPlacement::position(
    const QRectF &anchor, const QSizeF &size, const QRectF &bounds, const QVariantList &keepClear, qreal gap)
{
    std::vector<QRectF> rects;
    for (const QVariant &value : keepClear) {
        const QRectF rect = value.toRectF();
        // A value that holds no rect converts to an empty one. It hides nothing, but would still
        // add slide positions in place().
        if (!rect.isEmpty())
            rects.push_back(rect);
    }
    return place(anchor, size, bounds, rects, gap);
}
