#include "theme/vector_icon.h"

#include "utils/log.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

VectorIcon::VectorIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

VectorIcon::~VectorIcon() = default;

void VectorIcon::setName(const QString& name) {
    if (name == m_name) {
        return;
    }
    m_name = name;
    m_renderer.reset();
    if (!name.isEmpty()) {
        auto renderer =
            std::make_unique<QSvgRenderer>(QStringLiteral(":/Brelo/icons/%1.svg").arg(name));
        if (renderer->isValid()) {
            m_renderer = std::move(renderer);
        } else {
            qCWarning(brelo::lcUi).noquote() << "VectorIcon: no icon named" << name;
        }
    }
    update();
    emit nameChanged();
}

void VectorIcon::setColor(const QColor& color) {
    if (color == m_color) {
        return;
    }
    m_color = color;
    update();
    emit colorChanged();
}

bool VectorIcon::isValid() const {
    return m_renderer != nullptr;
}

void VectorIcon::paint(QPainter* painter) {
    if (!m_renderer || width() <= 0 || height() <= 0) {
        return;
    }
    const QRectF box(0, 0, width(), height());
    if (!m_color.isValid()) {
        m_renderer->render(painter, box);
        return;
    }
    // Draw the shape's coverage first, then flood it with the colour.
    const qreal scale = painter->device()->devicePixelRatioF();
    QImage layer((box.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        m_renderer->render(&layerPainter, box);
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        layerPainter.fillRect(box, m_color);
    }
    painter->drawImage(box, layer);
}
