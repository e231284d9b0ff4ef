#pragma once

#include <QColor>
#include <QRgb>
#include <QString>

// The application's colours.
class BreloColors {
public:
    BreloColors() = delete;

    // The fallback profile colour, indigo.
    static constexpr QRgb defaultProfileArgb = 0xFF5E5CE6;

    // Turns a profile colour text ("#5E5CE6", "5E5CE6", "#805E5CE6") into a colour; never fails.
    // Six hex digits are fully opaque; otherwise the number's bits 31..24 are the alpha. A text
    // that is empty or not a hex number gives the default indigo.
    [[nodiscard]] static QColor parseHex(const QString& text);
};
