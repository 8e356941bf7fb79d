#pragma once

#include "App/MenuBarStatus.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

/// Draws the tray icon: an 18 x 18 point picture of the status at one animation frame. The
/// picture is drawn in one colour only (the glyph colour, chosen from the palette), its shape
/// carried by the alpha channel, like a template image that the panel tints.
class MenuBarStatusIconRenderer {
public:
    /// The icon's side in points.
    static constexpr qreal iconPoints = 18.0;

    /// The icon at `pixelSize` device-independent pixels and the screen's `scale`, drawn in
    /// `glyph`. `baseIcon` is the artwork of the resting icon; when it is null a disc stands in.
    static QImage makeImage(const MenuBarStatus &status, int frame, QSize pixelSize, qreal scale,
        const QColor &glyph, const QImage &baseIcon = {});

    /// Draws the icon in black into `target` of an ARGB painter, the 18 points spread over the
    /// whole rectangle.
    static void draw(QPainter &painter, const QRectF &target, const MenuBarStatus &status, int frame,
        const QImage &baseIcon = {});

    /// Opacity of the base icon at `frame` (the frame counts modulo 4).
    static qreal baseOpacity(const MenuBarStatus &status, int frame);
};
