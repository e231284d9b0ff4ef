#pragma once

#include "theme/brelo_gradient.h"
#include "theme/gradient_rectangle.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// How a glass surface looks: the backdrop under it blurred, the glass gradient over that, a
// border inside its edge, all cut to a rounded box.
struct GlassLook {
    QSizeF size;
    qreal radius = 0;
    // The backdrop's gradient, the backdrop's size, and where the surface lies on it. Without
    // stops there is no backdrop: only the glass is drawn.
    BreloGradient backdrop;
    QSizeF backdropSize;
    QRectF backdropRect;
    // The blur of the backdrop, as a Gaussian's sigma in logical pixels.
    qreal blurSigma = 0;
    BreloGradient glass;
    QColor borderColor = Qt::transparent;
    qreal borderWidth = 0;

    // True when the inside of the box is opaque (an opaque backdrop under the glass).
    [[nodiscard]] bool opaqueInside() const { return backdrop.isOpaque(); }
    // The radius of the rounded corners, at most half the shorter side.
    [[nodiscard]] qreal cornerRadius() const;
    // All of the above as bytes, a key of the picture they make.
    [[nodiscard]] QByteArray key(qreal devicePixelRatio) const;

    // The surface as a picture of `size` × `devicePixelRatio` pixels, transparent outside the
    // rounded box.
    [[nodiscard]] QImage render(qreal devicePixelRatio) const;
};

// A pane of frosted glass over a gradient backdrop (GradientRectangle). The blurred backdrop,
// the glass and the border are painted once for each size and place on the backdrop, on the
// CPU, and drawn as a texture: the inside of the box (everything but the four corners) as one
// opaque piece, under which the renderer skips whatever lies behind, and the corners blended.
// No offscreen pass or shader effect runs while the window draws.
class GlassSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(GradientRectangle* backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    // Where this surface lies on the backdrop, in the backdrop's coordinates.
    Q_PROPERTY(QRectF backdropRect READ backdropRect WRITE setBackdropRect NOTIFY lookChanged)
    Q_PROPERTY(qreal blurSigma READ blurSigma WRITE setBlurSigma NOTIFY lookChanged)
    Q_PROPERTY(BreloGradient gradient READ gradient WRITE setGradient NOTIFY lookChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY lookChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY lookChanged)

public:
    explicit GlassSurface(QQuickItem* parent = nullptr);

    [[nodiscard]] GradientRectangle* backdrop() const { return m_backdrop; }
    void setBackdrop(GradientRectangle* backdrop);
    [[nodiscard]] QRectF backdropRect() const { return m_look.backdropRect; }
    void setBackdropRect(const QRectF& rect);
    [[nodiscard]] qreal blurSigma() const { return m_look.blurSigma; }
    void setBlurSigma(qreal sigma);
    [[nodiscard]] BreloGradient gradient() const { return m_look.glass; }
    void setGradient(const BreloGradient& gradient);
    [[nodiscard]] qreal radius() const { return m_look.radius; }
    void setRadius(qreal radius);
    [[nodiscard]] QColor borderColor() const { return m_look.borderColor; }
    void setBorderColor(const QColor& color);
    [[nodiscard]] qreal borderWidth() const { return m_look.borderWidth; }
    void setBorderWidth(qreal width);

    // The look this surface draws now.
    [[nodiscard]] GlassLook look() const;

signals:
    void backdropChanged();
    void lookChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    template <typename T> void change(T& field, const T& value);

    QPointer<GradientRectangle> m_backdrop;
    QMetaObject::Connection m_backdropGradient;
    QMetaObject::Connection m_backdropWidth;
    QMetaObject::Connection m_backdropHeight;
    GlassLook m_look;
};
