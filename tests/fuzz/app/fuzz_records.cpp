// The records built from backend JSON objects and local rows: any JSON the backend (or a
// member's client through it) can put into a row.

#include "fuzz_check.h"
#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <exception>

namespace {

// The same values as a SQLite row gives them: whole numbers as integers.
QVariantMap asSqliteRow(const QVariantMap& json) {
    QVariantMap row;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QVariant& value = it.value();
        if (value.typeId() == QMetaType::Double) {
            const double number = value.toDouble();
            if (std::isfinite(number) && std::trunc(number) == number &&
                std::fabs(number) < 9.0e18) {
                row.insert(it.key(), qlonglong(number));
                continue;
            }
        }
        if (value.typeId() == QMetaType::Bool) {
            row.insert(it.key(), qlonglong(value.toBool() ? 1 : 0));
            continue;
        }
        row.insert(it.key(), value);
    }
    return row;
}

void readProfile(const UserProfile& profile) {
    FUZZ_CHECK(!profile.id().isNull());
    FUZZ_CHECK(!profile.initial().isEmpty());
    FUZZ_CHECK(profile.parsedColor().isValid());
}

// Builds every record the values could be; a refusal is a RecordError, never anything else.
void readAll(const QVariantMap& values) {
    try {
        const ShoppingItem item = ShoppingItem::fromJson(values);
        FUZZ_CHECK(!item.id().isNull() && !item.listId().isNull() && !item.name().isNull());
        FUZZ_CHECK(item.createdAt().isValid() && item.updatedAt().isValid());
        if (item.addedByProfile()) {
            readProfile(*item.addedByProfile());
        }
        if (item.checkedByProfile()) {
            readProfile(*item.checkedByProfile());
        }
    } catch (const std::exception&) {
    }
    try {
        const ShoppingList list = ShoppingList::fromJson(values);
        FUZZ_CHECK(!list.id().isNull() && !list.ownerId().isNull());
        FUZZ_CHECK(list.createdAt().isValid());
        (void)list.copyWith(list.name(), list.createdAt());
    } catch (const std::exception&) {
    }
    try {
        readProfile(UserProfile::fromJson(values));
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject()) {
        return 0;
    }
    const QVariantMap values = document.object().toVariantMap();
    readAll(values);
    readAll(asSqliteRow(values));
    return 0;
}
