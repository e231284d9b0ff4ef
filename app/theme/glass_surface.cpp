/*
 * Paints a frosted-glass pane on the CPU and hands it to the scene graph as shared textures.
 * GlassSurface gathers its properties and the backdrop's gradient and size into a GlassLook, and
 * updatePaintNode turns that look into a byte key. GlassLook::render paints the picture for a key:
 * the backdrop blurred at reduced size, the glass gradient, the corner cut and the border. The
 * picture is split into an inside texture of three strips and a separate four-corner texture,
 * drawn as pieces under one two-child node. Every setter and every backdrop change ends in
 * update(), which schedules this again.
 */
#include "theme/glass_surface.h"

#include "theme/image_blur.h"
#include "theme/shared_textures.h"

#include <QDataStream>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGTexture>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Writes the end points, the stop count and each stop as position and packed RGBA; the count keeps
// stop lists of different lengths from running together in the key.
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
    // The downscale step is a third of the sigma in device pixels, at least 1; for example, sigma
    // 20 at ratio 2 gives 40 device pixels and a step of 13.
    const qreal sigma = look.blurSigma * devicePixelRatio;
    const int step = qMax(1, int(sigma / 3));
    // The two extra pixels make small × step cover the whole picture; for example, 300×200 at step
    // 13 gives 25×17, and 25 × 13 = 325 ≥ 300.
    const QSize small(pixels.width() / step + 2, pixels.height() / step + 2);
    QImage low(small,
               look.opaqueInside() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    low.fill(Qt::transparent);
    // Maps logical backdrop coordinates into the small picture: logical to device pixels, then
    // divided by the step.
    const qreal scale = devicePixelRatio / step;
    {
        QPainter onto(&low);
        onto.scale(scale, scale);
        // Shifting by the surface's place on the backdrop puts that part of the backdrop at the
        // small picture's origin.
        onto.translate(-look.backdropRect.topLeft());
        // Past the backdrop's edges its gradient goes on in its end colours.
        onto.fillRect(QRectF(look.backdropRect.topLeft(), QSizeF(small) / scale),
                      look.backdrop.over(QRectF(QPointF(), look.backdropSize)));
    }
    // Sigma is divided by the step because each small pixel spans `step` device pixels; clamped
    // edges repeat the border values instead of fading toward zero.
    image_blur::gaussian(low, sigma / step, image_blur::Edges::Clamped);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // In the picture's pixels: the painter is not scaled yet.
    painter.drawImage(QRectF(QPointF(), QSizeF(small * step)), low);
    painter.restore();
}

// The four corners of `picture`, each a square of `corner` pixels, side by side in one
// picture: top left, top right above bottom left, bottom right.
QImage cornersOf(const QImage& picture, int corner) {
    // Rows are copied as raw 4-byte pixels, so the picture must be 32-bit and at least `corner`
    // pixels on each side.
    QImage corners(QSize(2 * corner, 2 * corner), QImage::Format_ARGB32_Premultiplied);
    const int right = picture.width() - corner;
    const int bottom = picture.height() - corner;
    const qsizetype rowBytes = qsizetype(corner) * 4;
    for (int y = 0; y < corner; ++y) {
        const auto copyRow = [&](int fromY, int toY) {
            const uchar* from = picture.constScanLine(fromY);
            uchar* to = corners.scanLine(toY);
            std::memcpy(to, from, size_t(rowBytes));
            // The second half of each output row comes from the same source row, `right` pixels
            // in, which is the right-hand corner.
            std::memcpy(to + rowBytes, from + qsizetype(right) * 4, size_t(rowBytes));
        };
        copyRow(y, y);
        // Bottom corners go to the lower half of the output.
        copyRow(bottom + y, corner + y);
    }
    corners.setDevicePixelRatio(picture.devicePixelRatio());
    return corners;
}

// The inside of the surface and its corners.
class GlassNode : public QSGNode {
public:
    GlassNode() {
        appendChildNode(&m_inside);
        appendChildNode(&m_corners);
    }
    GlassNode(const GlassNode&) = delete;
    GlassNode& operator=(const GlassNode&) = delete;
    // The pieces nodes are members rather than heap children, so they are detached here before
    // QSGNode's destructor could delete them.
    ~GlassNode() override { removeAllChildNodes(); }

    shared_textures::PiecesNode& inside() { return m_inside; }
    shared_textures::PiecesNode& corners() { return m_corners; }

private:
    shared_textures::PiecesNode m_inside;
    shared_textures::PiecesNode m_corners;
};

} // namespace

// The radius is clamped to the range from 0 to half the shorter side; for example, radius 24 on a
// 40×30 box gives 15, and a negative radius gives 0.
qreal GlassLook::cornerRadius() const {
    return qMax<qreal>(0, qMin(radius, qMin(size.width(), size.height()) / 2));
}

// Every field that render() reads is written, together with the pixel ratio, so any change of look
// or ratio gives a different key.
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
    // Device pixels; for example, 100×40 at ratio 1.5 gives 150×60.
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
        // Without backdrop stops, only the glass is painted, over transparency.
        if (!backdrop.stops.isEmpty()) {
            paintBlurredBackdrop(painter, *this, pixels, devicePixelRatio);
        }
        // The backdrop was painted in device pixels; from here on the painter works in logical
        // pixels.
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(box, glass.over(box));
        // Everything outside the rounded box is cleared, its edge antialiased.
        const qreal r = cornerRadius();
        QPainterPath outside;
        // The outer rectangle is a pixel larger on each side, and the path's default odd-even fill
        // makes the ring between it and the rounded box the part that DestinationOut erases.
        outside.addRect(box.adjusted(-1, -1, 1, 1));
        outside.addRoundedRect(box, r, r);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(outside, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (borderWidth > 0 && borderColor.alpha() > 0) {
            // The border lies inside the box, as a Rectangle's does.
            const qreal half = borderWidth / 2;
            // Centring the line on r − half keeps the border's outer edge on the box's rounded
            // edge.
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
    // Without this flag, Qt Quick never calls updatePaintNode.
    setFlag(ItemHasContents);
}

// Shared by the look setters: an equal value does nothing; otherwise the field changes, a repaint
// is scheduled and one lookChanged covers every look property.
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
    // Cutting the old connections first stops a previous backdrop from still triggering repaints.
    for (const auto& connection : {m_backdropGradient, m_backdropWidth, m_backdropHeight}) {
        disconnect(connection);
    }
    m_backdrop = backdrop;
    if (backdrop) {
        // The backdrop's gradient and size feed look(), so changes to them must repaint this
        // surface.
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
    // m_backdrop is a QPointer, so a deleted backdrop reads as none here.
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
    // Only size changes repaint, since the item's position is not part of its look.
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* GlassSurface::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<GlassNode*>(oldNode);
    // A zero-sized item drops its node; deleting a null old node does nothing.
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
    // When the backdrop is opaque, the inside is stored as RGB32 without alpha, so it can be drawn
    // without blending; the corners keep their alpha.
    const auto inside = shared_textures::obtain(window(), key + "inside", [&] {
        const QImage& image = rendered();
        return shared_textures::Picture{
            opaque ? image.convertToFormat(QImage::Format_RGB32) : image, {}, opaque};
    });

    // The picture's pixels: its corners are squares of `corner` pixels.
    const QSize pixels = inside->texture->textureSize();
    // The corner square is the radius in device pixels rounded up, capped at half the picture's
    // shorter side so that the corners never overlap; for example, radius 15 at ratio 1.5 gives
    // 23.
    const int corner =
        qMin(int(std::ceil(look.cornerRadius() * dpr)), qMin(pixels.width(), pixels.height()) / 2);
    std::shared_ptr<shared_textures::Texture> corners;
    // With square corners there is no corner texture, and the middle strip alone covers the whole
    // picture.
    if (corner > 0) {
        corners = shared_textures::obtain(window(), key + "corners", [&] {
            return shared_textures::Picture{cornersOf(rendered(), corner), {}, false};
        });
    }

    // From the picture's pixels to this item's coordinates (the item may be a fraction of a
    // pixel off the picture's size) and to the picture's logical pixels.
    const qreal sx = width() / pixels.width();
    const qreal sy = height() / pixels.height();
    // Each piece pairs a target rectangle in item coordinates with a source rectangle in the
    // texture's logical pixels.
    const auto piece = [&](int x, int y, int w, int h, QPoint from) {
        return shared_textures::Piece{QRectF(x * sx, y * sy, w * sx, h * sy),
                                      QRectF(QPointF(from) / dpr, QSizeF(w, h) / dpr)};
    };
    const int w = pixels.width();
    const int h = pixels.height();
    QList<shared_textures::Piece> insidePieces;
    const auto addInside = [&](int x, int y, int pw, int ph) {
        if (pw > 0 && ph > 0) {
            insidePieces.append(piece(x, y, pw, ph, {x, y}));
        }
    };
    // The inside is three strips: the top between the corners, the full-width middle and the
    // bottom between the corners. For example, 300×200 with corner 23 gives 254×23, 300×154 and
    // 254×23; strips with no area are dropped.
    addInside(corner, 0, w - 2 * corner, corner);
    addInside(0, corner, w, h - 2 * corner);
    addInside(corner, h - corner, w - 2 * corner, corner);
    QList<shared_textures::Piece> cornerPieces;
    if (corner > 0) {
        // The source origins follow cornersOf's layout: top left, top right, bottom left and
        // bottom right within a square of 2 × corner.
        cornerPieces = {piece(0, 0, corner, corner, {0, 0}),
                        piece(w - corner, 0, corner, corner, {corner, 0}),
                        piece(0, h - corner, corner, corner, {0, corner}),
                        piece(w - corner, h - corner, corner, corner, {corner, corner})};
    }

    if (!node) {
        node = new GlassNode;
    }
    // An existing node is reused, and its pieces are pointed at the current textures on each
    // update.
    node->inside().show(inside, insidePieces);
    if (corners) {
        node->corners().show(corners, cornerPieces);
    } else {
        // A corner node left from an earlier update is emptied once the radius is zero.
        node->corners().clear();
    }
    return node;
}
