#pragma once

#include "App/MenuBarStatus.h"

#include <QColor>
#include <QIconEngine>
#include <QImage>

/// An icon of one status and frame that draws itself at whatever size and scale the tray asks
/// for, so that it stays sharp on every panel.
class StatusIconEngine final : public QIconEngine {
public:
    StatusIconEngine(
        const MenuBarStatus &status, int frame, const QColor &glyph, const QImage &baseIcon = {});

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;

private:
    MenuBarStatus m_status;
    int m_frame;
    QColor m_glyph;
    QImage m_baseIcon;
};
