#include "theme/glass_surface.h"

#include "theme/image_blur.h"
#include "theme/shared_textures.h"

#include <QDataStream>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGTextureMaterial>
#include <cmath>
#include <optional>

namespace {

void writeGradient(QDataStream& stream, const BreloGradient& gradient) {
    stream << gradient.start << gradient.end << qint32(gradient.stops.size());
    for (const BreloGradientStop& stop : gradient.stops) {
        stream << stop.position << stop.color.rgba();
    }
}

// The backdrop under a box of `pixels`, blurred. A blur this wide leaves no detail finer than
// a few pixels, so it is painted and blurred at a fraction of the size and then scaled up.
void paintBlurredBackdrop(QPainter& painter, const GlassLook& look, QSize pixels,
                          qreal devicePixelRatio) {
    const qreal sigma = look.blurSigma * devicePixelRatio;
    const int step = qMax(1, int(sigma / 6));
    const QSize small(pixels.width() / step + 2, pixels.height() / step + 2);
    QImage low(small,
               look.opaqueInside() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    low.fill(Qt::transparent);
    const qreal scale = devicePixelRatio / step;
    {
        QPainter onto(&low);
        onto.scale(scale, scale);
        onto.translate(-look.backdropRect.topLeft());
        // Past the backdrop's edges its gradient goes on in its end colours.
        onto.fillRect(QRectF(look.backdropRect.topLeft(), QSizeF(small) / scale),
                      look.backdrop.over(QRectF(QPointF(), look.backdropSize)));
    }
    image_blur::gaussian(low, sigma / step, image_blur::Edges::Clamped);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(), QSizeF(small) / scale), low);
    painter.restore();
}

// The four corners of `picture`, each a square of `corner` pixels, side by side in one
// picture: top left, top right above bottom left, bottom right.
QImage cornersOf(const QImage& picture, int corner) {
    QImage corners(QSize(2 * corner, 2 * corner), QImage::Format_ARGB32_Premultiplied);
    corners.fill(Qt::transparent);
    const int right = picture.width() - corner;
    const int bottom = picture.height() - corner;
    QPainter painter(&corners);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), picture, QRect(0, 0, corner, corner));
    painter.drawImage(QPoint(corner, 0), picture, QRect(right, 0, corner, corner));
    painter.drawImage(QPoint(0, corner), picture, QRect(0, bottom, corner, corner));
    painter.drawImage(QPoint(corner, corner), picture, QRect(right, bottom, corner, corner));
    return corners;
}

// Rectangles of an item each drawn from a part of one texture.
struct Piece {
    QRectF target;
    QRectF source; // normalised texture coordinates
};

QSGGeometryNode* texturedNode() {
    auto* node = new QSGGeometryNode;
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    node->setGeometry(geometry);
    // The material draws at any opacity; the opaque one, used at full opacity, draws an opaque
    // texture without blending.
    auto* material = new QSGTextureMaterial;
    material->setFiltering(QSGTexture::Linear);
    auto* opaqueMaterial = new QSGOpaqueTextureMaterial;
    opaqueMaterial->setFiltering(QSGTexture::Linear);
    node->setMaterial(material);
    node->setOpaqueMaterial(opaqueMaterial);
    node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial | QSGNode::OwnsOpaqueMaterial);
    return node;
}

void showPieces(QSGGeometryNode* node, QSGTexture* texture, const QList<Piece>& pieces) {
    auto* material = static_cast<QSGTextureMaterial*>(node->material());
    auto* opaqueMaterial = static_cast<QSGOpaqueTextureMaterial*>(node->opaqueMaterial());
    if (material->texture() != texture) {
        material->setTexture(texture);
        opaqueMaterial->setTexture(texture);
        node->markDirty(QSGNode::DirtyMaterial);
    }
    QSGGeometry* geometry = node->geometry();
    geometry->allocate(int(pieces.size()) * 6);
    QSGGeometry::TexturedPoint2D* vertex = geometry->vertexDataAsTexturedPoint2D();
    for (const Piece& piece : pieces) {
        const QRectF& t = piece.target;
        const QRectF& s = piece.source;
        const auto set = [&](qreal x, qreal y, qreal u, qreal v) {
            (vertex++)->set(float(x), float(y), float(u), float(v));
        };
        set(t.left(), t.top(), s.left(), s.top());
        set(t.right(), t.top(), s.right(), s.top());
        set(t.left(), t.bottom(), s.left(), s.bottom());
        set(t.right(), t.top(), s.right(), s.top());
        set(t.right(), t.bottom(), s.right(), s.bottom());
        set(t.left(), t.bottom(), s.left(), s.bottom());
    }
    node->markDirty(QSGNode::DirtyGeometry);
}

// The inside of the surface and its corners; keeps the textures they draw alive.
class GlassNode : public QSGNode {
public:
    GlassNode()
        : m_inside(texturedNode())
        , m_corners(texturedNode()) {
        appendChildNode(m_inside);
        appendChildNode(m_corners);
    }
    GlassNode(const GlassNode&) = delete;
    GlassNode& operator=(const GlassNode&) = delete;
    ~GlassNode() override {
        // The nodes go before the textures they draw.
        removeAllChildNodes();
        delete m_inside;
        delete m_corners;
    }

    void show(const std::shared_ptr<shared_textures::Texture>& inside,
              const QList<Piece>& insidePieces,
              const std::shared_ptr<shared_textures::Texture>& corners,
              const QList<Piece>& cornerPieces) {
        showPieces(m_inside, inside->texture.get(), insidePieces);
        if (corners) {
            showPieces(m_corners, corners->texture.get(), cornerPieces);
        } else {
            m_corners->geometry()->allocate(0);
            m_corners->markDirty(QSGNode::DirtyGeometry);
        }
        m_insideTexture = inside;
        m_cornersTexture = corners;
    }

private:
    QSGGeometryNode* m_inside;
    QSGGeometryNode* m_corners;
    std::shared_ptr<shared_textures::Texture> m_insideTexture;
    std::shared_ptr<shared_textures::Texture> m_cornersTexture;
};

} // namespace

qreal GlassLook::cornerRadius() const {
    return qMax<qreal>(0, qMin(radius, qMin(size.width(), size.height()) / 2));
}

QByteArray GlassLook::key(qreal devicePixelRatio) const {
    QByteArray key;
    QDataStream stream(&key, QIODevice::WriteOnly);
    stream << QByteArrayLiteral("glass") << devicePixelRatio << size << radius;
    writeGradient(stream, backdrop);
    stream << backdropSize << backdropRect << blurSigma;
    writeGradient(stream, glass);
    stream << borderColor.rgba() << borderWidth;
    return key;
}

QImage GlassLook::render(qreal devicePixelRatio) const {
    const QSize pixels = (size * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (pixels.isEmpty()) {
        image.setDevicePixelRatio(devicePixelRatio);
        return image;
    }
    const QRectF box(QPointF(), size);
    {
        QPainter painter(&image);
        if (!backdrop.stops.isEmpty()) {
            paintBlurredBackdrop(painter, *this, pixels, devicePixelRatio);
        }
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(box, glass.over(box));
        // Everything outside the rounded box is cleared, its edge antialiased.
        const qreal r = cornerRadius();
        QPainterPath outside;
        outside.addRect(box.adjusted(-1, -1, 1, 1));
        outside.addRoundedRect(box, r, r);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(outside, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (borderWidth > 0 && borderColor.alpha() > 0) {
            // The border lies inside the box, as a Rectangle's does.
            const qreal half = borderWidth / 2;
            const qreal lineRadius = qMax<qreal>(0, r - half);
            painter.setPen(QPen(borderColor, borderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(half, half, -half, -half), lineRadius, lineRadius);
        }
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

GlassSurface::GlassSurface(QQuickItem* parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

template <typename T> void GlassSurface::change(T& field, const T& value) {
    if (field == value) {
        return;
    }
    field = value;
    update();
    emit lookChanged();
}

void GlassSurface::setBackdrop(GradientRectangle* backdrop) {
    if (backdrop == m_backdrop) {
        return;
    }
    for (const auto& connection : {m_backdropGradient, m_backdropWidth, m_backdropHeight}) {
        disconnect(connection);
    }
    m_backdrop = backdrop;
    if (backdrop) {
        m_backdropGradient =
            connect(backdrop, &GradientRectangle::gradientChanged, this, &QQuickItem::update);
        m_backdropWidth = connect(backdrop, &QQuickItem::widthChanged, this, &QQuickItem::update);
        m_backdropHeight = connect(backdrop, &QQuickItem::heightChanged, this, &QQuickItem::update);
    }
    update();
    emit backdropChanged();
}

void GlassSurface::setBackdropRect(const QRectF& rect) {
    change(m_look.backdropRect, rect);
}

void GlassSurface::setBlurSigma(qreal sigma) {
    change(m_look.blurSigma, sigma);
}

void GlassSurface::setGradient(const BreloGradient& gradient) {
    change(m_look.glass, gradient);
}

void GlassSurface::setRadius(qreal radius) {
    change(m_look.radius, radius);
}

void GlassSurface::setBorderColor(const QColor& color) {
    change(m_look.borderColor, color);
}

void GlassSurface::setBorderWidth(qreal width) {
    change(m_look.borderWidth, width);
}

GlassLook GlassSurface::look() const {
    GlassLook look = m_look;
    // Sizes a fraction of a pixel apart share one picture.
    look.size = QSizeF(std::max(1.0, std::round(width())), std::max(1.0, std::round(height())));
    if (m_backdrop) {
        look.backdrop = m_backdrop->gradient();
        look.backdropSize = m_backdrop->size();
    } else {
        look.backdrop = {};
    }
    return look;
}

void GlassSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* GlassSurface::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<GlassNode*>(oldNode);
    if (width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    const qreal dpr = window()->effectiveDevicePixelRatio();
    const GlassLook look = this->look();
    const QByteArray key = look.key(dpr);
    // Both textures come from one rendering, made only when one of them is missing.
    std::optional<QImage> picture;
    const auto rendered = [&]() -> const QImage& {
        if (!picture) {
            picture = look.render(dpr);
        }
        return *picture;
    };
    const bool opaque = look.opaqueInside();
    const auto inside = shared_textures::obtain(window(), key + "inside", [&] {
        const QImage& image = rendered();
        return shared_textures::Picture{
            opaque ? image.convertToFormat(QImage::Format_RGB32) : image, {}, opaque};
    });

    // The picture's pixels: its corners are squares of `corner` pixels.
    const QSize pixels = inside->texture->textureSize();
    const int corner =
        qMin(int(std::ceil(look.cornerRadius() * dpr)), qMin(pixels.width(), pixels.height()) / 2);
    std::shared_ptr<shared_textures::Texture> corners;
    if (corner > 0) {
        corners = shared_textures::obtain(window(), key + "corners", [&] {
            return shared_textures::Picture{cornersOf(rendered(), corner), {}, false};
        });
    }

    // From the picture's pixels to this item's coordinates (the item may be a fraction of a
    // pixel off the picture's size).
    const qreal sx = width() / pixels.width();
    const qreal sy = height() / pixels.height();
    const auto target = [&](int x, int y, int w, int h) {
        return QRectF(x * sx, y * sy, w * sx, h * sy);
    };
    const auto source = [&](int x, int y, int w, int h) {
        return QRectF(qreal(x) / pixels.width(), qreal(y) / pixels.height(),
                      qreal(w) / pixels.width(), qreal(h) / pixels.height());
    };
    const int w = pixels.width();
    const int h = pixels.height();
    QList<Piece> insidePieces;
    const auto addInside = [&](int x, int y, int pw, int ph) {
        if (pw > 0 && ph > 0) {
            insidePieces.append({target(x, y, pw, ph), source(x, y, pw, ph)});
        }
    };
    addInside(corner, 0, w - 2 * corner, corner);
    addInside(0, corner, w, h - 2 * corner);
    addInside(corner, h - corner, w - 2 * corner, corner);
    QList<Piece> cornerPieces;
    if (corner > 0) {
        const QRectF tile(0, 0, 0.5, 0.5);
        cornerPieces = {
            {target(0, 0, corner, corner), tile},
            {target(w - corner, 0, corner, corner), tile.translated(0.5, 0)},
            {target(0, h - corner, corner, corner), tile.translated(0, 0.5)},
            {target(w - corner, h - corner, corner, corner), tile.translated(0.5, 0.5)}};
    }

    if (!node) {
        node = new GlassNode;
    }
    node->show(inside, insidePieces, corners, cornerPieces);
    return node;
}
