#include "App/StatusSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <functional>
#include <map>

namespace {

// Symbols are drawn in a unit square (y downwards) that the painter maps onto the box. Each
// piece is filled on its own: cutting the same spot out twice leaves it cut out, so overlapping
// pieces need no path union.
class SymbolPen {
public:
    SymbolPen(QPainter &painter, const QColor &color)
        : m_painter(painter)
        , m_color(color)
    { }

    void fill(const QPainterPath &path) { m_painter.fillPath(path, m_color); }
    void stroke(const QPainterPath &path, qreal width)
    {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        fill(stroker.createStroke(path));
    }
    void line(QPointF from, QPointF to, qreal width)
    {
        QPainterPath path(from);
        path.lineTo(to);
        stroke(path, width);
    }
    void dot(QPointF centre, qreal radius)
    {
        QPainterPath path;
        path.addEllipse(centre, radius, radius);
        fill(path);
    }
    void ring(const QRectF &rect, qreal width)
    {
        QPainterPath path;
        path.addEllipse(rect);
        stroke(path, width);
    }

private:
    QPainter &m_painter;
    QColor m_color;
};

void mic(SymbolPen &pen)
{
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0.33, 0.0, 0.34, 0.6), 0.17, 0.17);
    pen.fill(capsule);
    QPainterPath stand(QPointF(0.16, 0.4));
    stand.arcTo(QRectF(0.16, 0.1, 0.68, 0.62), 180, 180);
    pen.stroke(stand, 0.13);
    pen.line({ 0.5, 0.74 }, { 0.5, 0.94 }, 0.13);
    pen.line({ 0.3, 0.95 }, { 0.7, 0.95 }, 0.1);
}

void lockShield(SymbolPen &pen)
{
    QPainterPath shield(QPointF(0.5, 0.0));
    shield.lineTo(0.92, 0.15);
    shield.lineTo(0.9, 0.5);
    shield.cubicTo(0.86, 0.76, 0.66, 0.9, 0.5, 1.0);
    shield.cubicTo(0.34, 0.9, 0.14, 0.76, 0.1, 0.5);
    shield.lineTo(0.08, 0.15);
    shield.closeSubpath();
    pen.fill(shield);
}

void textAlignLeft(SymbolPen &pen)
{
    const qreal ends[] = { 0.95, 0.65, 0.95, 0.55 };
    for (int i = 0; i < 4; ++i) {
        const qreal y = 0.12 + i * 0.25;
        pen.line({ 0.07, y }, { ends[i], y }, 0.14);
    }
}

void flame(SymbolPen &pen)
{
    QPainterPath path(QPointF(0.5, 0.0));
    path.cubicTo(0.56, 0.3, 0.88, 0.4, 0.86, 0.68);
    path.cubicTo(0.84, 0.9, 0.66, 1.0, 0.5, 1.0);
    path.cubicTo(0.3, 1.0, 0.14, 0.88, 0.14, 0.66);
    path.cubicTo(0.14, 0.46, 0.32, 0.4, 0.36, 0.2);
    path.cubicTo(0.44, 0.28, 0.5, 0.3, 0.5, 0.0);
    path.closeSubpath();
    pen.fill(path);
}

void faceSmiling(SymbolPen &pen)
{
    pen.ring(QRectF(0.07, 0.07, 0.86, 0.86), 0.12);
    pen.dot({ 0.36, 0.4 }, 0.08);
    pen.dot({ 0.64, 0.4 }, 0.08);
    QPainterPath smile;
    smile.arcMoveTo(QRectF(0.28, 0.32, 0.44, 0.4), 200);
    smile.arcTo(QRectF(0.28, 0.32, 0.44, 0.4), 200, 140);
    pen.stroke(smile, 0.1);
}

void listBulletRectangle(SymbolPen &pen)
{
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0.04, 0.12, 0.92, 0.76), 0.14, 0.14);
    pen.stroke(frame, 0.1);
    for (qreal y : { 0.37, 0.63 }) {
        pen.dot({ 0.27, y }, 0.06);
        pen.line({ 0.42, y }, { 0.76, y }, 0.1);
    }
}

void globe(SymbolPen &pen)
{
    pen.ring(QRectF(0.05, 0.05, 0.9, 0.9), 0.1);
    pen.ring(QRectF(0.3, 0.05, 0.4, 0.9), 0.09);
    pen.line({ 0.05, 0.5 }, { 0.95, 0.5 }, 0.09);
}

void checkmark(SymbolPen &pen)
{
    QPainterPath path(QPointF(0.12, 0.52));
    path.lineTo(0.4, 0.8);
    path.lineTo(0.88, 0.2);
    pen.stroke(path, 0.18);
}

void exclamationmark(SymbolPen &pen)
{
    pen.line({ 0.5, 0.1 }, { 0.5, 0.6 }, 0.2);
    pen.dot({ 0.5, 0.88 }, 0.11);
}

const std::map<QString, std::function<void(SymbolPen &)>> &symbols()
{
    static const std::map<QString, std::function<void(SymbolPen &)>> table {
        { QStringLiteral("mic.fill"), mic },
        { QStringLiteral("lock.shield.fill"), lockShield },
        { QStringLiteral("text.alignleft"), textAlignLeft },
        { QStringLiteral("flame.fill"), flame },
        { QStringLiteral("face.smiling"), faceSmiling },
        { QStringLiteral("list.bullet.rectangle"), listBulletRectangle },
        { QStringLiteral("globe"), globe },
        { QStringLiteral("checkmark"), checkmark },
        { QStringLiteral("exclamationmark"), exclamationmark },
    };
    return table;
}

} // namespace

bool paintStatusSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &color)
{
    const auto found = symbols().find(name);
    if (found == symbols().end())
        return false;
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width(), box.height());
    SymbolPen pen(painter, color);
    found->second(pen);
    painter.restore();
    return true;
}
