#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// One box shadow: a copy of the box's shape in `color`, moved by `offset` (logical pixels) and
// blurred by `blurRadius`. Every shadow of the application has spread 0 and the normal blur.
struct BreloShadow {
    Q_GADGET
    QML_VALUE_TYPE(breloShadow)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(QPointF offset MEMBER offset)
    Q_PROPERTY(qreal blurRadius MEMBER blurRadius)
    Q_PROPERTY(qreal spreadRadius MEMBER spreadRadius)

public:
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;

    friend bool operator==(const BreloShadow&, const BreloShadow&) = default;
};

// The shared shadow lists, in painting order. Each access builds a new list.
class BreloShadows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // For QML the lists are lists of variants holding `BreloShadow` values.
    Q_PROPERTY(QVariantList subtle READ subtleList CONSTANT)
    Q_PROPERTY(QVariantList tile READ tileList CONSTANT)
    Q_PROPERTY(QVariantList xl READ xlList CONSTANT)

public:
    explicit BreloShadows(QObject* parent = nullptr);

    // Header, header buttons and the voice button.
    [[nodiscard]] static QList<BreloShadow> subtle();
    // Unticked item tiles.
    [[nodiscard]] static QList<BreloShadow> tile();
    // The login card and the main screen's content panel.
    [[nodiscard]] static QList<BreloShadow> xl();
    // The login screen's emblem.
    [[nodiscard]] static QList<BreloShadow> accent();
    // The floating add button.
    [[nodiscard]] static QList<BreloShadow> accentStrong();

    Q_INVOKABLE [[nodiscard]] QVariantList accentList() const;
    Q_INVOKABLE [[nodiscard]] QVariantList accentStrongList() const;

    [[nodiscard]] static QVariantList toVariantList(const QList<BreloShadow>& shadows);

private:
    [[nodiscard]] QVariantList subtleList() const { return toVariantList(subtle()); }
    [[nodiscard]] QVariantList tileList() const { return toVariantList(tile()); }
    [[nodiscard]] QVariantList xlList() const { return toVariantList(xl()); }
};
