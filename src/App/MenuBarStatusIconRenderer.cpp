#include "App/MenuBarStatusIconRenderer.h"

#include "App/StatusSymbols.h"

#include <QPainter>

#include <array>
#include <cmath>

namespace {

enum class ActivityPhase { recording, processing };

using Pattern = std::array<qreal, 4>;

constexpr qreal badgeSide = 7.5;
// Far enough from the edge that the recording ring around the badge stays inside the square.
constexpr qreal badgeMargin = 1.3;

int frameIndex(int frame)
{
    return ((frame % 4) + 4) % 4;
}

QString symbolName(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("mic.fill");
    case WorkflowType::localTranscription:
        return QStringLiteral("lock.shield.fill");
    case WorkflowType::textImprover:
        return QStringLiteral("text.alignleft");
    case WorkflowType::dampfAblassen:
        return QStringLiteral("flame.fill");
    case WorkflowType::emojiText:
        return QStringLiteral("face.smiling");
    case WorkflowType::summarize:
        return QStringLiteral("list.bullet.rectangle");
    case WorkflowType::translate:
        return QStringLiteral("globe");
    }
    return {};
}

// Each workflow pulses its badge in its own rhythm, so that two workflows are told apart even at
// the icon's size.
Pattern fillPattern(WorkflowType type, ActivityPhase phase)
{
    const bool recording = phase == ActivityPhase::recording;
    switch (type) {
    case WorkflowType::transcription:
    case WorkflowType::localTranscription:
        return recording ? Pattern { 0.74, 1.0, 0.82, 0.92 } : Pattern { 0.58, 0.72, 0.9, 0.72 };
    case WorkflowType::textImprover:
        return recording ? Pattern { 0.66, 0.84, 1.0, 0.8 } : Pattern { 0.48, 0.68, 0.92, 0.84 };
    case WorkflowType::dampfAblassen:
        return recording ? Pattern { 1.0, 0.76, 0.94, 0.68 } : Pattern { 0.84, 0.62, 0.9, 0.56 };
    case WorkflowType::emojiText:
        return recording ? Pattern { 0.8, 0.92, 0.7, 1.0 } : Pattern { 0.54, 0.76, 0.88, 0.68 };
    case WorkflowType::summarize:
        return recording ? Pattern { 0.7, 0.88, 1.0, 0.84 } : Pattern { 0.52, 0.72, 0.94, 0.78 };
    case WorkflowType::translate:
        return recording ? Pattern { 0.76, 0.94, 0.82, 1.0 } : Pattern { 0.6, 0.8, 0.92, 0.74 };
    }
    return { 1.0, 1.0, 1.0, 1.0 };
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// The badge sits in the lower-right corner of the 18-point square (y downwards here).
QRectF badgeRect(const QRectF &rect)
{
    return { rect.right() - badgeSide - badgeMargin, rect.bottom() - badgeSide - badgeMargin, badgeSide,
        badgeSide };
}

constexpr qreal discInset = 1.0;
// The clear ring between the badge and the disc.
constexpr qreal badgeGap = 1.1;

QColor outlineColor(MenuBarStatusIconRenderer::PanelTone panel)
{
    switch (panel) {
    case MenuBarStatusIconRenderer::PanelTone::light:
        return QColor(0, 0, 0, 70);
    case MenuBarStatusIconRenderer::PanelTone::dark:
    case MenuBarStatusIconRenderer::PanelTone::unknown:
        // Light on a dark panel; on a light one it disappears and the blue disc stands by itself.
        break;
    }
    return QColor(255, 255, 255, 200);
}

// A bar's sides on whole device pixels (at least one wide): at a tray's 22 pixels the wave stays
// crisp instead of smeared across two pixel columns.
QRectF snappedToPixels(const QPainter &painter, const QRectF &rect)
{
    const QTransform toDevice = painter.transform();
    const QRectF device = toDevice.mapRect(rect);
    const qreal left = std::round(device.left());
    const qreal right = std::max(left + 1, std::round(device.right()));
    const QRectF snapped(QPointF(left, device.top()), QPointF(right, device.bottom()));
    return toDevice.inverted().mapRect(snapped);
}

// The mark: the brand's blue disc with a short sound wave across it, as BrandLogo.qml draws it.
void drawMark(
    QPainter &painter, const QRectF &rect, qreal opacity, MenuBarStatusIconRenderer::PanelTone panel)
{
    const QRectF disc = rect.adjusted(discInset, discInset, -discInset, -discInset);
    painter.save();
    painter.setOpacity(opacity);
    QLinearGradient blue(disc.topLeft(), disc.bottomLeft());
    blue.setColorAt(0.0, QColor(0x3b, 0x8c, 0xff));
    blue.setColorAt(1.0, QColor(0x5b, 0x4f, 0xd9));
    painter.setPen(QPen(outlineColor(panel), 1.0));
    painter.setBrush(blue);
    painter.drawEllipse(disc);

    const qreal side = disc.width();
    const qreal barWidth = side * 0.1;
    const qreal gap = side * 0.07;
    const std::array<qreal, 4> heights { 0.26, 0.5, 0.36, 0.22 };
    qreal x = disc.center().x() - (4 * barWidth + 3 * gap) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const qreal height : heights) {
        const qreal h = side * height;
        const QRectF bar = snappedToPixels(painter, QRectF(x, disc.center().y() - h / 2, barWidth, h));
        painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
        x += barWidth + gap;
    }
    painter.restore();
}

// Clears the ring around the badge, so that the badge stands apart from the disc on any panel.
void cutBadgeGap(QPainter &painter, const QRectF &badge)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(badge.adjusted(-badgeGap, -badgeGap, badgeGap, badgeGap));
    painter.restore();
}

void drawBadge(
    QPainter &painter, const QString &systemName, const QRectF &badge, const QColor &color, qreal fillOpacity)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color, fillOpacity));
    painter.drawEllipse(badge);
    paintStatusSymbol(painter, systemName, badge.adjusted(1.2, 1.2, -1.2, -1.2), Qt::white);
}

void drawProcessingDot(QPainter &painter, const QRectF &badge, int frame, const QColor &color)
{
    // Top, right, bottom, left: the dot travels clockwise around the badge.
    const std::array<QPointF, 4> centres {
        QPointF(badge.center().x(), badge.top() - 0.35),
        QPointF(badge.right() + 0.35, badge.center().y()),
        QPointF(badge.center().x(), badge.bottom() + 0.35),
        QPointF(badge.left() - 0.35, badge.center().y()),
    };
    const QPointF centre = centres[frameIndex(frame)];
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color, 0.92));
    painter.drawEllipse(QRectF(centre.x() - 0.85, centre.y() - 0.85, 1.7, 1.7));
}

void drawActivityBadge(QPainter &painter, WorkflowType type, const QRectF &rect, int frame,
    ActivityPhase phase, const QColor &color)
{
    const int index = frameIndex(frame);
    const bool recording = phase == ActivityPhase::recording;
    // Each workflow's pulse, kept strong enough that the white symbol reads on a light panel.
    const qreal fill = 0.55 + 0.45 * fillPattern(type, phase)[index];
    const qreal ringAlpha = recording ? index * 0.04 + 0.14 : ((index + 2) % 4) * 0.03 + 0.12;
    const qreal grow = recording ? 0.8 : 0.45;
    const QRectF badge = badgeRect(rect);

    // The ring pulses in the clear gap, in the badge's colour: stronger than a shade of black
    // would need to be, as it stands on the panel.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(color, std::min(1.0, ringAlpha * 3)), recording ? 0.9 : 0.75));
    painter.drawEllipse(badge.adjusted(-grow, -grow, grow, grow));
    drawBadge(painter, symbolName(type), badge, color, fill);
    if (!recording)
        drawProcessingDot(painter, badge, frame, color);
}

} // namespace

qreal MenuBarStatusIconRenderer::baseOpacity(const MenuBarStatus &status, int frame)
{
    const int index = frameIndex(frame);
    switch (status.kind()) {
    case MenuBarStatus::Kind::recording:
        return Pattern { 1.0, 0.7, 0.5, 0.7 }[index];
    case MenuBarStatus::Kind::processing:
        return Pattern { 0.85, 0.65, 0.5, 0.65 }[index];
    case MenuBarStatus::Kind::success:
    case MenuBarStatus::Kind::error:
    case MenuBarStatus::Kind::idle:
        return 1.0;
    }
    return 1.0;
}

QColor MenuBarStatusIconRenderer::badgeColor(const MenuBarStatus &status)
{
    // The recording overlay's red and teal; the pages' green and orange.
    switch (status.kind()) {
    case MenuBarStatus::Kind::recording:
        return QColor::fromRgbF(0.95f, 0.3f, 0.3f);
    case MenuBarStatus::Kind::processing:
        return QColor(0x14, 0xb0, 0xa6);
    case MenuBarStatus::Kind::success:
        return QColor(0x28, 0xb4, 0x4f);
    case MenuBarStatus::Kind::error:
        return QColor(0xf0, 0x8c, 0x00);
    case MenuBarStatus::Kind::idle:
        break;
    }
    return {};
}

void MenuBarStatusIconRenderer::draw(
    QPainter &painter, const QRectF &target, const MenuBarStatus &status, int frame, PanelTone panel)
{
    // Square in a slot of any shape: a tray that gives 22 x 30 gets a round mark, not an oval.
    const qreal side = std::min(target.width(), target.height());
    const QRectF square(target.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    painter.scale(side / iconPoints, side / iconPoints);
    const QRectF rect(0, 0, iconPoints, iconPoints);

    drawMark(painter, rect, baseOpacity(status, frame), panel);
    const QColor badge = badgeColor(status);
    if (badge.isValid())
        cutBadgeGap(painter, badgeRect(rect));
    switch (status.kind()) {
    case MenuBarStatus::Kind::idle:
        break;
    case MenuBarStatus::Kind::recording:
        drawActivityBadge(painter, *status.workflowType(), rect, frame, ActivityPhase::recording, badge);
        break;
    case MenuBarStatus::Kind::processing:
        drawActivityBadge(painter, *status.workflowType(), rect, frame, ActivityPhase::processing, badge);
        break;
    case MenuBarStatus::Kind::success:
        drawBadge(painter, QStringLiteral("checkmark"), badgeRect(rect), badge, 1.0);
        break;
    case MenuBarStatus::Kind::error:
        drawBadge(painter, QStringLiteral("exclamationmark"), badgeRect(rect), badge, 1.0);
        break;
    }
    painter.restore();
}

QImage MenuBarStatusIconRenderer::makeImage(
    const MenuBarStatus &status, int frame, QSize pixelSize, qreal scale, PanelTone panel)
{
    const QSize devicePixels(std::max(1, int(std::lround(pixelSize.width() * scale))),
        std::max(1, int(std::lround(pixelSize.height() * scale))));
    QImage image(devicePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(devicePixels)), status, frame, panel);
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}
