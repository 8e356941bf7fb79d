#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <span>

/// Where a tooltip stands so that it hides nothing the user reads next to its control.
class ToolTipPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// The top left corner of a tooltip of `size` for the control at `anchor`, inside `bounds`,
    /// all in one coordinate system. It goes below the control, centred on it where that covers
    /// none of `keepClear`, else slid sideways (still beside the control) until it covers none;
    /// then to the left of the control, to its right, above it. Where every place covers
    /// something, the one that covers least. `gap` lies between the control and the tooltip.
    static QPointF place(
        const QRectF &anchor, const QSizeF &size, const QRectF &bounds, std::span<const QRectF> keepClear, qreal gap);

    /// The same for QML: `keepClear` holds rects.
    Q_INVOKABLE static QPointF position(
        const QRectF &anchor, const QSizeF &size, const QRectF &bounds, const QVariantList &keepClear, qreal gap);
};
