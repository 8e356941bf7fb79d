#pragma once

#include <QQuickItem>
#include <QtQmlIntegration/qqmlintegration.h>

/// Lays out its visible children left to right in rows and starts a new row when the next child
/// would not fit into the layout's width, like words in a paragraph (see arrangeFlow). Children
/// keep their implicit size. The layout's implicit size is the area the flow covers; without a
/// width of its own (only an implicit one) it puts every child into one row. Items of no size at
/// all, such as a Repeater, take no place.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /// The gap between neighbours in a row and between rows.
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;

private:
    void follow(QQuickItem *child);

    qreal m_spacing = 0;
};
