/*
 * Renders a list of box shadows, with an optional filled and bordered box over them, into one CPU
 * image, trims its transparent edge and shows it in a Qt Quick item through a texture shared
 * between items. render paints each visible shadow as a blurred rounded shape tinted in its
 * colour, then the box. withoutTransparentBorder cuts rows and columns of zero alpha and moves
 * boxOrigin to match. BoxShadows keeps the parsed shadows, radius, hollow flag and fill; each
 * setter that changes a value schedules an update. updatePaintNode builds a key from every value
 * the picture depends on, so equal items reuse one texture, then maps pieces of it onto the item.
 */
#include "theme/box_shadows.h"

#include "theme/image_blur.h"
#include "theme/shared_textures.h"

#include <QDataStream>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A blur radius of 10 gives 10 × 0.57735 + 0.5 ≈ 6.27; a radius of zero or less gives 0, meaning
// no blur.
qreal sigmaOf(qreal blurRadius) {
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

// Takes a BreloShadow held in the variant as it is; otherwise reads a map by key, where a missing
// key leaves Qt's default conversion (invalid colour, null point, 0).
BreloShadow shadowFrom(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<BreloShadow>()) {
        return value.value<BreloShadow>();
    }
    const QVariantMap map = value.toMap();
    BreloShadow shadow;
    shadow.color = map.value(QStringLiteral("color")).value<QColor>();
    shadow.offset = map.value(QStringLiteral("offset")).toPointF();
    shadow.blurRadius = map.value(QStringLiteral("blurRadius")).toReal();
    shadow.spreadRadius = map.value(QStringLiteral("spreadRadius")).toReal();
    return shadow;
}

} // namespace

// For each shadow: three sigmas of blur, plus the larger of its two offsets, plus one pixel,
// rounded up; the largest over all shadows wins and an empty list gives 0. Blur 10 (sigma ≈ 6.27)
// with offset (0, 4) gives ceil(18.82 + 4 + 1) = 24.
qreal BoxShadowImage::reach(const QList<BreloShadow>& shadows) {
    qreal farthest = 0;
    for (const BreloShadow& shadow : shadows) {
        const qreal offset = qMax(qAbs(shadow.offset.x()), qAbs(shadow.offset.y()));
        farthest = qMax(farthest, std::ceil(3 * sigmaOf(shadow.blurRadius) + offset + 1));
    }
    return farthest;
}

// Nothing of the box would be painted: both gradient ends are transparent, and the border is
// either transparent or has no width.
bool BoxFill::isEmpty() const {
    return top.alpha() == 0 && bottom.alpha() == 0 && (border.alpha() == 0 || borderWidth <= 0);
}

// The image is the box grown by the reach on every side, in device pixels: a 100×40 box with reach
// 24 at ratio 2 gives 296×176 pixels, with boxOrigin at (24, 24) logical.
BoxShadowImage BoxShadowImage::render(QSizeF box, qreal radius, const QList<BreloShadow>& shadows,
                                      qreal devicePixelRatio, const BoxFill& fill) {
    const qreal margin = reach(shadows);
    const QSize pixels(
        (QSizeF(box.width() + 2 * margin, box.height() + 2 * margin) * devicePixelRatio).toSize());
    BoxShadowImage result;
    result.boxOrigin = QPointF(margin, margin);
    result.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    result.image.fill(Qt::transparent);
    // An empty size gets no painter; the transparent image is returned with its ratio set, like a
    // painted one.
    if (pixels.isEmpty()) {
        result.image.setDevicePixelRatio(devicePixelRatio);
        return result;
    }
    // Painted in pixels; the ratio is set once the picture is done, as a painter on a picture
    // with a ratio would scale everything drawn by it.
    auto onto = std::make_optional<QPainter>(&result.image);
    for (const BreloShadow& shadow : shadows) {
        // A fully transparent shadow would add nothing to the picture, so it costs no blur.
        if (shadow.color.alpha() == 0) {
            continue;
        }
        // A wide blur leaves no detail finer than a few pixels: the shape is drawn and blurred
        // at a fraction of the size, and scaled up.
        const qreal sigma = sigmaOf(shadow.blurRadius) * devicePixelRatio;
        // The downscale factor is a third of the device-pixel sigma, at least 1. Blur 20 at ratio
        // 2 gives sigma ≈ 24.09, so step 8, and the shape is blurred at an eighth of the size with
        // sigma ≈ 3.01.
        const int step = qMax(1, int(sigma / 3));
        const QSize small =
            step == 1 ? pixels : QSize(pixels.width() / step + 2, pixels.height() / step + 2);
        QImage shape(small, QImage::Format_Alpha8);
        shape.fill(0);
        {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            // Maps logical coordinates straight onto the small image, so the same path serves
            // every step.
            painter.scale(devicePixelRatio / step, devicePixelRatio / step);
            QPainterPath path;
            // The box at its place in the image, moved by the offset, then grown by the spread on
            // each side; its corners keep the box's radius.
            const QRectF rect(QPointF(margin, margin) + shadow.offset, box);
            path.addRoundedRect(rect.adjusted(-shadow.spreadRadius, -shadow.spreadRadius,
                                              shadow.spreadRadius, shadow.spreadRadius),
                                radius, radius);
            painter.fillPath(path, Qt::black);
        }
        // The sigma is divided by step because the shape is step times smaller than the picture it
        // will fill.
        image_blur::gaussian(shape, sigma / step, image_blur::Edges::Transparent);
        // The blurred shape as the alpha of the shadow's colour, over the shadows before it.
        QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
        layer.fill(shadow.color);
        {
            QPainter mask(&layer);
            // DestinationIn keeps the layer's colour only where the shape has alpha, scaled by
            // that coverage; drawing into small × step with smooth scaling enlarges the blurred
            // shape back over the whole picture.
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.setRenderHint(QPainter::SmoothPixmapTransform);
            mask.drawImage(QRectF(QPointF(), QSizeF(small * step)), shape);
        }
        // Drawn with the painter's default source-over, so each shadow lies over the ones listed
        // before it.
        onto->drawImage(0, 0, layer);
    }
    if (!fill.isEmpty()) {
        // The border is the box's shape in its colour, the fill the shape taken in by the
        // border's width, as a rounded Qt Quick rectangle draws them.
        onto->save();
        onto->setRenderHint(QPainter::Antialiasing);
        // Saved and restored so the logical-pixel scale applies only to the box and leaves the
        // painter as it was.
        onto->scale(devicePixelRatio, devicePixelRatio);
        const QRectF outer(QPointF(margin, margin), box);
        // With no border drawn the inset stays 0 and the fill covers the whole rounded box.
        qreal inset = 0;
        if (fill.border.alpha() > 0 && fill.borderWidth > 0) {
            QPainterPath edge;
            edge.addRoundedRect(outer, radius, radius);
            onto->fillPath(edge, fill.border);
            // A border thinner than a pixel is drawn a whole pixel wide, as Qt Quick does.
            inset = qMax(fill.borderWidth, 1 / devicePixelRatio);
        }
        QPainterPath inside;
        // The inner corners shrink by the inset so the fill follows the border's inner curve,
        // never below a square corner.
        const qreal innerRadius = qMax<qreal>(0, radius - inset);
        inside.addRoundedRect(outer.adjusted(inset, inset, -inset, -inset), innerRadius,
                              innerRadius);
        // Runs from the box's top edge to its bottom edge, so `top` is the colour along the upper
        // edge.
        QLinearGradient gradient(outer.topLeft(), outer.bottomLeft());
        gradient.setColorAt(0, fill.top);
        gradient.setColorAt(1, fill.bottom);
        onto->fillPath(inside, gradient);
        onto->restore();
    }
    // Ends the painter before the ratio is changed on the image it paints.
    onto.reset();
    result.image.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Reads each scanline as QRgb values, which fits the 32-bit ARGB picture render makes. Trims clear
// rows from the top and the bottom, then over the rows kept finds the leftmost and rightmost
// columns with any alpha.
BoxShadowImage BoxShadowImage::withoutTransparentBorder() const {
    const auto line = [&](int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y)); };
    int top = 0;
    int bottom = image.height() - 1;
    const auto rowIsClear = [&](int y) {
        const QRgb* pixels = line(y);
        return std::all_of(pixels, pixels + image.width(), [](QRgb p) { return qAlpha(p) == 0; });
    };
    while (top <= bottom && rowIsClear(top)) {
        ++top;
    }
    while (bottom > top && rowIsClear(bottom)) {
        --bottom;
    }
    // Every row was clear: top ran past bottom, and the picture is returned as it is.
    if (top > bottom) {
        return *this;
    }
    int left = image.width();
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* pixels = line(y);
        // Each row only searches short of the edge found so far, so later rows look at fewer
        // pixels.
        for (int x = 0; x < left; ++x) {
            if (qAlpha(pixels[x]) != 0) {
                left = x;
                break;
            }
        }
        for (int x = image.width() - 1; x > right; --x) {
            if (qAlpha(pixels[x]) != 0) {
                right = x;
                break;
            }
        }
    }
    const QRect kept(QPoint(left, top), QPoint(right, bottom));
    // Nothing could be cut, so the same picture is returned.
    if (kept == image.rect()) {
        return *this;
    }
    BoxShadowImage result;
    result.image = image.copy(kept);
    result.image.setDevicePixelRatio(image.devicePixelRatio());
    // The cut is in device pixels and boxOrigin in logical ones: cutting 10 pixels at ratio 2
    // moves the origin 5 logical pixels up or left.
    result.boxOrigin = boxOrigin - QPointF(kept.topLeft()) / image.devicePixelRatio();
    return result;
}

BoxShadows::BoxShadows(QQuickItem* parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

// The raw list is stored every time so the property reads back what was set; only a change in the
// parsed values repaints and signals.
void BoxShadows::setShadowList(const QVariantList& shadows) {
    QList<BreloShadow> parsed;
    parsed.reserve(shadows.size());
    for (const QVariant& value : shadows) {
        parsed.append(shadowFrom(value));
    }
    m_shadowList = shadows;
    if (parsed == m_shadows) {
        return;
    }
    m_shadows = std::move(parsed);
    update();
    emit shadowsChanged();
}

void BoxShadows::setRadius(qreal radius) {
    // Near-equal radii count as unchanged and cause no repaint.
    if (qFuzzyCompare(radius, m_radius)) {
        return;
    }
    m_radius = radius;
    update();
    emit radiusChanged();
}

void BoxShadows::setHollow(bool hollow) {
    if (hollow == m_hollow) {
        return;
    }
    m_hollow = hollow;
    update();
    emit hollowChanged();
}

// The four box setters each copy the fill, change one field and come here, so all share
// boxChanged, emitted only when the whole fill differs.
void BoxShadows::setFill(const BoxFill& fill) {
    if (fill == m_fill) {
        return;
    }
    m_fill = fill;
    update();
    emit boxChanged();
}

void BoxShadows::setBoxColor(const QColor& color) {
    BoxFill fill = m_fill;
    fill.top = color;
    setFill(fill);
}

void BoxShadows::setBoxBottomColor(const QColor& color) {
    BoxFill fill = m_fill;
    fill.bottom = color;
    setFill(fill);
}

void BoxShadows::setBoxBorderColor(const QColor& color) {
    BoxFill fill = m_fill;
    fill.border = color;
    setFill(fill);
}

void BoxShadows::setBoxBorderWidth(qreal width) {
    BoxFill fill = m_fill;
    fill.borderWidth = width;
    setFill(fill);
}

int BoxShadows::liveTextureCount() {
    return shared_textures::liveCount();
}

// Only a change of size repaints; a move keeps the same picture.
void BoxShadows::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* BoxShadows::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<shared_textures::PiecesNode*>(oldNode);
    const bool noShadows =
        std::all_of(m_shadows.cbegin(), m_shadows.cend(),
                    [](const BreloShadow& shadow) { return shadow.color.alpha() == 0; });
    // A zero-sized item, or one with no visible shadow and an empty fill, drops its node and draws
    // nothing.
    const bool empty = width() <= 0 || height() <= 0 || (noShadows && m_fill.isEmpty());
    if (empty) {
        delete node;
        return nullptr;
    }
    const qreal dpr = window()->effectiveDevicePixelRatio();
    // Sizes a fraction of a pixel apart share one picture.
    const QSizeF size(std::max(1.0, std::round(width())), std::max(1.0, std::round(height())));
    // The key holds every value the pixels depend on, so two items share a texture only when they
    // would render the same picture; `hollow` is not in it, as it only picks which pieces are
    // shown.
    QByteArray key;
    {
        QDataStream stream(&key, QIODevice::WriteOnly);
        stream << QByteArrayLiteral("shadows") << size << m_radius << dpr;
        for (const BreloShadow& shadow : m_shadows) {
            stream << shadow.color.rgba() << shadow.offset << shadow.blurRadius
                   << shadow.spreadRadius;
        }
        stream << m_fill.top.rgba() << m_fill.bottom.rgba() << m_fill.border.rgba()
               << m_fill.borderWidth;
    }
    // The picture is rendered and then trimmed inside the callback handed to obtain together with
    // the key.
    const auto texture = shared_textures::obtain(window(), key, [&] {
        const BoxShadowImage rendered =
            BoxShadowImage::render(size, m_radius, m_shadows, dpr, m_fill)
                .withoutTransparentBorder();
        return shared_textures::Picture{rendered.image, rendered.boxOrigin};
    });
    if (!node) {
        node = new shared_textures::PiecesNode;
    }
    // From the picture to this item (a fraction of a pixel off the size it was made for).
    const QPointF origin = texture->itemOrigin;
    // These stretch the picture from the rounded size to the item's exact size.
    const qreal sx = width() / size.width();
    const qreal sy = height() / size.height();
    // Turns a rectangle of the picture, in its logical pixels, into item coordinates by taking off
    // the box's origin and stretching; with origin (24, 24) and no stretch, the picture's left
    // edge lands at x = -24.
    const auto piece = [&](QRectF source) {
        return shared_textures::Piece{QRectF((source.x() - origin.x()) * sx,
                                             (source.y() - origin.y()) * sy, source.width() * sx,
                                             source.height() * sy),
                                      source};
    };
    QList<shared_textures::Piece> pieces;
    if (!m_hollow) {
        pieces.append(piece(QRectF(QPointF(), texture->logicalSize)));
    } else {
        // A grid cut one pixel and one radius inside the box's edges; the cells inside the
        // rounded box (short of its antialiased edge) are left out.
        // (A picture whose transparent border was cut off may end short of a line.)
        const qreal r = qBound<qreal>(1, m_radius, qMin(size.width(), size.height()) / 2);
        const qreal w = texture->logicalSize.width();
        const qreal h = texture->logicalSize.height();
        // Six lines per axis: the picture's edge, one pixel inside the box, one radius inside, the
        // same from the far side, and the far picture edge; each clamped into the picture, which
        // trimming may have cut short.
        const qreal xs[] = {0,
                            std::clamp(origin.x() + 1, 0.0, w),
                            std::clamp(origin.x() + r, 0.0, w),
                            std::clamp(origin.x() + size.width() - r, 0.0, w),
                            std::clamp(origin.x() + size.width() - 1, 0.0, w),
                            w};
        const qreal ys[] = {0,
                            std::clamp(origin.y() + 1, 0.0, h),
                            std::clamp(origin.y() + r, 0.0, h),
                            std::clamp(origin.y() + size.height() - r, 0.0, h),
                            std::clamp(origin.y() + size.height() - 1, 0.0, h),
                            h};
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 5; ++column) {
                // The five cells of a plus around the centre cell lie inside the rounded box, past
                // its antialiased edge, and are skipped; the other 20 cells, including those
                // holding the rounded corners, are drawn.
                const bool under = (row == 2 && column >= 1 && column <= 3) ||
                                   (column == 2 && row >= 1 && row <= 3);
                const QRectF cell(QPointF(xs[column], ys[row]),
                                  QPointF(xs[column + 1], ys[row + 1]));
                // Lines clamped onto each other make empty cells, which are left out.
                if (!under && cell.width() > 0 && cell.height() > 0) {
                    pieces.append(piece(cell));
                }
            }
        }
    }
    node->show(texture, pieces);
    return node;
}
