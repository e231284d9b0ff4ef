#pragma once

#include "theme/brelo_shadows.h"

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The pixels of a list of box shadows behind a rounded box, painted once on the CPU: each
// shadow is the box's shape in its colour, moved by its offset and blurred (a Gaussian of
// sigma = 0.57735 × blurRadius + 0.5, as for a CSS or Flutter box shadow), laid over the ones
// before it.
// The box itself, painted over its shadows in the same picture: filled by a vertical gradient
// from `top` to `bottom`, with a border of `borderWidth` inside its edge. Transparent colours
// paint nothing.
struct BoxFill {
    QColor top = Qt::transparent;
    QColor bottom = Qt::transparent;
    QColor border = Qt::transparent;
    qreal borderWidth = 0;

    [[nodiscard]] bool isEmpty() const;
    bool operator==(const BoxFill&) const = default;
};

struct BoxShadowImage {
    QImage image;
    // Where the box's top left corner lies in the image, in logical pixels.
    QPointF boxOrigin;

    [[nodiscard]] static BoxShadowImage render(QSizeF box, qreal radius,
                                               const QList<BreloShadow>& shadows,
                                               qreal devicePixelRatio, const BoxFill& fill = {});
    // The picture without its fully transparent border (the far tail of a wide blur rounds to
    // nothing), `boxOrigin` moved to match: the same look from fewer pixels.
    [[nodiscard]] BoxShadowImage withoutTransparentBorder() const;
    // How far the shadows reach beyond the box on every side, in logical pixels.
    [[nodiscard]] static qreal reach(const QList<BreloShadow>& shadows);
};

// Paints a list of BreloShadow values behind a rounded box of this item's size. The shadows
// are a pre-rendered image, made once for each size, radius and list and shared as one
// texture by every item of the window that draws the same: a list of equal rows draws all its
// shadows from one texture in one batch, with no effect or shader of its own.
class BoxShadows : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // BreloShadow values, or objects with the same fields (color, offset, blurRadius).
    Q_PROPERTY(QVariantList shadows READ shadowList WRITE setShadowList NOTIFY shadowsChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // The box is drawn over the shadows and its inside is opaque: the part of the shadows under
    // it is never seen, and is left out rather than drawn and covered.
    Q_PROPERTY(bool hollow READ isHollow WRITE setHollow NOTIFY hollowChanged)
    // The box's own fill (a vertical gradient from boxColor to boxBottomColor) and border,
    // painted over the shadows in the same picture; transparent by default. With `hollow`, only
    // the box's rim is drawn: its inside is left to opaque items over it.
    Q_PROPERTY(QColor boxColor READ boxColor WRITE setBoxColor NOTIFY boxChanged)
    Q_PROPERTY(QColor boxBottomColor READ boxBottomColor WRITE setBoxBottomColor NOTIFY boxChanged)
    Q_PROPERTY(QColor boxBorderColor READ boxBorderColor WRITE setBoxBorderColor NOTIFY boxChanged)
    Q_PROPERTY(qreal boxBorderWidth READ boxBorderWidth WRITE setBoxBorderWidth NOTIFY boxChanged)

public:
    explicit BoxShadows(QQuickItem* parent = nullptr);

    [[nodiscard]] QVariantList shadowList() const { return m_shadowList; }
    void setShadowList(const QVariantList& shadows);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] bool isHollow() const { return m_hollow; }
    void setHollow(bool hollow);

    [[nodiscard]] QColor boxColor() const { return m_fill.top; }
    void setBoxColor(const QColor& color);
    [[nodiscard]] QColor boxBottomColor() const { return m_fill.bottom; }
    void setBoxBottomColor(const QColor& color);
    [[nodiscard]] QColor boxBorderColor() const { return m_fill.border; }
    void setBoxBorderColor(const QColor& color);
    [[nodiscard]] qreal boxBorderWidth() const { return m_fill.borderWidth; }
    void setBoxBorderWidth(qreal width);

    [[nodiscard]] const QList<BreloShadow>& shadows() const { return m_shadows; }

    // Shadow textures alive now, over every window (each shared by all the items that draw it).
    [[nodiscard]] static int liveTextureCount();

signals:
    void shadowsChanged();
    void radiusChanged();
    void hollowChanged();
    void boxChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void setFill(const BoxFill& fill);

    QVariantList m_shadowList;
    QList<BreloShadow> m_shadows;
    qreal m_radius = 0;
    bool m_hollow = false;
    BoxFill m_fill;
};
