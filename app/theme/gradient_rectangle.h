#pragma once

#include "theme/brelo_gradient.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A rounded rectangle filled with a linear gradient in any direction, with an optional border.
// Qt Quick's own Rectangle only draws vertical or horizontal gradients; the shared gradients
// run corner to corner.
class GradientRectangle : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(BreloGradient gradient READ gradient WRITE setGradient NOTIFY gradientChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY borderChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY borderChanged)

public:
    explicit GradientRectangle(QQuickItem* parent = nullptr);

    [[nodiscard]] BreloGradient gradient() const { return m_gradient; }
    void setGradient(const BreloGradient& gradient);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    [[nodiscard]] qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);

    void paint(QPainter* painter) override;

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

signals:
    void gradientChanged();
    void radiusChanged();
    void borderChanged();

private:
    void updateOpaque();
    void updateTextureSize();
    [[nodiscard]] bool isPlainRamp() const;

    BreloGradient m_gradient;
    qreal m_radius = 0;
    QColor m_borderColor = Qt::transparent;
    qreal m_borderWidth = 0;
};
