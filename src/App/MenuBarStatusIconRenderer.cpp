#include "App/MenuBarStatusIconRenderer.h"

#include "App/StatusSymbols.h"

#include <QPainter>

#include <array>
#include <cmath>

namespace {

enum class ActivityPhase { recording, processing };

using Pattern = std::array<qreal, 4>;

constexpr qreal badgeSide = 7.5;
constexpr qreal badgeMargin = 0.8;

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

QColor black(qreal alpha)
{
    QColor color(Qt::black);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The badge sits in the lower-right corner of the 18-point square (y downwards here).
QRectF badgeRect(const QRectF &rect)
{
    return { rect.right() - badgeSide - badgeMargin, rect.bottom() - badgeSide - badgeMargin, badgeSide,
        badgeSide };
}

void drawBaseIcon(
    QPainter &painter, const QRectF &rect, const MenuBarStatus &status, int frame, const QImage &baseIcon)
{
    const qreal opacity = MenuBarStatusIconRenderer::baseOpacity(status, frame);
    if (!baseIcon.isNull()) {
        painter.save();
        painter.setOpacity(opacity);
        painter.drawImage(rect, baseIcon);
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(black(opacity));
    painter.drawEllipse(rect.adjusted(4, 4, -4, -4));
}

void drawBadge(QPainter &painter, const QString &systemName, const QRectF &badge, qreal fillOpacity)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(black(fillOpacity));
    painter.drawEllipse(badge);
    // The symbol is cut out of the disc and shows as transparent strokes.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    paintStatusSymbol(painter, systemName, badge.adjusted(1.2, 1.2, -1.2, -1.2));
    painter.restore();
}

void drawProcessingDot(QPainter &painter, const QRectF &badge, int frame)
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
    painter.setBrush(black(0.92));
    painter.drawEllipse(QRectF(centre.x() - 0.85, centre.y() - 0.85, 1.7, 1.7));
}

void drawActivityBadge(
    QPainter &painter, WorkflowType type, const QRectF &rect, int frame, ActivityPhase phase)
{
    const int index = frameIndex(frame);
    const bool recording = phase == ActivityPhase::recording;
    const qreal fill = fillPattern(type, phase)[index];
    const qreal ringAlpha = recording ? index * 0.04 + 0.14 : ((index + 2) % 4) * 0.03 + 0.12;
    const qreal grow = recording ? 0.8 : 0.45;
    const QRectF badge = badgeRect(rect);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(black(ringAlpha), recording ? 0.9 : 0.75));
    painter.drawEllipse(badge.adjusted(-grow, -grow, grow, grow));
    drawBadge(painter, symbolName(type), badge, fill);
    if (!recording)
        drawProcessingDot(painter, badge, frame);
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

void MenuBarStatusIconRenderer::draw(
    QPainter &painter, const QRectF &target, const MenuBarStatus &status, int frame, const QImage &baseIcon)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / iconPoints, target.height() / iconPoints);
    const QRectF rect(0, 0, iconPoints, iconPoints);

    drawBaseIcon(painter, rect, status, frame, baseIcon);
    switch (status.kind()) {
    case MenuBarStatus::Kind::idle:
        break;
    case MenuBarStatus::Kind::recording:
        drawActivityBadge(painter, *status.workflowType(), rect, frame, ActivityPhase::recording);
        break;
    case MenuBarStatus::Kind::processing:
        drawActivityBadge(painter, *status.workflowType(), rect, frame, ActivityPhase::processing);
        break;
    case MenuBarStatus::Kind::success:
        drawBadge(painter, QStringLiteral("checkmark"), badgeRect(rect), 1.0);
        break;
    case MenuBarStatus::Kind::error:
        drawBadge(painter, QStringLiteral("exclamationmark"), badgeRect(rect), 1.0);
        break;
    }
    painter.restore();
}

QImage MenuBarStatusIconRenderer::makeImage(const MenuBarStatus &status, int frame, QSize pixelSize,
    qreal scale, const QColor &glyph, const QImage &baseIcon)
{
    const QSize devicePixels(std::max(1, int(std::lround(pixelSize.width() * scale))),
        std::max(1, int(std::lround(pixelSize.height() * scale))));
    QImage image(devicePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(devicePixels)), status, frame, baseIcon);
    // Only the alpha counts, as for a template image: every pixel takes the glyph colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QColor opaque = glyph;
    opaque.setAlpha(255);
    painter.fillRect(image.rect(), opaque);
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}
