/*
 * Builds ShoppingList values from field maps through RecordFields. Optional fields are converted
 * to QVariants for QML, giving an invalid QVariant when absent.
 */
#include "models/shopping_list.h"

#include "models/record_fields.h"

ShoppingList::ShoppingList(Fields fields)
    : _fields(std::move(fields)) {}

ShoppingList ShoppingList::fromJson(const QVariantMap& values) {
    const RecordFields read(values, QStringLiteral("ShoppingList"));
    Fields fields;
    fields.id = read.requiredText(QStringLiteral("id"));
    fields.name = read.requiredText(QStringLiteral("name"));
    fields.ownerId = read.requiredText(QStringLiteral("owner_id"));
    // This is strict, unlike an item's lenient position: 2.0 reads as 2, but 2.5 or the text "2"
    // throws.
    fields.position = read.strictInteger(QStringLiteral("position"));
    fields.inviteCode = read.optionalText(QStringLiteral("invite_code"));
    fields.createdAt =
        read.optionalDateTime(QStringLiteral("created_at")).value_or(QDateTime::currentDateTime());
    // Left absent when missing, unlike an item's update time, which falls back to createdAt.
    fields.updatedAt = read.optionalDateTime(QStringLiteral("updated_at"));
    return ShoppingList(std::move(fields));
}

// The id, owner, position, invite code and creation time are carried over unchanged.
ShoppingList ShoppingList::copyWith(const QString& name, const QDateTime& updatedAt) const {
    Fields fields = _fields;
    fields.name = name;
    fields.updatedAt = updatedAt;
    return ShoppingList(std::move(fields));
}

QVariant ShoppingList::positionValue() const {
    return _fields.position ? QVariant(*_fields.position) : QVariant();
}

QVariant ShoppingList::inviteCodeValue() const {
    return _fields.inviteCode ? QVariant(*_fields.inviteCode) : QVariant();
}

QVariant ShoppingList::updatedAtValue() const {
    return _fields.updatedAt ? QVariant(*_fields.updatedAt) : QVariant();
}
