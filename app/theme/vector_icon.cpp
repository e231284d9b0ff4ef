/*
 * Draws one SVG icon from the resources through the shared texture cache. setName checks only
 * whether the file exists, and name, colour and size changes ask for a repaint. updatePaintNode
 * builds a key from the name, colour, rounded size and device pixel ratio and obtains a texture
 * for it. render rasterizes and tints the icon only when no item of the window draws that key yet.
 */
#include "theme/vector_icon.h"

#include "theme/shared_textures.h"
#include "utils/log.h"

#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <cmath>

namespace {

QString pathOf(const QString& name) {
    return QStringLiteral(":/Brelo/icons/%1.svg").arg(name);
}

} // namespace

VectorIcon::VectorIcon(QQuickItem* parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents);
    setImplicitSize(24, 24);
}

VectorIcon::~VectorIcon() = default;

void VectorIcon::setName(const QString& name) {
    if (name == m_name) {
        return;
    }
    m_name = name;
    // Parsed only when a picture of it is first needed.
    m_valid = !name.isEmpty() && QFile::exists(pathOf(name));
    if (!name.isEmpty() && !m_valid) {
        qCWarning(brelo::lcUi).noquote() << "VectorIcon: no icon named" << name;
    }
    // Also asks for a repaint when the name is invalid, so that updatePaintNode drops the old
    // node.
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

QImage VectorIcon::render(const QString& name, const QColor& color, QSizeF size,
                          qreal devicePixelRatio) {
    QSvgRenderer renderer(pathOf(name));
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    // A 24×24 icon at a device pixel ratio of 1.5 becomes 36×36 pixels.
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage's pixels are not initialized, so it is cleared before the SVG is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(), size);
    renderer.render(&painter, box);
    if (color.isValid()) {
        // The shape's coverage flooded with the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(box, color);
    }
    return image;
}

void VectorIcon::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* VectorIcon::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<shared_textures::Node*>(oldNode);
    // Returning null with the old node deleted leaves the item with no content.
    if (!m_valid || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    const qreal dpr = window()->effectiveDevicePixelRatio();
    // Whole logical pixels, at least 1, so items differing by a fraction share a texture: a width
    // of 23.6 gives 24 and a scale of about 0.983.
    const QSizeF size(std::max(1.0, std::round(width())), std::max(1.0, std::round(height())));
    QByteArray key;
    {
        QDataStream stream(&key, QIODevice::WriteOnly);
        // Validity is written beside rgba so that an icon without a colour never shares a key with
        // a coloured one.
        stream << QByteArrayLiteral("icon") << m_name << m_color.isValid() << m_color.rgba() << size
               << dpr;
    }
    // The lambda runs inside obtain and only on a miss, so capturing locals by reference is
    // enough.
    const auto texture = shared_textures::obtain(window(), key, [&] {
        // A zero itemOrigin: the picture's top left corner is the item's.
        return shared_textures::Picture{render(m_name, m_color, size, dpr), QPointF()};
    });
    if (!node) {
        node = new shared_textures::Node(window());
    }
    node->show(texture, QSizeF(width() / size.width(), height() / size.height()));
    return node;
}
