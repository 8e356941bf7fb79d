#pragma once

#include "App/MenuBarStatus.h"
#include "App/MenuBarStatusIconRenderer.h"

#include <QIconEngine>

/// An icon of one status and frame that draws itself at whatever size and scale the tray asks
/// for, so that it stays sharp on every panel.
class StatusIconEngine final : public QIconEngine {
public:
    StatusIconEngine(const MenuBarStatus &status, int frame, MenuBarStatusIconRenderer::PanelTone panel);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;

private:
    MenuBarStatus m_status;
    int m_frame;
    MenuBarStatusIconRenderer::PanelTone m_panel;
};
