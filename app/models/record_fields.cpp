/*
 * Implements the field readers declared with RecordFields. Each reader looks its key up in the
 * borrowed map, checks the QVariant's metatype, converts it, and reports a bad value by throwing
 * RecordError through fail with the record name, key and problem. The helpers above sort metatypes
 * into text, signed, unsigned and floating-point groups. integerValue and exactInteger share the
 * 64-bit range checks, and lenientInteger falls back to parseDecimalInteger for texts.
 */
#include "models/record_fields.h"

#include "models/record_error.h"
#include "utils/iso_date_time.h"

#include <QJsonObject>
#include <QVariantHash>
#include <cmath>
#include <limits>

namespace {

// The largest qint64 as an unsigned value. It is used to reject unsigned values above it and, plus
// one, as the magnitude limit of a negative text.
constexpr quint64 maxSigned64 = quint64(std::numeric_limits<qint64>::max());
// 2^63 as a double: every double below it and at least -2^63 fits a signed 64-bit integer.
constexpr double twoPow63 = 9223372036854775808.0;

bool isText(const QVariant& value) {
    return value.typeId() == QMetaType::QString;
}

bool isSignedInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatingPoint(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// NaN and infinities fail isfinite. -2^63 is exactly representable and allowed, but 2^63 is not,
// so the later cast to qint64 stays in range. Example: 9.2e18 passes and 9.3e18 fails.
bool fitsSigned64(double number) {
    return std::isfinite(number) && number >= -twoPow63 && number < twoPow63;
}

// An unsigned value above the qint64 maximum, such as 2^64-1, gives nothing rather than wrapping
// to a negative number. Floating-point and other types also give nothing here.
std::optional<qint64> integerValue(const QVariant& value) {
    if (isSignedInteger(value)) {
        return value.toLongLong();
    }
    if (isUnsignedInteger(value)) {
        const quint64 unsignedValue = value.toULongLong();
        if (unsignedValue > maxSigned64) {
            return std::nullopt;
        }
        return static_cast<qint64>(unsignedValue);
    }
    return std::nullopt;
}

QString describe(const QVariant& value) {
    const char* name = value.typeName();
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

} // namespace

// Only a reference to `values` is kept, so the map must outlive this reader.
RecordFields::RecordFields(const QVariantMap& values, QString recordName)
    : _values(values)
    , _recordName(std::move(recordName)) {}

void RecordFields::fail(const QString& key, const QString& problem) const {
    throw RecordError(QStringLiteral("%1: \"%2\" %3").arg(_recordName, key, problem));
}

// A missing key gives an invalid QVariant, and a null value gives a null one; both count as
// absent.
bool RecordFields::holdsValue(const QString& key) const {
    const QVariant value = _values.value(key);
    return value.isValid() && !value.isNull();
}

QString RecordFields::requiredText(const QString& key) const {
    if (!holdsValue(key)) {
        fail(key, QStringLiteral("is required"));
    }
    const QVariant value = _values.value(key);
    if (!isText(value)) {
        fail(key, QStringLiteral("must be text, not %1").arg(describe(value)));
    }
    return value.toString();
}

std::optional<QString> RecordFields::optionalText(const QString& key) const {
    if (!holdsValue(key)) {
        return std::nullopt;
    }
    const QVariant value = _values.value(key);
    if (!isText(value)) {
        fail(key, QStringLiteral("must be text, not %1").arg(describe(value)));
    }
    return value.toString();
}

std::optional<QDateTime> RecordFields::optionalDateTime(const QString& key) const {
    const std::optional<QString> text = optionalText(key);
    if (!text) {
        return std::nullopt;
    }
    std::optional<QDateTime> parsed = brelo::parseIsoDateTime(*text);
    if (!parsed) {
        fail(key, QStringLiteral("is not an ISO 8601 date-time: %1").arg(*text));
    }
    return parsed;
}

// Absent gives nothing, and any present value that exactInteger rejects throws. trimmed() drops
// the trailing space left when toString() is empty, as it is for a map.
std::optional<qint64> RecordFields::strictInteger(const QString& key) const {
    if (!holdsValue(key)) {
        return std::nullopt;
    }
    const QVariant value = _values.value(key);
    std::optional<qint64> integer = exactInteger(value);
    if (!integer) {
        fail(key, QStringLiteral("must be an integer, not %1 %2")
                      .arg(describe(value), value.toString())
                      .trimmed());
    }
    return integer;
}

// holdsValue is not checked here: an absent key gives an invalid QVariant, which matches no branch
// and gives nothing. Example: -3.7 truncates to -3 and "42" parses to 42, while " 42" and "4.2"
// give nothing.
std::optional<qint64> RecordFields::lenientInteger(const QString& key) const {
    const QVariant value = _values.value(key);
    if (isSignedInteger(value) || isUnsignedInteger(value)) {
        return integerValue(value);
    }
    if (isFloatingPoint(value)) {
        const double truncated = std::trunc(value.toDouble());
        if (!fitsSigned64(truncated)) {
            return std::nullopt;
        }
        return static_cast<qint64>(truncated);
    }
    if (isText(value)) {
        return parseDecimalInteger(value.toString());
    }
    return std::nullopt;
}

// Absent or null reads as false. Example: true, 1 and 1.0 read as true; 0, 2 and -1 read as false;
// 1.5 and the text "1" throw.
bool RecordFields::checkedFlag(const QString& key) const {
    if (!holdsValue(key)) {
        return false;
    }
    const QVariant value = _values.value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    const std::optional<qint64> integer = exactInteger(value);
    if (!integer) {
        fail(key, QStringLiteral("must be a boolean, an integer or null, not %1 %2")
                      .arg(describe(value), value.toString())
                      .trimmed());
    }
    return *integer == 1;
}

// A QVariantHash is copied into a QVariantMap and a QJsonObject is converted, so callers always
// get a map. Any other present type reaches fail, which throws, so control never runs off the end.
std::optional<QVariantMap> RecordFields::optionalObject(const QString& key) const {
    if (!holdsValue(key)) {
        return std::nullopt;
    }
    const QVariant value = _values.value(key);
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return value.toMap();
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            map.insert(it.key(), it.value());
        }
        return map;
    }
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    default:
        break;
    }
    fail(key, QStringLiteral("must be an object, not %1").arg(describe(value)));
}

// Example: 3.0 gives 3, while 3.5, 1e19, and a quint64 above the qint64 maximum give nothing.
// Texts and booleans also give nothing.
std::optional<qint64> RecordFields::exactInteger(const QVariant& value) {
    if (isSignedInteger(value) || isUnsignedInteger(value)) {
        return integerValue(value);
    }
    if (isFloatingPoint(value)) {
        const double number = value.toDouble();
        if (!fitsSigned64(number) || std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

// Accepts only an optional leading + or - followed by ASCII digits. Empty text, a lone sign,
// spaces and a decimal point all give nothing.
std::optional<qint64> RecordFields::parseDecimalInteger(const QString& text) {
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        index = 1;
    }
    if (index == text.size()) {
        return std::nullopt;
    }
    // Accumulate the magnitude as unsigned: the most negative value has no positive twin.
    const quint64 limit = negative ? maxSigned64 + 1 : maxSigned64;
    quint64 magnitude = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text.at(index).unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const quint64 digit = c - u'0';
        // This checks for overflow before multiplying: magnitude*10+digit stays within limit
        // exactly when magnitude <= (limit-digit)/10. Example: for "9223372036854775808" the last
        // step compares 922337203685477580 against 922337203685477579, so the result is nothing.
        // With a leading minus the limit is 2^63, and the same digits read as the minimum.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    // -2^63 cannot be formed by negating a qint64, so it is returned as the minimum directly.
    if (negative) {
        return magnitude == maxSigned64 + 1 ? std::numeric_limits<qint64>::min()
                                            : -static_cast<qint64>(magnitude);
    }
    return static_cast<qint64>(magnitude);
}
