/*
 * Builds ShoppingItem values from field maps through RecordFields. Optional fields are exposed to
 * QML as QVariants that are invalid when absent. Fields sit behind a shared pointer to const, so
 * copies share one block and never change it.
 */
#include "models/shopping_item.h"

#include "models/record_fields.h"

namespace {

template <typename T> QVariant toVariant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// An absent key gives nothing. A present value that is not an object, or an object that
// UserProfile::fromJson rejects, throws RecordError.
std::optional<UserProfile> nestedProfile(const RecordFields& read, const QString& key) {
    const std::optional<QVariantMap> object = read.optionalObject(key);
    if (!object) {
        return std::nullopt;
    }
    return UserProfile::fromJson(*object);
}

} // namespace

// Default items share one empty Fields block, so _fields is never null for the accessors or
// operator==.
ShoppingItem::ShoppingItem() {
    static const auto empty = std::make_shared<const Fields>();
    _fields = empty;
}

ShoppingItem::ShoppingItem(Fields fields)
    : _fields(std::make_shared<const Fields>(std::move(fields))) {}

ShoppingItem ShoppingItem::fromJson(const QVariantMap& values) {
    const RecordFields read(values, QStringLiteral("ShoppingItem"));
    Fields fields;
    fields.id = read.requiredText(QStringLiteral("id"));
    fields.listId = read.requiredText(QStringLiteral("list_id"));
    fields.name = read.requiredText(QStringLiteral("name"));
    fields.quantity = read.lenientInteger(QStringLiteral("quantity"));
    fields.unit = read.optionalText(QStringLiteral("unit"));
    fields.isChecked = read.checkedFlag(QStringLiteral("is_checked"));
    fields.addedBy = read.optionalText(QStringLiteral("added_by"));
    fields.checkedBy = read.optionalText(QStringLiteral("checked_by"));
    fields.position = read.lenientInteger(QStringLiteral("position")).value_or(0);
    // The current time is taken on each call when the key is absent, so two reads of the same row
    // without created_at can yield unequal items.
    fields.createdAt =
        read.optionalDateTime(QStringLiteral("created_at")).value_or(QDateTime::currentDateTime());
    // This must come after createdAt, since it falls back to createdAt's value.
    fields.updatedAt =
        read.optionalDateTime(QStringLiteral("updated_at")).value_or(fields.createdAt);
    // The local items query nests the adder's profile under added_by_profile; rows read from
    // the backend embed it as profiles.
    const QString adderKey = read.holdsValue(QStringLiteral("added_by_profile"))
                                 ? QStringLiteral("added_by_profile")
                                 : QStringLiteral("profiles");
    // A null added_by_profile counts as absent, so the embedded profiles object is read in that
    // case.
    fields.addedByProfile = nestedProfile(read, adderKey);
    fields.checkedByProfile = nestedProfile(read, QStringLiteral("checked_by_profile"));
    return ShoppingItem(std::move(fields));
}

QVariant ShoppingItem::quantityValue() const {
    return toVariant(_fields->quantity);
}
QVariant ShoppingItem::unitValue() const {
    return toVariant(_fields->unit);
}
QVariant ShoppingItem::addedByValue() const {
    return toVariant(_fields->addedBy);
}
QVariant ShoppingItem::checkedByValue() const {
    return toVariant(_fields->checkedBy);
}
QVariant ShoppingItem::addedByProfileValue() const {
    return toVariant(_fields->addedByProfile);
}
QVariant ShoppingItem::checkedByProfileValue() const {
    return toVariant(_fields->checkedByProfile);
}
