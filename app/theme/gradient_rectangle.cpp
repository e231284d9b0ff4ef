#include "theme/gradient_rectangle.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {
// How much smaller than the item a plain ramp's picture is painted.
constexpr qreal kRampShrink = 8;
} // namespace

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
    updateTextureSize();
    update();
    emit radiusChanged();
}

void GradientRectangle::updateOpaque() {
    // Square and of opaque colours, it covers every pixel: the renderer then draws it without
    // blending, and skips whatever lies under it.
    setOpaquePainting(qFuzzyIsNull(m_radius) && m_gradient.isOpaque());
}

bool GradientRectangle::isPlainRamp() const {
    return qFuzzyIsNull(m_radius) && (m_borderWidth <= 0 || m_borderColor.alpha() == 0);
}

void GradientRectangle::updateTextureSize() {
    // A square ramp without a border has no edge or detail finer than its stops: painted small
    // and stretched by the texture's linear filtering it looks the same, and a window-sized
    // background then holds a few kilobytes instead of two full-window pictures (the painted
    // one and its texture).
    if (!isPlainRamp()) {
        setTextureSize(QSize());
        return;
    }
    setTextureSize(QSize(qMax(2, int(std::ceil(width() / kRampShrink))),
                         qMax(2, int(std::ceil(height() / kRampShrink)))));
}

void GradientRectangle::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        updateTextureSize();
    }
}

void GradientRectangle::setBorderColor(const QColor& color) {
    if (color == m_borderColor) {
        return;
    }
    m_borderColor = color;
    updateTextureSize();
    update();
    emit borderChanged();
}

void GradientRectangle::setBorderWidth(qreal width) {
    if (qFuzzyCompare(width, m_borderWidth)) {
        return;
    }
    m_borderWidth = width;
    updateTextureSize();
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
