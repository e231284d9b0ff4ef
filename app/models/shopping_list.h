#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// One shopping list. Immutable: built by fromJson or from its fields, replaced rather than
// changed (copyWith).
class ShoppingList {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString ownerId READ ownerId CONSTANT)
    Q_PROPERTY(QVariant position READ positionValue CONSTANT)
    Q_PROPERTY(QVariant inviteCode READ inviteCodeValue CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(QVariant updatedAt READ updatedAtValue CONSTANT)

public:
    struct Fields {
        QString id;
        QString name;
        QString ownerId;
        std::optional<qint64> position;
        std::optional<QString> inviteCode;
        QDateTime createdAt;
        std::optional<QDateTime> updatedAt;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    ShoppingList() = default;
    explicit ShoppingList(Fields fields);

    // Builds a list from a local row or a backend object: `id`, `name` and `owner_id` (texts)
    // are required; `position` must be an integer when present (a floating-point number with a
    // fraction, or a text, fails); `invite_code` is an optional text; `created_at` defaults to
    // the current local time; `updated_at` stays absent when missing. Throws RecordError.
    [[nodiscard]] static ShoppingList fromJson(const QVariantMap& values);

    // The same list with another name and update time.
    [[nodiscard]] ShoppingList copyWith(const QString& name, const QDateTime& updatedAt) const;

    [[nodiscard]] const QString& id() const { return _fields.id; }
    [[nodiscard]] const QString& name() const { return _fields.name; }
    [[nodiscard]] const QString& ownerId() const { return _fields.ownerId; }
    [[nodiscard]] const std::optional<qint64>& position() const { return _fields.position; }
    [[nodiscard]] const std::optional<QString>& inviteCode() const { return _fields.inviteCode; }
    [[nodiscard]] const QDateTime& createdAt() const { return _fields.createdAt; }
    [[nodiscard]] const std::optional<QDateTime>& updatedAt() const { return _fields.updatedAt; }
    [[nodiscard]] const Fields& fields() const { return _fields; }

    friend bool operator==(const ShoppingList&, const ShoppingList&) = default;

private:
    [[nodiscard]] QVariant positionValue() const;
    [[nodiscard]] QVariant inviteCodeValue() const;
    [[nodiscard]] QVariant updatedAtValue() const;

    Fields _fields;
};

Q_DECLARE_METATYPE(ShoppingList)
