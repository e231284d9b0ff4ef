#include "theme/brelo_colors.h"

#include <limits>
#include <optional>

namespace {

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
        if (digit < 0 || value > (limit - quint64(digit)) / 16) {
            return std::nullopt;
        }
        value = value * 16 + quint64(digit);
    }
    return static_cast<qint64>(value);
}

} // namespace

QColor BreloColors::parseHex(const QString& text) {
    const QColor fallback = QColor::fromRgba(defaultProfileArgb);
    if (text.isEmpty()) {
        return fallback;
    }
    QString digits = text;
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        digits.remove(hash, 1);
    }
    if (digits.size() == 6) {
        digits.prepend(QLatin1String("FF"));
    }
    const std::optional<qint64> value = parseHexInteger(digits);
    if (!value) {
        return fallback;
    }
    return QColor::fromRgba(static_cast<QRgb>(static_cast<quint64>(*value) & 0xFFFFFFFFu));
}
