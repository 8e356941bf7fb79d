#pragma once

#include "App/MenuBarStatus.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

/// Draws the tray icon: Dictane's mark (a blue disc with a sound wave, as the popover's header
/// shows it) of one status at one animation frame, on an 18-point square. Recording, processing,
/// success and error add a coloured badge in the lower-right corner, set off from the disc by a
/// clear gap. The disc reads on light and dark panels alike; its thin outline contrasts with the
/// panel where the panel's tone is known, and is light otherwise.
class MenuBarStatusIconRenderer {
public:
    /// The icon's side in points.
    static constexpr qreal iconPoints = 18.0;

    /// How light the panel behind the icon is, where the tray tells.
    enum class PanelTone { unknown, light, dark };

    /// The icon at `pixelSize` device-independent pixels and the screen's `scale`. The mark stays
    /// square and centred in a slot of any shape.
    static QImage makeImage(const MenuBarStatus &status, int frame, QSize pixelSize, qreal scale,
        PanelTone panel = PanelTone::unknown);

    /// Draws the icon into the largest square centred in `target` of an ARGB painter.
    static void draw(QPainter &painter, const QRectF &target, const MenuBarStatus &status, int frame,
        PanelTone panel = PanelTone::unknown);

    /// Opacity of the mark at `frame` (the frame counts modulo 4): it pulses while recording and
    /// processing.
    static qreal baseOpacity(const MenuBarStatus &status, int frame);
    /// The badge's colour for a status; invalid for idle, which has no badge.
    static QColor badgeColor(const MenuBarStatus &status);
};
