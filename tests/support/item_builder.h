#pragma once

// Items and profiles for tests: what a test names is set, the rest has a fixed value (list
// "list-1", the id as name, created and updated 2024-05-01 09:00).

#include "models/shopping_item.h"
#include "models/user_profile.h"

#include <QDateTime>

namespace testing_support {

class ItemBuilder {
public:
    explicit ItemBuilder(const QString& id) {
        m_fields.id = id;
        m_fields.listId = QStringLiteral("list-1");
        m_fields.name = id;
        m_fields.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
        m_fields.updatedAt = m_fields.createdAt;
    }

    ItemBuilder& name(const QString& name) {
        m_fields.name = name;
        return *this;
    }
    ItemBuilder& position(qint64 position) {
        m_fields.position = position;
        return *this;
    }
    ItemBuilder& checked(bool checked = true) {
        m_fields.isChecked = checked;
        return *this;
    }
    ItemBuilder& quantity(std::optional<qint64> quantity) {
        m_fields.quantity = quantity;
        return *this;
    }
    ItemBuilder& unit(std::optional<QString> unit) {
        m_fields.unit = std::move(unit);
        return *this;
    }
    ItemBuilder& addedBy(const UserProfile& profile) {
        m_fields.addedBy = profile.id();
        m_fields.addedByProfile = profile;
        return *this;
    }
    ItemBuilder& checkedBy(const UserProfile& profile) {
        m_fields.checkedBy = profile.id();
        m_fields.checkedByProfile = profile;
        return *this;
    }

    [[nodiscard]] ShoppingItem build() const { return ShoppingItem(m_fields); }
    operator ShoppingItem() const { return build(); } // NOLINT: a builder stands for its item

private:
    ShoppingItem::Fields m_fields;
};

// A profile with a name and a colour.
inline UserProfile profileOf(const QString& id, const QString& name,
                             const QString& colour = UserProfile::defaultColor) {
    UserProfile::Fields fields;
    fields.id = id;
    fields.displayName = name;
    fields.color = colour;
    return UserProfile(std::move(fields));
}

} // namespace testing_support
