/*
 * Exercises the sqlite::Connection wrapper against a real database file in a temporary directory.
 * It covers how QVariant values bind and read back, how result rows are keyed by column name, how
 * errors and misuse surface as SqliteError, and how sqlite::Transaction commits or rolls back.
 * gtest builds a new SqliteConnectionTest for each fixture test, so each of those tests starts
 * with an empty test.db. Two standalone tests cover open modes and extension loading without the
 * fixture.
 */
#include "platform/sqlite/connection.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/sqlite/transaction.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// One row of the bind table: the value handed to the query, the value expected after the round
// trip, and the name typeof() must report. bound and expected differ where SQLite has no matching
// storage class; for example, true comes back as the 64-bit integer 1.
struct BindCase {
    const char* name;
    QVariant bound;
    QVariant expected; // as read back
    const char* sqlType;
};

class SqliteConnectionTest : public ::testing::Test {
protected:
    // Must stay declared before db: members initialise in declaration order, so the directory
    // exists when db opens test.db inside it.
    QTemporaryDir dir;
    sqlite::Connection db{dir.filePath(QStringLiteral("test.db"))};
};

TEST_F(SqliteConnectionTest, BindsAndReadsEveryValueKind) {
    // A QVariant typed std::nullptr_t is the null the wrapper reads NULL back as. A
    // default-constructed QVariant is a different, invalid value, so the second case checks that
    // it also binds as NULL.
    const QVariant null(QMetaType::fromType<std::nullptr_t>());
    const std::vector<BindCase> cases = {
        {"null", null, null, "null"},
        {"invalid variant", QVariant(), null, "null"},
        {"bool", QVariant(true), QVariant(qlonglong(1)), "integer"},
        {"int", QVariant(-7), QVariant(qlonglong(-7)), "integer"},
        {"int64", QVariant(qlonglong(1) << 40), QVariant(qlonglong(1) << 40), "integer"},
        {"double", QVariant(2.5), QVariant(2.5), "real"},
        {"text", QVariant(QStringLiteral("Grüße ✓")), QVariant(QStringLiteral("Grüße ✓")), "text"},
        {"empty text", QVariant(QString("")), QVariant(QString("")), "text"},
        {"blob", QVariant(QByteArray("\x00\x01\xff", 3)), QVariant(QByteArray("\x00\x01\xff", 3)),
         "blob"},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Using ?1 twice returns both the bound value and SQLite's storage class for it from one
        // statement, so no table is needed.
        const auto row = db.queryOne(QStringLiteral("SELECT ?1 AS v, typeof(?1) AS t"), {c.bound});
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->value("t").toString(), QString::fromLatin1(c.sqlType));
        const QVariant read = row->value("v");
        // The type is compared separately because equality alone could accept a value of another
        // type that compares equal.
        EXPECT_EQ(read.metaType(), c.expected.metaType());
        EXPECT_EQ(read, c.expected);
    }
}

TEST_F(SqliteConnectionTest, RowsAreKeyedByColumnName) {
    // Four columns but three distinct names: b appears first with 1 and again with 3.
    const auto row = db.queryOne("SELECT 1 AS b, 2 AS a, 3 AS b, NULL AS c");
    ASSERT_TRUE(row.has_value());
    // A repeated name keeps the last column, as a map insert would.
    EXPECT_EQ(row->keys(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(row->value("a").toLongLong(), 2);
    EXPECT_EQ(row->value("b").toLongLong(), 3);
    // A NULL column is still present under its name, holding a null value, rather than being left
    // out.
    EXPECT_TRUE(row->value("c").isNull());
}

TEST_F(SqliteConnectionTest, ParametersArePositionalAndNeverSpliced) {
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
    // The value contains a quote and a second statement. Pasted into the SQL text, it would break
    // the insert or drop the table, so reading it back intact shows it was bound.
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    EXPECT_EQ(db.execute("INSERT INTO t(name) VALUES (?)", {hostile}), 1);
    // Numbered placeholders index the list from 1: ?2 takes 7 for id and ?1 takes "b" for name, so
    // list order need not follow column order.
    EXPECT_EQ(db.execute("INSERT INTO t(id, name) VALUES (?2, ?1)", {"b", 7}), 1);
    const auto rows = db.query("SELECT id, name FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("name").toString(), hostile);
    EXPECT_EQ(rows[1].value("id").toLongLong(), 7);
    EXPECT_EQ(rows[1].value("name").toString(), "b");
}

TEST_F(SqliteConnectionTest, ErrorsCarryMessageAndCodes) {
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    db.execute("INSERT INTO t(name) VALUES ('a')");
    try {
        // The second 'a' breaks the UNIQUE constraint on name. The error exposes both the primary
        // code and the extended code that names the constraint kind.
        db.execute("INSERT INTO t(name) VALUES ('a')");
        FAIL() << "unique violation not reported";
    } catch (const sqlite::SqliteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE(error.message().contains("UNIQUE constraint failed"))
            << error.message().toStdString();
    }
    // An unknown column fails with the generic SQLITE_ERROR, and the message names the offending
    // column.
    try {
        (void)db.query("SELECT nope FROM t");
        FAIL() << "bad column not reported";
    } catch (const sqlite::SqliteError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_TRUE(error.message().contains("nope"));
    }
}

TEST_F(SqliteConnectionTest, RefusesMisuseInsteadOfIgnoringIt) {
    db.exec("CREATE TABLE t(a)");
    // A second statement would silently not run.
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
                 sqlite::SqliteError);
    // A count of 0 shows the rejected string ran neither insert, not even the first.
    EXPECT_EQ(db.queryValue("SELECT count(*) FROM t").toLongLong(), 0);
    // Trailing whitespace, semicolons and comments are fine.
    EXPECT_NO_THROW(db.execute("INSERT INTO t VALUES (1);  -- done\n"));
    // More parameters than placeholders is a caller bug.
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?)", {1, 2}), sqlite::SqliteError);
    // Composite values have no SQLite form.
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?)", {QVariantMap{{"a", 1}}}),
                 sqlite::SqliteError);
    // Only the one well-formed insert landed; both rejected calls left no row behind.
    EXPECT_EQ(db.queryValue("SELECT count(*) FROM t").toLongLong(), 1);
}

TEST_F(SqliteConnectionTest, TransactionRollsBackUnlessCommitted) {
    db.exec("CREATE TABLE t(a)");
    {
        // tx is destroyed at the closing brace without commit(), so the insert must be undone and
        // the connection must leave the transaction.
        sqlite::Transaction tx(db, sqlite::Transaction::Kind::Immediate);
        db.execute("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(db.inTransaction());
    }
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.queryValue("SELECT count(*) FROM t").toLongLong(), 0);

    // An exception unwinding through the scope destroys tx the same way, so the insert of 2 is
    // rolled back as well.
    try {
        sqlite::Transaction tx(db);
        db.execute("INSERT INTO t VALUES (2)");
        throw std::runtime_error("midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(db.queryValue("SELECT count(*) FROM t").toLongLong(), 0);

    {
        sqlite::Transaction tx(db);
        db.execute("INSERT INTO t VALUES (3)");
        // After commit() the destructor at the brace must not roll back, so the row with 3 stays
        // and no transaction remains open.
        tx.commit();
    }
    EXPECT_EQ(db.queryValue("SELECT a FROM t").toLongLong(), 3);
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(SqliteConnectionTest, SecondConnectionSeesOnlyCommittedWork) {
    // WAL mode lets other read while db holds an open write transaction, so the count of 0 it sees
    // reflects isolation rather than a lock error.
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("CREATE TABLE t(a)");
    // A second, independent connection to the same file, opened after the table was created.
    sqlite::Connection other(dir.filePath(QStringLiteral("test.db")));
    sqlite::Transaction tx(db, sqlite::Transaction::Kind::Immediate);
    db.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(other.queryValue("SELECT count(*) FROM t").toLongLong(), 0);
    tx.commit();
    EXPECT_EQ(other.queryValue("SELECT count(*) FROM t").toLongLong(), 1);
}

TEST(SqliteOpenTest, MissingFileWithoutCreateFails) {
    QTemporaryDir dir;
    try {
        // ReadWrite without creation must not create absent.db, so the constructor throws
        // SQLITE_CANTOPEN.
        sqlite::Connection db(dir.filePath("absent.db"), sqlite::Connection::OpenMode::ReadWrite);
        FAIL() << "opened a missing file";
    } catch (const sqlite::SqliteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CANTOPEN);
    }
}

TEST(SqliteOpenTest, ExtensionLoadingStaysClosedToSql) {
    QTemporaryDir dir;
    sqlite::Connection db(dir.filePath("x.db"));
    // The library file does not exist, so the C API load fails and surfaces as SqliteError.
    EXPECT_THROW(db.loadExtension(dir.filePath("missing.so"), "entry"), sqlite::SqliteError);
    // Only the C API was opened, and only for the call: SQL can never load code.
    EXPECT_THROW((void)db.queryValue("SELECT load_extension('/nonexistent')"), sqlite::SqliteError);
}

} // namespace
