#pragma once

#include "models/user_profile.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

// One item of a shopping list, optionally with the profiles of the users who added and ticked
// it. Immutable: built by fromJson or from its fields, replaced rather than changed.
class ShoppingItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString listId READ listId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QVariant quantity READ quantityValue CONSTANT)
    Q_PROPERTY(QVariant unit READ unitValue CONSTANT)
    Q_PROPERTY(bool isChecked READ isChecked CONSTANT)
    Q_PROPERTY(QVariant addedBy READ addedByValue CONSTANT)
    Q_PROPERTY(QVariant checkedBy READ checkedByValue CONSTANT)
    Q_PROPERTY(qint64 position READ position CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt CONSTANT)
    Q_PROPERTY(QVariant addedByProfile READ addedByProfileValue CONSTANT)
    Q_PROPERTY(QVariant checkedByProfile READ checkedByProfileValue CONSTANT)

public:
    struct Fields {
        QString id;
        QString listId;
        QString name;
        std::optional<qint64> quantity;
        std::optional<QString> unit;
        bool isChecked = false;
        std::optional<QString> addedBy;
        std::optional<QString> checkedBy;
        qint64 position = 0;
        QDateTime createdAt;
        QDateTime updatedAt;
        std::optional<UserProfile> addedByProfile;
        std::optional<UserProfile> checkedByProfile;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    ShoppingItem();
    // Copying costs one reference count; there is no move, so no item is ever left empty.
    ShoppingItem(const ShoppingItem&) = default;
    ShoppingItem& operator=(const ShoppingItem&) = default;
    ~ShoppingItem() = default;
    explicit ShoppingItem(Fields fields);

    // Builds an item from a local row or a backend object:
    // - `id`, `list_id`, `name`: required texts; `unit`, `added_by`, `checked_by`: optional texts;
    // - `quantity`, `position`: lenient integers (a number is truncated toward zero, a decimal
    //   text is parsed, anything else is absent); `position` is 0 when absent;
    // - `is_checked`: a boolean as is, else an integer or null, ticked exactly when 1;
    // - `created_at` defaults to the current local time, `updated_at` to `created_at`;
    // - the adder's profile comes from `added_by_profile`, else from an embedded `profiles`
    //   object; the ticker's from `checked_by_profile`.
    // Throws RecordError.
    [[nodiscard]] static ShoppingItem fromJson(const QVariantMap& values);

    [[nodiscard]] const QString& id() const { return _fields->id; }
    [[nodiscard]] const QString& listId() const { return _fields->listId; }
    [[nodiscard]] const QString& name() const { return _fields->name; }
    [[nodiscard]] const std::optional<qint64>& quantity() const { return _fields->quantity; }
    [[nodiscard]] const std::optional<QString>& unit() const { return _fields->unit; }
    [[nodiscard]] bool isChecked() const { return _fields->isChecked; }
    [[nodiscard]] const std::optional<QString>& addedBy() const { return _fields->addedBy; }
    [[nodiscard]] const std::optional<QString>& checkedBy() const { return _fields->checkedBy; }
    [[nodiscard]] qint64 position() const { return _fields->position; }
    [[nodiscard]] const QDateTime& createdAt() const { return _fields->createdAt; }
    [[nodiscard]] const QDateTime& updatedAt() const { return _fields->updatedAt; }
    [[nodiscard]] const std::optional<UserProfile>& addedByProfile() const {
        return _fields->addedByProfile;
    }
    [[nodiscard]] const std::optional<UserProfile>& checkedByProfile() const {
        return _fields->checkedByProfile;
    }
    [[nodiscard]] const Fields& fields() const { return *_fields; }

    // Copies share their fields, so an unchanged item compares equal at once.
    friend bool operator==(const ShoppingItem& a, const ShoppingItem& b) {
        return a._fields == b._fields || *a._fields == *b._fields;
    }

private:
    [[nodiscard]] QVariant quantityValue() const;
    [[nodiscard]] QVariant unitValue() const;
    [[nodiscard]] QVariant addedByValue() const;
    [[nodiscard]] QVariant checkedByValue() const;
    [[nodiscard]] QVariant addedByProfileValue() const;
    [[nodiscard]] QVariant checkedByProfileValue() const;

    // Shared by every copy: a list of thousands of items is copied and compared whole on every
    // change of one of them.
    std::shared_ptr<const Fields> _fields;
};

Q_DECLARE_METATYPE(ShoppingItem)
