/*
 * Parses profile colour texts and builds the palette's translucent tokens and shared gradients.
 * parseHex removes one '#', puts an opaque alpha before six digits, and reads the rest as a
 * checked hex integer, falling back to the default profile colour whenever that fails.
 */
#include "theme/brelo_colors.h"

#include <limits>
#include <optional>

namespace {

// The value 0 to 15 of an ASCII hex digit in either case, or -1 for any other character.
int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// Every character must be a hex digit: no sign, no spaces, no "0x". Values beyond a signed
// 64-bit integer do not parse.
std::optional<qint64> parseHexInteger(QStringView digits) {
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    constexpr quint64 limit = std::numeric_limits<qint64>::max();
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigitValue(c);
        // Checked before multiplying: value × 16 + digit must stay within the qint64 maximum, so
        // value may be at most (maximum − digit) / 16; sixteen digits starting with 8 or more
        // fail.
        if (digit < 0 || value > (limit - quint64(digit)) / 16) {
            return std::nullopt;
        }
        value = value * 16 + quint64(digit);
    }
    return static_cast<qint64>(value);
}

} // namespace

BreloColors::BreloColors(QObject* parent)
    : QObject(parent) {}

QColor BreloColors::parseHex(const QString& text) {
    const QColor fallback = QColor::fromRgba(defaultProfileArgb);
    if (text.isEmpty()) {
        return fallback;
    }
    QString digits = text;
    // Only the first '#' is removed, wherever it stands; a second one fails later as a non-digit.
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        digits.remove(hash, 1);
    }
    // "#5E5CE6" becomes "FF5E5CE6", opaque; eight digits keep their own alpha, and other lengths
    // are read as they stand.
    if (digits.size() == 6) {
        digits.prepend(QLatin1String("FF"));
    }
    const std::optional<qint64> value = parseHexInteger(digits);
    if (!value) {
        return fallback;
    }
    // Only the low 32 bits are kept as ARGB: "11FF5E5CE6" loses its leading "11".
    return QColor::fromRgba(static_cast<QRgb>(static_cast<quint64>(*value) & 0xFFFFFFFFu));
}

QColor BreloColors::withOpacity(QColor base, qreal opacity) {
    // Clamped to 0 to 1 before scaling: 0.92 gives 234.6, rounded to alpha 235.
    base.setAlpha(qRound(qBound(0.0, opacity, 1.0) * 255.0));
    return base;
}

QColor BreloColors::glassWhite90() {
    // A function-local static, so the colour is computed on the first call and later calls return
    // the same value.
    static const QColor color = withOpacity(Qt::white, 0.92);
    return color;
}

QColor BreloColors::glassWhite80() {
    static const QColor color = withOpacity(Qt::white, 0.82);
    return color;
}

QColor BreloColors::glassBorderLight() {
    static const QColor color = withOpacity(Qt::white, 0.60);
    return color;
}

QColor BreloColors::separatorLight() {
    static const QColor color = withOpacity(Qt::black, 0.06);
    return color;
}

BreloGradient BreloColors::backgroundGradient() {
    BreloGradient gradient;
    gradient.start = BreloGradient::topLeft();
    gradient.end = BreloGradient::bottomRight();
    // Three explicit stops at 0, 0.5 and 1, from the top left corner to the bottom right.
    gradient.stops = {{0.0, QColor::fromRgba(0xFFECEFF8)},
                      {0.5, QColor::fromRgba(0xFFF0ECF6)},
                      {1.0, QColor::fromRgba(0xFFECEFF3)}};
    return gradient;
}

BreloGradient BreloColors::primaryGradient() {
    // Two colours give stops at 0 and 1.
    return BreloGradient::evenly({primary(), primaryDark()}, BreloGradient::topLeft(),
                                 BreloGradient::bottomRight());
}

BreloGradient BreloColors::brandGradient() {
    return BreloGradient::evenly({teal(), primary(), purple()}, BreloGradient::topLeft(),
                                 BreloGradient::bottomRight());
}

BreloGradient BreloColors::successGradient() {
    return BreloGradient::evenly({successBright(), success()}, BreloGradient::topLeft(),
                                 BreloGradient::bottomRight());
}

BreloGradient BreloColors::destructiveGradient() {
    // Runs horizontally along the vertical middle, unlike the diagonal gradients.
    return BreloGradient::evenly({destructiveLight(), destructive()}, BreloGradient::centerLeft(),
                                 BreloGradient::centerRight());
}

BreloGradient BreloColors::glassGradient() {
    return BreloGradient::evenly({glassWhite90(), glassWhite80()}, BreloGradient::topLeft(),
                                 BreloGradient::bottomRight());
}
