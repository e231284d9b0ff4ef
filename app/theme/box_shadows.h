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
struct BoxShadowImage {
    QImage image;
    // Where the box's top left corner lies in the image, in logical pixels.
    QPointF boxOrigin;

    [[nodiscard]] static BoxShadowImage
    render(QSizeF box, qreal radius, const QList<BreloShadow>& shadows, qreal devicePixelRatio);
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

public:
    explicit BoxShadows(QQuickItem* parent = nullptr);

    [[nodiscard]] QVariantList shadowList() const { return m_shadowList; }
    void setShadowList(const QVariantList& shadows);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] bool isHollow() const { return m_hollow; }
    void setHollow(bool hollow);

    [[nodiscard]] const QList<BreloShadow>& shadows() const { return m_shadows; }

    // Shadow textures alive now, over every window (each shared by all the items that draw it).
    [[nodiscard]] static int liveTextureCount();

signals:
    void shadowsChanged();
    void radiusChanged();
    void hollowChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QVariantList m_shadowList;
    QList<BreloShadow> m_shadows;
    qreal m_radius = 0;
    bool m_hollow = false;
};
