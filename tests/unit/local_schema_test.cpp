/*
 * Checks the local schema's tables, columns and local-only flags against an expected list. It then
 * loads the sync core extension into an in-memory SQLite database, installs the schema's JSON
 * through powersync_replace_schema, and inspects the resulting views and the ps_crud upload queue.
 * Raw SQLite handles are wrapped in unique_ptr with deleters, so statements are finalised and the
 * database closed on scope exit. Because statements are declared after the database, they are
 * destroyed before it.
 */
#include "models/local_schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

using powersync::ColumnType;

namespace {

// Order counts: tables and columns are compared by index against the schema. The id column is left
// out because the core adds it.
struct ExpectedTable {
    const char* name;
    bool localOnly;
    QList<std::pair<const char*, ColumnType>> columns;
};

const ColumnType T = ColumnType::Text;
const ColumnType I = ColumnType::Integer;

// Only profiles is local-only; the other three tables are synchronised and their writes are queued
// for upload.
const QList<ExpectedTable> expectedTables{
    {"profiles",
     true,
     {{"email", T},
      {"display_name", T},
      {"avatar_url", T},
      {"color", T},
      {"fcm_token", T},
      {"created_at", T},
      {"updated_at", T}}},
    {"lists",
     false,
     {{"name", T},
      {"owner_id", T},
      {"position", I},
      {"invite_code", T},
      {"created_at", T},
      {"updated_at", T}}},
    {"list_members", false, {{"list_id", T}, {"user_id", T}, {"created_at", T}}},
    {"items",
     false,
     {{"list_id", T},
      {"name", T},
      {"quantity", I},
      {"unit", T},
      {"added_by", T},
      {"checked_by", T},
      {"position", I},
      {"is_checked", I},
      {"checked_at", T},
      {"created_at", T},
      {"updated_at", T}}},
};

// sqlite3_close refuses to close while statements remain unfinalised, so every Statement must go
// out of scope before its Database.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A database with the sync core loaded, the way the sync client opens one.
Database openWithCore() {
    // ASSERT_* cannot be used in a function that returns a value, so failures are recorded with
    // EXPECT and the handle is returned anyway.
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    Database db(raw);
    // Extension loading is switched on only around the one load call and switched off again right
    // after it.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char* error = nullptr;
    const int rc =
        sqlite3_load_extension(db.get(), BRELO_POWERSYNC_CORE, "sqlite3_powersync_init", &error);
    EXPECT_EQ(rc, SQLITE_OK) << "loading " << BRELO_POWERSYNC_CORE << ": " << (error ? error : "?");
    sqlite3_free(error);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return db;
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "?");
    sqlite3_free(error);
}

// Passes the UTF-8 byte length explicitly, so SQLite does not scan for a terminator.
Statement prepare(sqlite3* db, const QString& sql) {
    sqlite3_stmt* raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    EXPECT_EQ(sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr), SQLITE_OK)
        << utf8.constData() << ": " << sqlite3_errmsg(db);
    return Statement(raw);
}

// Reads the first column of the first row as an integer. The statement is finalised when the
// function returns.
qint64 count(sqlite3* db, const QString& sql) {
    const Statement statement = prepare(db, sql);
    EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_ROW) << sql.toStdString();
    return sqlite3_column_int64(statement.get(), 0);
}

} // namespace

// Expects no validation message, then compares each table and column by position with the expected
// list.
TEST(LocalSchema, DeclaresTheFourTablesTheirColumnsAndWhichStayLocal) {
    const powersync::Schema& schema = localSchema();
    EXPECT_EQ(schema.validationError(), QString());
    ASSERT_EQ(schema.tables.size(), expectedTables.size());
    for (qsizetype t = 0; t < expectedTables.size(); ++t) {
        const ExpectedTable& expected = expectedTables.at(t);
        const powersync::Table& table = schema.tables.at(t);
        EXPECT_EQ(table.name, QString::fromLatin1(expected.name));
        EXPECT_EQ(table.localOnly, expected.localOnly) << expected.name;
        EXPECT_FALSE(table.insertOnly) << expected.name;
        ASSERT_EQ(table.columns.size(), expected.columns.size()) << expected.name;
        for (qsizetype c = 0; c < expected.columns.size(); ++c) {
            EXPECT_EQ(table.columns.at(c).name, QString::fromLatin1(expected.columns.at(c).first))
                << expected.name;
            EXPECT_EQ(table.columns.at(c).type, expected.columns.at(c).second)
                << expected.name << "." << expected.columns.at(c).first;
        }
    }
}

TEST(LocalSchema, TheSyncCoreBuildsItsViewsAndQueuesOnlySynchronisedWrites) {
    const Database db = openWithCore();
    ASSERT_TRUE(db);

    const QByteArray schemaJson =
        QJsonDocument(localSchema().toCoreJson()).toJson(QJsonDocument::Compact);
    exec(db.get(), "BEGIN IMMEDIATE");
    {
        const Statement replace = prepare(db.get(), "SELECT powersync_replace_schema(?1)");
        // SQLITE_TRANSIENT makes SQLite copy the JSON, so the buffer does not need to outlive the
        // bind.
        sqlite3_bind_text(replace.get(), 1, schemaJson.constData(), int(schemaJson.size()),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(replace.get()), SQLITE_ROW) << sqlite3_errmsg(db.get());
    }
    exec(db.get(), "COMMIT");

    // Every table is a view with the core's id first, then the declared columns in order.
    for (const ExpectedTable& expected : expectedTables) {
        QStringList columns;
        const Statement info = prepare(
            db.get(), QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(expected.name)));
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            columns.append(QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))));
        }
        QStringList wanted{QStringLiteral("id")};
        for (const auto& column : expected.columns) {
            wanted.append(QString::fromLatin1(column.first));
        }
        EXPECT_EQ(columns, wanted) << expected.name;
    }

    // A profile write stays local; a write to a synchronised table is queued for upload.
    exec(db.get(),
         "INSERT INTO profiles (id, email, color) VALUES ('u1', 'a@example.org', '#123456')");
    // A write to local-only profiles adds nothing to ps_crud, while the items insert below adds
    // exactly one entry.
    EXPECT_EQ(count(db.get(), "SELECT count(*) FROM ps_crud"), 0);
    exec(db.get(), "INSERT INTO items (id, list_id, name, quantity, is_checked, position) "
                   "VALUES ('i1', 'l1', 'Milk', '2', 1, 3)");
    EXPECT_EQ(count(db.get(), "SELECT count(*) FROM ps_crud"), 1);
    // Integer columns come back as integers even when written as text.
    EXPECT_EQ(count(db.get(), "SELECT typeof(quantity) = 'integer' AND quantity = 2 FROM items"),
              1);
    // The profile row is stored and readable even though it was never queued.
    EXPECT_EQ(count(db.get(), "SELECT count(*) FROM profiles WHERE email = 'a@example.org'"), 1);
}
