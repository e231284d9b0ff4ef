// Building ShoppingItem, ShoppingList and UserProfile from SQLite-shaped rows (qlonglong,
// double, QString, null) and from backend JSON objects (numbers as double, nested objects).
#include "models/record_error.h"
#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <gtest/gtest.h>
#include <limits>

namespace {

// A QVariant holding nullptr, the shape of SQL NULL and JSON null. The tests use QVariant()
// instead to mean that the key is absent, and the records treat the two differently in places.
const QVariant null = QVariant::fromValue(nullptr);

// A backend object exactly as the REST client hands it over.
QVariantMap json(const char* text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // A parse error fails the test, but the map is still returned, empty when nothing parsed.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    // toVariantMap turns every JSON number into a double, which is why the records must accept
    // values like 2.0 where an integer is meant.
    return document.object().toVariantMap();
}

// Both with and without take the map by value and return the changed copy, so calls can nest, as
// in without(without(itemRow(), "updated_at"), "created_at").
QVariantMap with(QVariantMap map, const QString& key, const QVariant& value) {
    map.insert(key, value);
    return map;
}

QVariantMap without(QVariantMap map, const QString& key) {
    map.remove(key);
    return map;
}

// Expected timestamps are built in UTC or in local time, because the records read a timestamp with
// an offset or Z as UTC and one without as local time. QDateTime equality alone does not tell
// these apart, which is why some tests also compare timeSpec.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Gives a type name plus text for failure messages, and "invalid" for an empty QVariant.
std::string describe(const QVariant& value) {
    return (QString::fromLatin1(value.typeName() ? value.typeName() : "invalid") + " " +
            value.toString())
        .toStdString();
}

// An items-table row as the local database returns it.
QVariantMap itemRow() {
    // Integers come as qlonglong, is_checked as 0 or 1, timestamps as text with no zone, and empty
    // columns as null.
    return {
        {"id", "item-1"},
        {"list_id", "list-1"},
        {"name", "Milk"},
        {"quantity", qlonglong(2)},
        {"unit", "l"},
        {"added_by", "user-a"},
        {"checked_by", null},
        {"position", qlonglong(4)},
        {"is_checked", qlonglong(0)},
        {"checked_at", null},
        {"created_at", "2024-01-15T10:30:00.123456"},
        {"updated_at", "2024-01-15T11:00:00.000"},
    };
}

QVariantMap listRow() {
    return {
        {"id", "list-1"},          {"name", "Groceries"},
        {"owner_id", "user-a"},    {"position", qlonglong(1)},
        {"invite_code", "ABC123"}, {"created_at", "2024-01-15T10:30:00.000"},
        {"updated_at", null},
    };
}

// created_at ends in Z, so the profile's time is read as UTC.
QVariantMap profileRow() {
    return {
        {"id", "user-a"},         {"email", "anna@example.org"},
        {"display_name", "anna"}, {"avatar_url", "https://example.org/a.png"},
        {"color", "#FF8800"},     {"created_at", "2024-01-01T08:00:00Z"},
    };
}

// fromJson must throw RecordError. Any other exception escapes and fails the test. The message
// must not be empty, and what() must carry the same text.
template <typename Record> void expectRecordError(const QVariantMap& map, const std::string& what) {
    try {
        (void)Record::fromJson(map);
        ADD_FAILURE() << what << ": built a record";
    } catch (const RecordError& error) {
        EXPECT_FALSE(error.message().isEmpty()) << what;
        EXPECT_EQ(QString::fromStdString(error.what()), error.message()) << what;
    }
}

} // namespace

// --- UserProfile ---------------------------------------------------------------------------

TEST(UserProfile, BuildsEveryFieldFromARow) {
    const UserProfile profile = UserProfile::fromJson(profileRow());
    EXPECT_EQ(profile.id(), "user-a");
    EXPECT_EQ(profile.email(), "anna@example.org");
    EXPECT_EQ(profile.displayName(), "anna");
    EXPECT_EQ(profile.avatarUrl(), "https://example.org/a.png");
    EXPECT_EQ(profile.color(), "#FF8800");
    EXPECT_EQ(profile.createdAt(), utc(2024, 1, 1, 8, 0, 0));
    EXPECT_EQ(profile.createdAt().timeSpec(), Qt::UTC);
    // The initial comes from the display name "anna", upper-cased to "A".
    EXPECT_EQ(profile.initial(), "A");
    EXPECT_EQ(profile.parsedColor().rgba(), 0xFFFF8800);
}

TEST(UserProfile, OptionalFieldsAndDefaults) {
    const QDateTime before = QDateTime::currentDateTime();
    // The timestamps before and after this call bound the created_at that was filled in with the
    // current local time.
    const UserProfile bare = UserProfile::fromJson(json(R"({"id": "u"})"));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(bare.email(), std::nullopt);
    EXPECT_EQ(bare.displayName(), std::nullopt);
    EXPECT_EQ(bare.avatarUrl(), std::nullopt);
    // A missing colour falls back to this text, and parsedColor reads it with full alpha.
    EXPECT_EQ(bare.color(), "#5E5CE6");
    EXPECT_EQ(bare.parsedColor().rgba(), 0xFF5E5CE6);
    EXPECT_EQ(bare.createdAt().timeSpec(), Qt::LocalTime);
    EXPECT_LE(before, bare.createdAt());
    EXPECT_LE(bare.createdAt(), after);

    // Null values are treated like absent ones: optional texts become nullopt and the colour falls
    // back to its default.
    const UserProfile nulls = UserProfile::fromJson(json(
        R"({"id": "u", "email": null, "display_name": null, "color": null, "created_at": null})"));
    EXPECT_EQ(nulls.email(), std::nullopt);
    EXPECT_EQ(nulls.color(), "#5E5CE6");

    // An empty colour text is kept as it is and still draws in the default indigo.
    const UserProfile emptyColor = UserProfile::fromJson(with(profileRow(), "color", ""));
    EXPECT_EQ(emptyColor.color(), "");
    EXPECT_EQ(emptyColor.parsedColor().rgba(), 0xFF5E5CE6);
}

TEST(UserProfile, Initial) {
    struct Case {
        QVariant displayName;
        QVariant email;
        const char16_t* initial;
    };
    // The display name is used first, and the email when the name is empty, null or absent. If
    // neither has text, the initial is "?". The first character is upper-cased ("émile" gives
    // "É"), a leading space is kept rather than trimmed, a digit stays as it is, and a character
    // outside the basic plane is kept whole instead of being split in half.
    const Case cases[] = {
        {"anna", "bob@example.org", u"A"},
        {"", "bob@example.org", u"B"},
        {null, "carl@example.org", u"C"},
        {QVariant(), "dora@example.org", u"D"},
        {"", "", u"?"},
        {null, null, u"?"},
        {"émile", null, u"É"},
        {" spaced", null, u" "},
        {"9lives", null, u"9"},
        {QString::fromUtf16(u"\U0001D4D0bc"), null, u"\U0001D4D0"}, // outside the basic plane
    };
    for (const Case& c : cases) {
        QVariantMap row{{"id", "u"}};
        // An invalid QVariant means the key is left out of the row, not set to null.
        if (c.displayName.isValid()) {
            row.insert("display_name", c.displayName);
        }
        if (c.email.isValid()) {
            row.insert("email", c.email);
        }
        EXPECT_EQ(UserProfile::fromJson(row).initial(), QString::fromUtf16(c.initial))
            << describe(c.displayName) << " / " << describe(c.email);
    }
}

TEST(UserProfile, RejectsMissingOrMistypedKeys) {
    struct Case {
        const char* what;
        QVariantMap row;
    };
    // id must be text. Optional fields, when present, must be text too. created_at must be
    // parseable text, so an epoch number is rejected.
    const Case cases[] = {
        {"no id", without(profileRow(), "id")},
        {"null id", with(profileRow(), "id", null)},
        {"numeric id", with(profileRow(), "id", qlonglong(7))},
        {"numeric email", with(profileRow(), "email", qlonglong(7))},
        {"boolean display name", with(profileRow(), "display_name", true)},
        {"numeric colour", with(profileRow(), "color", 0xFF5E5CE6)},
        {"numeric created_at", with(profileRow(), "created_at", qlonglong(1700000000))},
        {"unparsable created_at", with(profileRow(), "created_at", "last tuesday")},
    };
    for (const Case& c : cases) {
        expectRecordError<UserProfile>(c.row, c.what);
    }
}

// --- ShoppingList --------------------------------------------------------------------------

TEST(ShoppingList, BuildsFromALocalRowAndFromBackendJsonAlike) {
    // The zone-less "2024-01-15T10:30:00.000" is read as local time.
    const ShoppingList fromRow = ShoppingList::fromJson(listRow());
    EXPECT_EQ(fromRow.id(), "list-1");
    EXPECT_EQ(fromRow.name(), "Groceries");
    EXPECT_EQ(fromRow.ownerId(), "user-a");
    EXPECT_EQ(fromRow.position(), 1);
    EXPECT_EQ(fromRow.inviteCode(), "ABC123");
    EXPECT_EQ(fromRow.createdAt(), local(2024, 1, 15, 10, 30, 0));
    EXPECT_EQ(fromRow.updatedAt(), std::nullopt);

    const ShoppingList fromJson = ShoppingList::fromJson(
        json(R"({"id": "list-1", "name": "Groceries", "owner_id": "user-a", "position": 1,
                 "invite_code": "ABC123", "created_at": "2024-01-15T10:30:00.000"})"));
    // JSON position 1 arrives as the double 1.0 and updated_at is missing rather than null, yet
    // every field ends up equal to the row version.
    EXPECT_EQ(fromJson, fromRow);

    // "+00:00" gives UTC. The microseconds ".654321" keep only whole milliseconds, so 654.
    const ShoppingList backend = ShoppingList::fromJson(
        json(R"({"id": "l", "name": "n", "owner_id": "o", "position": null, "invite_code": null,
                 "created_at": "2024-01-15T10:30:00.654321+00:00",
                 "updated_at": "2024-01-16T09:00:00+00:00"})"));
    EXPECT_EQ(backend.position(), std::nullopt);
    EXPECT_EQ(backend.inviteCode(), std::nullopt);
    EXPECT_EQ(backend.createdAt(), utc(2024, 1, 15, 10, 30, 0, 654));
    EXPECT_EQ(backend.updatedAt(), utc(2024, 1, 16, 9, 0, 0));
}

TEST(ShoppingList, PositionMustBeAnIntegerWhenPresent) {
    struct Case {
        QVariant position;
        std::optional<qint64> expected; // nullopt with `fails`
        bool fails;
    };
    // Integer-valued doubles are accepted, so 2.0 gives 2 and -0.0 gives 0, and the full qlonglong
    // range is accepted. A fraction (2.5), a double beyond qint64 (1e300), text, booleans and
    // qulonglong max, which is above qint64 max, all throw. An absent or null position gives
    // nullopt.
    const Case cases[] = {
        {qlonglong(2), 2, false},
        {0, 0, false},
        {qlonglong(-3), -3, false},
        {std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::max(), false},
        {2.0, 2, false}, // a JSON integer arrives as a double
        {-0.0, 0, false},
        {QVariant(), std::nullopt, false},
        {null, std::nullopt, false},
        {2.5, std::nullopt, true},
        {1e300, std::nullopt, true},
        {"2", std::nullopt, true},
        {true, std::nullopt, true},
        {std::numeric_limits<qulonglong>::max(), std::nullopt, true},
    };
    for (const Case& c : cases) {
        const QVariantMap row = c.position.isValid() ? with(listRow(), "position", c.position)
                                                     : without(listRow(), "position");
        if (c.fails) {
            expectRecordError<ShoppingList>(row, describe(c.position));
        } else {
            EXPECT_EQ(ShoppingList::fromJson(row).position(), c.expected) << describe(c.position);
        }
    }
    // The same rejection holds for a 2.5 that came through a real JSON parse.
    expectRecordError<ShoppingList>(json(R"({"id": "l", "name": "n", "owner_id": "o",
                                             "position": 2.5})"),
                                    "JSON 2.5");
}

TEST(ShoppingList, TimesDefaultAndCopyWithReplacesNameAndUpdateTime) {
    const QDateTime before = QDateTime::currentDateTime();
    // Without created_at the list is stamped with the current time, while updated_at stays
    // nullopt, unlike ShoppingItem.
    const ShoppingList list = ShoppingList::fromJson(without(listRow(), "created_at"));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before, list.createdAt());
    EXPECT_LE(list.createdAt(), after);
    EXPECT_EQ(list.updatedAt(), std::nullopt);

    const QDateTime renamedAt = local(2024, 2, 1, 12, 0, 0);
    // copyWith returns a new list. Comparing the whole fields() struct shows that only the name
    // and the update time differ.
    const ShoppingList renamed = list.copyWith("Hardware", renamedAt);
    EXPECT_EQ(renamed.name(), "Hardware");
    EXPECT_EQ(renamed.updatedAt(), renamedAt);
    ShoppingList::Fields expected = list.fields();
    expected.name = "Hardware";
    expected.updatedAt = renamedAt;
    EXPECT_EQ(renamed.fields(), expected);
    EXPECT_EQ(list.name(), "Groceries"); // the original is untouched
}

TEST(ShoppingList, RejectsMissingOrMistypedKeys) {
    struct Case {
        const char* what;
        QVariantMap row;
    };
    // "2024-02-30" matches the timestamp shape but names a date that does not exist, so it is
    // rejected. A double owner such as 5.0 is rejected just like any non-text owner.
    const Case cases[] = {
        {"no id", without(listRow(), "id")},
        {"no name", without(listRow(), "name")},
        {"null name", with(listRow(), "name", null)},
        {"no owner", without(listRow(), "owner_id")},
        {"numeric owner", with(listRow(), "owner_id", 5.0)},
        {"numeric invite code", with(listRow(), "invite_code", qlonglong(123456))},
        {"unparsable created_at", with(listRow(), "created_at", "2024-02-30T00:00:00")},
        {"unparsable updated_at", with(listRow(), "updated_at", "soon")},
        {"numeric updated_at", with(listRow(), "updated_at", 1.0)},
    };
    for (const Case& c : cases) {
        expectRecordError<ShoppingList>(c.row, c.what);
    }
}

// --- ShoppingItem --------------------------------------------------------------------------

TEST(ShoppingItem, BuildsFromALocalRowAndFromBackendJsonAlike) {
    // is_checked 0 reads as false. The microseconds ".123456" keep only 123 ms.
    const ShoppingItem fromRow = ShoppingItem::fromJson(itemRow());
    EXPECT_EQ(fromRow.id(), "item-1");
    EXPECT_EQ(fromRow.listId(), "list-1");
    EXPECT_EQ(fromRow.name(), "Milk");
    EXPECT_EQ(fromRow.quantity(), 2);
    EXPECT_EQ(fromRow.unit(), "l");
    EXPECT_FALSE(fromRow.isChecked());
    EXPECT_EQ(fromRow.addedBy(), "user-a");
    EXPECT_EQ(fromRow.checkedBy(), std::nullopt);
    EXPECT_EQ(fromRow.position(), 4);
    EXPECT_EQ(fromRow.createdAt(), local(2024, 1, 15, 10, 30, 0, 123));
    EXPECT_EQ(fromRow.updatedAt(), local(2024, 1, 15, 11, 0, 0));
    EXPECT_EQ(fromRow.addedByProfile(), std::nullopt);
    EXPECT_EQ(fromRow.checkedByProfile(), std::nullopt);

    // Real booleans, double numbers and a null checked_by must build an item equal to the row
    // version.
    const ShoppingItem fromJson = ShoppingItem::fromJson(json(R"({
        "id": "item-1", "list_id": "list-1", "name": "Milk", "quantity": 2, "unit": "l",
        "added_by": "user-a", "checked_by": null, "position": 4, "is_checked": false,
        "checked_at": null, "created_at": "2024-01-15T10:30:00.123456",
        "updated_at": "2024-01-15T11:00:00.000"})"));
    EXPECT_EQ(fromJson, fromRow);
}

TEST(ShoppingItem, IsCheckedTakesBooleansAndIntegersButNotTexts) {
    struct Case {
        QVariant value;
        bool checked;
        bool fails;
    };
    // Booleans are taken as they are. Any integer type is checked only when it is exactly 1, so 0,
    // 2 and -1 all give false. A double is accepted only when it holds an integer, so 1.0 gives
    // true while 0.5 throws. Null and absent give false, and any text throws, even "1" or "true".
    const Case cases[] = {
        {true, true, false},
        {false, false, false},
        {qlonglong(1), true, false},
        {1, true, false},
        {1.0, true, false}, // a JSON 1
        {qlonglong(0), false, false},
        {qlonglong(2), false, false},
        {qlonglong(-1), false, false},
        {null, false, false},
        {QVariant(), false, false},
        {"1", false, true},
        {"true", false, true},
        {"", false, true},
        {0.5, false, true},
    };
    for (const Case& c : cases) {
        const QVariantMap row = c.value.isValid() ? with(itemRow(), "is_checked", c.value)
                                                  : without(itemRow(), "is_checked");
        if (c.fails) {
            expectRecordError<ShoppingItem>(row, describe(c.value));
        } else {
            EXPECT_EQ(ShoppingItem::fromJson(row).isChecked(), c.checked) << describe(c.value);
        }
    }
    // A boolean produced by a real JSON parse is read as checked.
    EXPECT_TRUE(ShoppingItem::fromJson(with(json(R"({"id": "i", "list_id": "l", "name": "n"})"),
                                            "is_checked", json(R"({"v": true})").value("v")))
                    .isChecked());
}

TEST(ShoppingItem, QuantityAndPositionAreReadLeniently) {
    struct Case {
        QVariant value;
        std::optional<qint64> expected;
    };
    // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text counts only as plain
    // ASCII decimal digits with an optional sign and leading zeros, within the qint64 range.
    // Anything else gives no value instead of an error: overflow, spaces, hex, exponents, other
    // scripts' digits, NaN, infinity, out-of-range doubles, booleans, maps, null and absent.
    const Case cases[] = {
        {qlonglong(3), 3},
        {0, 0},
        {qlonglong(-2), -2},
        {3.0, 3},
        {2.9, 2},
        {-2.9, -2},
        {"3", 3},
        {"-4", -4},
        {"+5", 5},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"3.5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\u0663", std::nullopt}, // an Arabic-Indic three
        {1e30, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<qulonglong>::max(), std::nullopt},
        {true, std::nullopt},
        {QVariantMap{{"n", 1}}, std::nullopt},
        {null, std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const Case& c : cases) {
        for (const char* key : {"quantity", "position"}) {
            const QVariantMap row = c.value.isValid() ? with(itemRow(), QLatin1String(key), c.value)
                                                      : without(itemRow(), QLatin1String(key));
            const ShoppingItem item = ShoppingItem::fromJson(row);
            if (QString::fromLatin1(key) == "quantity") {
                EXPECT_EQ(item.quantity(), c.expected) << key << " " << describe(c.value);
            } else {
                // position has no empty state, so every value that quantity leaves as nullopt
                // becomes 0 here.
                EXPECT_EQ(item.position(), c.expected.value_or(0))
                    << key << " " << describe(c.value);
            }
        }
    }
}

TEST(ShoppingItem, UpdatedAtFallsBackToCreatedAt) {
    // With updated_at missing, the item takes its created_at.
    const ShoppingItem stored = ShoppingItem::fromJson(without(itemRow(), "updated_at"));
    EXPECT_EQ(stored.updatedAt(), stored.createdAt());
    EXPECT_EQ(stored.createdAt(), local(2024, 1, 15, 10, 30, 0, 123));

    const ShoppingItem fresh =
        ShoppingItem::fromJson(without(without(itemRow(), "updated_at"), "created_at"));
    EXPECT_EQ(fresh.updatedAt(), fresh.createdAt());
    EXPECT_TRUE(fresh.createdAt().isValid());

    // 11:00 at +01:00 is converted to 10:00 UTC, and the time spec becomes UTC.
    const ShoppingItem zoned =
        ShoppingItem::fromJson(with(itemRow(), "updated_at", "2024-01-15T11:00:00.000+01:00"));
    EXPECT_EQ(zoned.updatedAt(), utc(2024, 1, 15, 10, 0, 0));
    EXPECT_EQ(zoned.updatedAt().timeSpec(), Qt::UTC);
}

TEST(ShoppingItem, AdderProfileComesFromAddedByProfileElseProfiles) {
    const QVariantMap ann{{"id", "user-a"}, {"display_name", "Ann"}};
    const QVariantMap bob{{"id", "user-b"}, {"display_name", "Bob"}};
    struct Case {
        const char* what;
        QVariant addedByProfile;
        QVariant profiles;
        std::optional<QString> adderId;
    };
    // added_by_profile wins over profiles. A null added_by_profile falls back to profiles, and a
    // null or absent profiles leaves no adder. None of these keys ever fills checkedByProfile.
    const Case cases[] = {
        {"both present", ann, bob, "user-a"},
        {"only added_by_profile", ann, QVariant(), "user-a"},
        {"added_by_profile null", null, bob, "user-b"},
        {"only profiles", QVariant(), bob, "user-b"},
        {"profiles null", QVariant(), null, std::nullopt},
        {"neither", QVariant(), QVariant(), std::nullopt},
    };
    for (const Case& c : cases) {
        QVariantMap row = itemRow();
        if (c.addedByProfile.isValid()) {
            row.insert("added_by_profile", c.addedByProfile);
        }
        if (c.profiles.isValid()) {
            row.insert("profiles", c.profiles);
        }
        const ShoppingItem item = ShoppingItem::fromJson(row);
        EXPECT_EQ(item.addedByProfile().has_value(), c.adderId.has_value()) << c.what;
        if (item.addedByProfile() && c.adderId) {
            EXPECT_EQ(item.addedByProfile()->id(), *c.adderId) << c.what;
        }
        EXPECT_EQ(item.checkedByProfile(), std::nullopt) << c.what;
    }

    // Nested objects as the backend sends them.
    const ShoppingItem backend = ShoppingItem::fromJson(json(R"({
        "id": "i", "list_id": "l", "name": "Eggs", "is_checked": true, "checked_by": "user-b",
        "profiles": {"id": "user-a", "email": "ann@example.org", "color": "#112233",
                     "created_at": "2024-01-01T00:00:00+00:00"},
        "checked_by_profile": {"id": "user-b", "display_name": "bob"}})"));
    ASSERT_TRUE(backend.addedByProfile().has_value());
    EXPECT_EQ(backend.addedByProfile()->initial(), "A");
    EXPECT_EQ(backend.addedByProfile()->parsedColor().rgba(), 0xFF112233);
    ASSERT_TRUE(backend.checkedByProfile().has_value());
    EXPECT_EQ(backend.checkedByProfile()->id(), "user-b");
    EXPECT_EQ(backend.checkedByProfile()->initial(), "B");
}

TEST(ShoppingItem, RejectsMissingOrMistypedKeysAndBadNestedProfiles) {
    struct Case {
        const char* what;
        QVariantMap row;
    };
    // Nested profiles must be maps holding a text id and a parseable created_at. A list or a text
    // under a profile key throws, and so does a bad field inside one.
    const Case cases[] = {
        {"no id", without(itemRow(), "id")},
        {"no list_id", without(itemRow(), "list_id")},
        {"null name", with(itemRow(), "name", null)},
        {"numeric name", with(itemRow(), "name", qlonglong(1))},
        {"numeric unit", with(itemRow(), "unit", qlonglong(1))},
        {"numeric added_by", with(itemRow(), "added_by", qlonglong(1))},
        {"boolean checked_by", with(itemRow(), "checked_by", false)},
        {"unparsable created_at", with(itemRow(), "created_at", "2024-01-15T10:3")},
        {"unparsable updated_at", with(itemRow(), "updated_at", "2024-01-15X")},
        {"added_by_profile text", with(itemRow(), "added_by_profile", "user-a")},
        {"profiles list", with(itemRow(), "profiles", QVariantList{QVariantMap{{"id", "a"}}})},
        {"added_by_profile without id", with(itemRow(), "added_by_profile", QVariantMap{})},
        {"checked_by_profile without id",
         with(itemRow(), "checked_by_profile", QVariantMap{{"display_name", "x"}})},
        {"checked_by_profile bad time",
         with(itemRow(), "checked_by_profile", QVariantMap{{"id", "b"}, {"created_at", "?"}})},
    };
    for (const Case& c : cases) {
        expectRecordError<ShoppingItem>(c.row, c.what);
    }
}

TEST(Records, ExposePropertiesToQml) {
    // The adder is the full profileRow. quantity is null, so the item has no quantity.
    const ShoppingItem item = ShoppingItem::fromJson(
        with(with(itemRow(), "added_by_profile", profileRow()), "quantity", null));
    const QMetaObject& meta = ShoppingItem::staticMetaObject;
    // Reads a property by name through the gadget's meta-object. A missing name fails the
    // expectation and yields an invalid QVariant, so the later checks fail instead of crashing.
    const auto read = [&](const char* name) {
        const int index = meta.indexOfProperty(name);
        EXPECT_GE(index, 0) << name;
        return index < 0 ? QVariant() : meta.property(index).readOnGadget(&item);
    };
    EXPECT_EQ(read("name").toString(), "Milk");
    // A null quantity is exposed as an invalid QVariant rather than 0.
    EXPECT_FALSE(read("quantity").isValid()); // absent stays distinguishable from 0
    EXPECT_EQ(read("unit").toString(), "l");
    EXPECT_EQ(read("position").toLongLong(), 4);
    EXPECT_EQ(read("isChecked").toBool(), false);
    // An absent checker profile is also exposed as an invalid QVariant.
    EXPECT_FALSE(read("checkedByProfile").isValid());
    const UserProfile adder = read("addedByProfile").value<UserProfile>();
    EXPECT_EQ(adder.id(), "user-a");

    const QMetaObject& profileMeta = UserProfile::staticMetaObject;
    // The values computed from other fields, initial and parsedColor, are exposed as properties
    // too. Here the adder's display name "anna" gives "A" and its colour text gives the matching
    // opaque colour.
    EXPECT_EQ(profileMeta.property(profileMeta.indexOfProperty("initial"))
                  .readOnGadget(&adder)
                  .toString(),
              "A");
    EXPECT_EQ(profileMeta.property(profileMeta.indexOfProperty("parsedColor"))
                  .readOnGadget(&adder)
                  .value<QColor>()
                  .rgba(),
              0xFFFF8800);
}
