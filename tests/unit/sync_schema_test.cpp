/*
 * Checks the sync schema model by building a small two-table schema, turning it into the JSON the
 * core reads, looking up tables and columns by name, and validating names and flags. twoTables()
 * supplies a local-only table with one column of each type and an insert-only table, and the first
 * two tests start from it. The validation test also uses it as its one fully valid schema.
 */
#include "platform/sync/schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace powersync;

namespace {

Schema twoTables() {
    return Schema{{
        Table{QStringLiteral("notes"),
              {{QStringLiteral("title"), ColumnType::Text},
               {QStringLiteral("rank"), ColumnType::Integer},
               {QStringLiteral("weight"), ColumnType::Real}},
              /*localOnly=*/true},
        Table{QStringLiteral("events"),
              {{QStringLiteral("kind"), ColumnType::Text}},
              /*localOnly=*/false,
              /*insertOnly=*/true},
    }};
}

} // namespace

TEST(SyncSchema, CoreJsonCarriesEveryTableColumnAndFlagInOrder) {
    const QJsonObject json = twoTables().toCoreJson();

    // Plain Table declarations yield no raw tables, so the array is expected to be empty.
    EXPECT_EQ(json.value("raw_tables").toArray(), QJsonArray{});
    const QJsonArray tables = json.value("tables").toArray();
    ASSERT_EQ(tables.size(), 2);

    const QJsonObject notes = tables.at(0).toObject();
    EXPECT_EQ(notes.value("name").toString(), "notes");
    // twoTables() gives no separate view name, so the view takes the table's name.
    EXPECT_EQ(notes.value("view_name").toString(), "notes");
    const QJsonArray expectedColumns{
        QJsonObject{{"name", "title"}, {"type", "TEXT"}},
        QJsonObject{{"name", "rank"}, {"type", "INTEGER"}},
        QJsonObject{{"name", "weight"}, {"type", "REAL"}},
    };
    // QJsonArray equality depends on order, so this also checks that columns keep their
    // declaration order and that Text, Integer and Real map to TEXT, INTEGER and REAL.
    EXPECT_EQ(notes.value("columns").toArray(), expectedColumns);
    EXPECT_EQ(notes.value("indexes").toArray(), QJsonArray{});
    EXPECT_EQ(notes.value("local_only"), QJsonValue(true));
    EXPECT_EQ(notes.value("insert_only"), QJsonValue(false));

    const QJsonObject events = tables.at(1).toObject();
    EXPECT_EQ(events.value("name").toString(), "events");
    EXPECT_EQ(events.value("local_only"), QJsonValue(false));
    EXPECT_EQ(events.value("insert_only"), QJsonValue(true));

    // The core rejects a flag that is not a JSON boolean, so every flag must be one.
    for (const QJsonValue& table : tables) {
        // twoTables() never sets the four flags after insert_only, yet each must still be written
        // out as a real boolean.
        for (const char* flag :
             {"local_only", "insert_only", "include_old", "include_old_only_when_changed",
              "include_metadata", "ignore_empty_update"}) {
            EXPECT_TRUE(table.toObject().value(QLatin1String(flag)).isBool()) << flag;
        }
    }
}

TEST(SyncSchema, LookupFindsTablesAndColumnsByName) {
    const Schema schema = twoTables();
    ASSERT_NE(schema.table("notes"), nullptr);
    // An unknown name yields a null pointer rather than an error.
    EXPECT_EQ(schema.table("missing"), nullptr);
    const Column* rank = schema.table("notes")->column("rank");
    ASSERT_NE(rank, nullptr);
    EXPECT_EQ(rank->type, ColumnType::Integer);
    // kind is a column of events, so looking it up in notes finds nothing: lookups stay within one
    // table.
    EXPECT_EQ(schema.table("notes")->column("kind"), nullptr);
}

TEST(SyncSchema, ValidationRejectsWhatTheCoreWouldMisuse) {
    struct Case {
        const char* what;
        Schema schema;
        bool valid;
    };
    const Table plain{QStringLiteral("items"), {{QStringLiteral("name"), ColumnType::Text}}};
    // A case is valid when validationError() returns empty text. The cases show that id may not be
    // declared in any letter case, that column names clash regardless of case (a and A), and that
    // table names must be unique and non-empty. Names with a quote, a space or a leading digit are
    // refused, and a table cannot be both local-only and insert-only. An empty schema is accepted.
    const Case cases[] = {
        {"sound schema", twoTables(), true},
        {"empty schema", Schema{}, true},
        {"declared id", Schema{{Table{"items", {{"id", ColumnType::Text}}}}}, false},
        {"declared ID in upper case", Schema{{Table{"items", {{"ID", ColumnType::Text}}}}}, false},
        {"duplicate column",
         Schema{{Table{"items", {{"a", ColumnType::Text}, {"A", ColumnType::Integer}}}}}, false},
        {"duplicate table", Schema{{plain, plain}}, false},
        {"empty table name", Schema{{Table{"", {}}}}, false},
        {"quote in table name", Schema{{Table{"it\"ems", {}}}}, false},
        {"space in column name", Schema{{Table{"items", {{"a b", ColumnType::Text}}}}}, false},
        {"column name starting with digit", Schema{{Table{"items", {{"1a", ColumnType::Text}}}}},
         false},
        {"local-only and insert-only", Schema{{Table{"items", {}, true, true}}}, false},
    };
    for (const Case& c : cases) {
        // The case description goes into the failure message so a failing row is named.
        EXPECT_EQ(c.schema.validationError().isEmpty(), c.valid) << c.what;
    }
}
