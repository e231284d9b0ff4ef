/*
 * Checks two rules of SupabaseConnector directly, with no network or database. classifyRestError
 * decides, from a PostgREST error and the kind of queued change, whether the change is ignored,
 * set aside or retried. _prepareItemData reshapes a row before upload. SupabaseConnectorTestPeer
 * gives the tests a static way to call _prepareItemData; each case in both tables is checked
 * independently.
 */
#include "platform/supabase/errors.h"
#include "services/supabase_connector.h"

#include <QVariantMap>
#include <gtest/gtest.h>

struct SupabaseConnectorTestPeer {
    static QVariantMap prepare(const QVariantMap& data, const QString& table) {
        return SupabaseConnector::_prepareItemData(data, table);
    }
};

namespace {

using Handling = SupabaseConnector::RestErrorHandling;
using powersync::UpdateType;

// One row of the table: the PostgREST code and HTTP status of the error, the kind of change that
// failed, and the handling expected.
struct ErrorCase {
    const char* code;
    int status;
    UpdateType kind;
    Handling expected;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to name a failing parameter as
// code, status and change kind instead of raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.code << " " << c.status << " " << powersync::updateTypeName(c.kind).toStdString();
}

class RestErrorClassification : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RestErrorClassification, DecidesWhatHappensToTheOperation) {
    const ErrorCase& c = GetParam();
    // Only the code and the status vary. The message is fixed and the two empty strings fill the
    // remaining fields, so these cases exercise code and status only.
    const supabase::PostgrestError error(QStringLiteral("message"), QString::fromLatin1(c.code),
                                         QString(), QString(), c.status);
    EXPECT_EQ(SupabaseConnector::classifyRestError(error, c.kind), c.expected);
}

// Read by rule: for PGRST116 the result depends on the change kind. Any other 4xx status except
// 401, 408 and 429 is set aside. 401, 408, 429 and 5xx are retried whatever the code. A status
// that is no refusal, such as 200 or 0, is also retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestErrorClassification,
    ::testing::Values(
        // A delete of a row that is not there any more is done; a put or patch is refused.
        ErrorCase{"PGRST116", 406, UpdateType::Delete, Handling::Ignore},
        ErrorCase{"PGRST116", 406, UpdateType::Put, Handling::SetAside},
        ErrorCase{"PGRST116", 406, UpdateType::Patch, Handling::SetAside},
        // Every other refusal with a 4xx status is the same each time: an unknown column or
        // table, row-level security, data exceptions, broken constraints, a request the
        // interface cannot parse, codes it does not document.
        ErrorCase{"PGRST204", 400, UpdateType::Put, Handling::SetAside},
        ErrorCase{"PGRST204", 400, UpdateType::Patch, Handling::SetAside},
        ErrorCase{"42501", 403, UpdateType::Put, Handling::SetAside},
        ErrorCase{"42501", 403, UpdateType::Delete, Handling::SetAside},
        ErrorCase{"22P02", 400, UpdateType::Patch, Handling::SetAside},
        ErrorCase{"23505", 409, UpdateType::Put, Handling::SetAside},
        ErrorCase{"23503", 409, UpdateType::Patch, Handling::SetAside},
        ErrorCase{"42P01", 404, UpdateType::Put, Handling::SetAside},
        ErrorCase{"PGRST100", 400, UpdateType::Patch, Handling::SetAside},
        ErrorCase{"42804", 400, UpdateType::Put, Handling::SetAside},
        ErrorCase{"", 413, UpdateType::Put, Handling::SetAside},
        ErrorCase{"FAULT", 422, UpdateType::Delete, Handling::SetAside},
        // The status wins over the code when the service or the token is the problem.
        ErrorCase{"42501", 401, UpdateType::Put, Handling::Retry},
        ErrorCase{"PGRST301", 401, UpdateType::Patch, Handling::Retry},
        ErrorCase{"23505", 503, UpdateType::Put, Handling::Retry},
        ErrorCase{"57014", 500, UpdateType::Put, Handling::Retry},
        ErrorCase{"", 408, UpdateType::Put, Handling::Retry},
        ErrorCase{"", 429, UpdateType::Delete, Handling::Retry},
        ErrorCase{"FAULT", 502, UpdateType::Delete, Handling::Retry},
        // An error object with a status that is no refusal says nothing about the change.
        ErrorCase{"23505", 200, UpdateType::Put, Handling::Retry},
        ErrorCase{"PGRST116", 0, UpdateType::Delete, Handling::Retry}));

// A table name, a row as read locally, and the row expected after preparation, which is compared
// both by value and by type.
struct PrepareCase {
    const char* name;
    QString table;
    QVariantMap data;
    QVariantMap expected;
};

TEST(PrepareItemData, TurnsTheIntegerTickOfItemsIntoABoolean) {
    // A null QVariant typed std::nullptr_t, so the null case checks that a null is not turned into
    // false.
    const QVariant null(QMetaType::fromType<std::nullptr_t>());
    // Only the items table and only its is_checked key change: 1 becomes true, while 0 and any
    // other integer become false. A null, an existing bool, other keys and other tables pass
    // through unchanged.
    const QList<PrepareCase> cases{
        {"ticked",
         QStringLiteral("items"),
         {{QStringLiteral("is_checked"), qlonglong(1)},
          {QStringLiteral("name"), QStringLiteral("Milk")}},
         {{QStringLiteral("is_checked"), true}, {QStringLiteral("name"), QStringLiteral("Milk")}}},
        {"unticked",
         QStringLiteral("items"),
         {{QStringLiteral("is_checked"), qlonglong(0)}},
         {{QStringLiteral("is_checked"), false}}},
        {"any other integer",
         QStringLiteral("items"),
         {{QStringLiteral("is_checked"), qlonglong(2)}},
         {{QStringLiteral("is_checked"), false}}},
        {"null stays",
         QStringLiteral("items"),
         {{QStringLiteral("is_checked"), null}},
         {{QStringLiteral("is_checked"), null}}},
        {"boolean stays",
         QStringLiteral("items"),
         {{QStringLiteral("is_checked"), true}},
         {{QStringLiteral("is_checked"), true}}},
        {"key missing",
         QStringLiteral("items"),
         {{QStringLiteral("quantity"), qlonglong(1)}},
         {{QStringLiteral("quantity"), qlonglong(1)}}},
        {"other table",
         QStringLiteral("lists"),
         {{QStringLiteral("is_checked"), qlonglong(1)}, {QStringLiteral("position"), qlonglong(3)}},
         {{QStringLiteral("is_checked"), qlonglong(1)},
          {QStringLiteral("position"), qlonglong(3)}}},
    };
    for (const PrepareCase& c : cases) {
        const QVariantMap prepared = SupabaseConnectorTestPeer::prepare(c.data, c.table);
        EXPECT_EQ(prepared, c.expected) << c.name;
        // Equality alone could accept a value of another type that compares equal, such as 1 for
        // true, so the type id of each expected key is compared too.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            EXPECT_EQ(prepared.value(it.key()).typeId(), it.value().typeId())
                << c.name << ": " << it.key().toStdString();
        }
    }
}

} // namespace
