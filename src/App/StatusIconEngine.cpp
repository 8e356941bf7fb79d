#include "App/StatusIconEngine.h"

#include "App/MenuBarStatusIconRenderer.h"

#include <QPainter>
#include <QPixmap>

StatusIconEngine::StatusIconEngine(
    const MenuBarStatus &status, int frame, MenuBarStatusIconRenderer::PanelTone panel)
    : m_status(status)
    , m_frame(frame)
    , m_panel(panel)
{ }

void StatusIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
}

QPixmap StatusIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap StatusIconEngine::scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale)
{
    if (size.isEmpty())
        return {};
    return QPixmap::fromImage(MenuBarStatusIconRenderer::makeImage(m_status, m_frame, size, scale, m_panel));
}

QList<QSize> StatusIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    // Trays that take pictures instead of painting ask for the sizes on offer.
    return { { 16, 16 }, { 22, 22 }, { 24, 24 }, { 32, 32 }, { 48, 48 }, { 64, 64 } };
}

QIconEngine *StatusIconEngine::clone() const
{
    return new StatusIconEngine(*this);
}
