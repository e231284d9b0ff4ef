#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// One colour stop of a gradient: a position from 0 to 1 along the gradient line.
struct BreloGradientStop {
    Q_GADGET
    QML_VALUE_TYPE(breloGradientStop)
    Q_PROPERTY(qreal position MEMBER position)
    Q_PROPERTY(QColor color MEMBER color)

public:
    qreal position = 0;
    QColor color;

    friend bool operator==(const BreloGradientStop&, const BreloGradientStop&) = default;
};

// A linear gradient described as data. `start` and `end` are fractions of the painted box:
// (0, 0) is its top left and (1, 1) its bottom right corner.
struct BreloGradient {
    Q_GADGET
    QML_VALUE_TYPE(breloGradient)
    Q_PROPERTY(QVariantList stops READ stopList)
    Q_PROPERTY(QPointF start MEMBER start)
    Q_PROPERTY(QPointF end MEMBER end)

public:
    QList<BreloGradientStop> stops;
    QPointF start;
    QPointF end;

    // The gradient laid over `box`, for a QPainter.
    [[nodiscard]] QLinearGradient over(const QRectF& box) const;
    // True when every stop is of an opaque colour.
    [[nodiscard]] bool isOpaque() const;

    // The stops for QML, where a list of value types is a list of variants.
    [[nodiscard]] QVariantList stopList() const;

    // Stops spread evenly from 0 to 1, in the order given.
    [[nodiscard]] static BreloGradient evenly(const QList<QColor>& colors, QPointF start,
                                              QPointF end);
    [[nodiscard]] static QPointF topLeft() { return {0, 0}; }
    [[nodiscard]] static QPointF bottomRight() { return {1, 1}; }
    [[nodiscard]] static QPointF centerLeft() { return {0, 0.5}; }
    [[nodiscard]] static QPointF centerRight() { return {1, 0.5}; }

    friend bool operator==(const BreloGradient&, const BreloGradient&) = default;
};
