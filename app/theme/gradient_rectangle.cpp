#include "theme/gradient_rectangle.h"

#include <QPainter>
#include <QPainterPath>

GradientRectangle::GradientRectangle(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void GradientRectangle::setGradient(const BreloGradient& gradient) {
    if (gradient == m_gradient) {
        return;
    }
    m_gradient = gradient;
    updateOpaque();
    update();
    emit gradientChanged();
}

void GradientRectangle::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius)) {
        return;
    }
    m_radius = radius;
    updateOpaque();
    update();
    emit radiusChanged();
}

void GradientRectangle::updateOpaque() {
    // Square and of opaque colours, it covers every pixel: the renderer then draws it without
    // blending, and skips whatever lies under it.
    setOpaquePainting(qFuzzyIsNull(m_radius) && m_gradient.isOpaque());
}

void GradientRectangle::setBorderColor(const QColor& color) {
    if (color == m_borderColor) {
        return;
    }
    m_borderColor = color;
    update();
    emit borderChanged();
}

void GradientRectangle::setBorderWidth(qreal width) {
    if (qFuzzyCompare(width, m_borderWidth)) {
        return;
    }
    m_borderWidth = width;
    update();
    emit borderChanged();
}

void GradientRectangle::paint(QPainter* painter) {
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);

    const QLinearGradient fill = m_gradient.over(box);
    const qreal radius = qMin(m_radius, qMin(box.width(), box.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter->fillPath(shape, fill);

    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        // The border lies inside the box, like a Rectangle's border.
        const qreal half = m_borderWidth / 2;
        const QRectF line = box.adjusted(half, half, -half, -half);
        const qreal lineRadius = qMax<qreal>(0, radius - half);
        painter->setPen(QPen(m_borderColor, m_borderWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(line, lineRadius, lineRadius);
    }
}
