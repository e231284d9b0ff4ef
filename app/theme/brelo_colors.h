#pragma once

#include "theme/brelo_gradient.h"

#include <QColor>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The application's colours: the palette tokens and the shared gradients. Screens use these
// by name, in C++ as the static functions and in QML through the singleton's properties.
class BreloColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor primaryDark READ primaryDark CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor destructive READ destructive CONSTANT)
    Q_PROPERTY(QColor destructiveLight READ destructiveLight CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor successBright READ successBright CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor teal READ teal CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor indigo READ indigo CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor borderLight READ borderLight CONSTANT)
    Q_PROPERTY(QColor fill READ fill CONSTANT)
    Q_PROPERTY(QColor glassWhite90 READ glassWhite90 CONSTANT)
    Q_PROPERTY(QColor glassWhite80 READ glassWhite80 CONSTANT)
    Q_PROPERTY(QColor glassBorderLight READ glassBorderLight CONSTANT)
    Q_PROPERTY(QColor separatorLight READ separatorLight CONSTANT)

    Q_PROPERTY(BreloGradient backgroundGradient READ backgroundGradient CONSTANT)
    Q_PROPERTY(BreloGradient primaryGradient READ primaryGradient CONSTANT)
    Q_PROPERTY(BreloGradient brandGradient READ brandGradient CONSTANT)
    Q_PROPERTY(BreloGradient successGradient READ successGradient CONSTANT)
    Q_PROPERTY(BreloGradient destructiveGradient READ destructiveGradient CONSTANT)
    Q_PROPERTY(BreloGradient glassGradient READ glassGradient CONSTANT)

public:
    explicit BreloColors(QObject* parent = nullptr);

    // The fallback profile colour, indigo.
    static constexpr QRgb defaultProfileArgb = 0xFF5E5CE6;

    // Turns a profile colour text ("#5E5CE6", "5E5CE6", "#805E5CE6") into a colour; never fails.
    // Six hex digits are fully opaque; otherwise the number's bits 31..24 are the alpha. A text
    // that is empty or not a hex number gives the default indigo.
    [[nodiscard]] static QColor parseHex(const QString& text);

    // A base colour at an opacity from 0 to 1; the alpha byte is opacity × 255, rounded.
    [[nodiscard]] static QColor withOpacity(QColor base, qreal opacity);

    [[nodiscard]] static QColor primary() { return QColor::fromRgba(0xFF007AFF); }
    [[nodiscard]] static QColor primaryDark() { return QColor::fromRgba(0xFF0056CC); }
    [[nodiscard]] static QColor textPrimary() { return QColor::fromRgba(0xFF1C1C1E); }
    [[nodiscard]] static QColor textSecondary() { return QColor::fromRgba(0xFF8E8E93); }
    [[nodiscard]] static QColor textTertiary() { return QColor::fromRgba(0xFFAEAEB2); }
    [[nodiscard]] static QColor destructive() { return QColor::fromRgba(0xFFFF3B30); }
    [[nodiscard]] static QColor destructiveLight() { return QColor::fromRgba(0xFFFF6B6B); }
    [[nodiscard]] static QColor success() { return QColor::fromRgba(0xFF34C759); }
    [[nodiscard]] static QColor successBright() { return QColor::fromRgba(0xFF30D158); }
    [[nodiscard]] static QColor warning() { return QColor::fromRgba(0xFFFF9F43); }
    [[nodiscard]] static QColor teal() { return QColor::fromRgba(0xFF5AC8FA); }
    [[nodiscard]] static QColor purple() { return QColor::fromRgba(0xFF5856D6); }
    [[nodiscard]] static QColor indigo() { return QColor::fromRgba(defaultProfileArgb); }
    [[nodiscard]] static QColor border() { return QColor::fromRgba(0xFFD1D1D6); }
    [[nodiscard]] static QColor borderLight() { return QColor::fromRgba(0xFFE8E8ED); }
    [[nodiscard]] static QColor fill() { return QColor::fromRgba(0xFFF2F2F7); }

    // Translucent tokens, computed once on first use.
    [[nodiscard]] static QColor glassWhite90();
    [[nodiscard]] static QColor glassWhite80();
    [[nodiscard]] static QColor glassBorderLight();
    [[nodiscard]] static QColor separatorLight();

    [[nodiscard]] static BreloGradient backgroundGradient();
    [[nodiscard]] static BreloGradient primaryGradient();
    [[nodiscard]] static BreloGradient brandGradient();
    [[nodiscard]] static BreloGradient successGradient();
    [[nodiscard]] static BreloGradient destructiveGradient();
    [[nodiscard]] static BreloGradient glassGradient();
};
