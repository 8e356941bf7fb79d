#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

/// The small symbols of the tray icon's badge, drawn as plain shapes: "mic.fill",
/// "lock.shield.fill", "text.alignleft", "flame.fill", "face.smiling", "list.bullet.rectangle",
/// "globe", "checkmark" and "exclamationmark". Fills the symbol `name` into `box` with the
/// painter's current composition mode in `color`; returns false, drawing nothing, for an unknown
/// name.
bool paintStatusSymbol(
    QPainter &painter, const QString &name, const QRectF &box, const QColor &color = Qt::black);
