#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One of the application's vector icons (icons/<name>.svg in the Brelo module), drawn at any
// size. With a `color` every painted pixel takes that colour and keeps its coverage; without
// one the icon keeps its own colours (the Google mark). Each icon is rendered once per name,
// colour and size and shared as one texture by every item of the window that shows the same.
class VectorIcon : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)

public:
    explicit VectorIcon(QQuickItem* parent = nullptr);
    ~VectorIcon() override;

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor& color);
    [[nodiscard]] bool isValid() const { return m_valid; }

    // The icon's pixels at `size` logical pixels and `devicePixelRatio`; a null image when
    // there is no such icon.
    [[nodiscard]] static QImage render(const QString& name, const QColor& color, QSizeF size,
                                       qreal devicePixelRatio);

signals:
    void nameChanged();
    void colorChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QString m_name;
    QColor m_color;
    bool m_valid = false;
};
