#pragma once

// Reading the fields of one record from a map of names to values. The map comes from a SQLite
// row (qlonglong, double, QString or null values) or from a backend JSON object converted with
// QJsonObject::toVariantMap() (numbers arrive as double, objects as nested QVariantMap). A
// missing key and a null value both count as absent.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class RecordFields {
public:
    // `recordName` names the record in error messages ("ShoppingItem").
    RecordFields(const QVariantMap& values, QString recordName);

    [[nodiscard]] bool holdsValue(const QString& key) const;

    // A text that must be present. Throws RecordError when it is absent or not a text.
    [[nodiscard]] QString requiredText(const QString& key) const;
    // A text or nothing. Throws RecordError when present but not a text.
    [[nodiscard]] std::optional<QString> optionalText(const QString& key) const;
    // An ISO 8601 date-time text or nothing. Throws RecordError when present but not a text or
    // not a date-time.
    [[nodiscard]] std::optional<QDateTime> optionalDateTime(const QString& key) const;
    // An integer or nothing. A whole-valued floating-point number counts as an integer, since
    // JSON numbers have no separate integer type. Throws RecordError for any other value.
    [[nodiscard]] std::optional<qint64> strictInteger(const QString& key) const;
    // An integer read leniently: an integer as is, a floating-point number truncated toward
    // zero, a decimal integer text parsed; anything else (and a number out of range) gives
    // nothing. Never throws.
    [[nodiscard]] std::optional<qint64> lenientInteger(const QString& key) const;
    // A tick flag: a boolean as is; otherwise an integer (true exactly when 1) or absent (false).
    // Throws RecordError for any other value.
    [[nodiscard]] bool checkedFlag(const QString& key) const;
    // A nested object or nothing. Throws RecordError when present but not an object.
    [[nodiscard]] std::optional<QVariantMap> optionalObject(const QString& key) const;

    // The value, when it is an integer or a whole-valued floating-point number within range.
    [[nodiscard]] static std::optional<qint64> exactInteger(const QVariant& value);
    // The decimal integer written in the text: an optional sign and ASCII digits only.
    [[nodiscard]] static std::optional<qint64> parseDecimalInteger(const QString& text);

private:
    [[noreturn]] void fail(const QString& key, const QString& problem) const;

    const QVariantMap& _values;
    QString _recordName;
};
