#include "platform/sqlite/sqlite_error.h"
#include "platform/sync/credentials.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "support/async.h"
#include "support/sync_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using powersync::CrudEntry;
using powersync::Database;
using powersync::DatabaseOptions;
using powersync::Transaction;
using powersync::UpdateType;
using testing_support::eventually;
using testing_support::run;

namespace {

class SyncDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = open();
        run(db->waitForReady());
    }
    void TearDown() override {
        if (db) {
            run(db->close());
        }
    }

    std::unique_ptr<Database> open() {
        DatabaseOptions options;
        options.path = dir.filePath(QStringLiteral("test.db"));
        options.schema = sync_test::testSchema();
        return std::make_unique<Database>(options);
    }

    QTemporaryDir dir;
    std::unique_ptr<Database> db;
};

QVariant sqlNull() {
    return QVariant(QMetaType::fromType<std::nullptr_t>());
}

CrudEntry entry(UpdateType op, const QString& table, const QString& id,
                std::optional<QVariantMap> data) {
    CrudEntry result;
    result.op = op;
    result.table = table;
    result.id = id;
    result.opData = std::move(data);
    return result;
}

TEST_F(SyncDatabaseTest, LocalWritesQueueOneCrudTransactionEach) {
    run(db->writeTransaction([](Transaction& tx) {
        tx.execute("INSERT INTO lists(id, name, position) VALUES ('L1', 'Home', 0)");
        tx.execute("INSERT INTO items(id, list_id, name, is_checked, price) VALUES (?, ?, ?, ?, ?)",
                   {"I1", "L1", "Milk", 0, 1.25});
    }));
    run(db->execute("UPDATE items SET is_checked = 1, name = NULL WHERE id = 'I1'"));
    run(db->execute("INSERT INTO profiles(id, display_name) VALUES ('P1', 'Ann')"));
    run(db->execute("DELETE FROM items WHERE id = 'I1'"));

    EXPECT_EQ(run(db->pendingUploadCount()), 4);

    struct Expected {
        QList<CrudEntry> entries;
    };
    const QList<Expected> expected = {
        {{entry(UpdateType::Put, "lists", "L1",
                QVariantMap{{"name", "Home"}, {"position", qlonglong(0)}}),
          entry(UpdateType::Put, "items", "I1",
                QVariantMap{{"list_id", "L1"},
                            {"name", "Milk"},
                            {"is_checked", qlonglong(0)},
                            {"price", 1.25}})}},
        {{entry(UpdateType::Patch, "items", "I1",
                QVariantMap{{"is_checked", qlonglong(1)}, {"name", sqlNull()}})}},
        {{entry(UpdateType::Delete, "items", "I1", std::nullopt)}},
    };
    qlonglong previousTx = -1;
    for (const Expected& want : expected) {
        auto transaction = run(db->getNextCrudTransaction());
        ASSERT_TRUE(transaction.has_value());
        EXPECT_GT(transaction->transactionId(), previousTx);
        previousTx = transaction->transactionId();
        ASSERT_EQ(transaction->operations().size(), want.entries.size());
        for (qsizetype i = 0; i < want.entries.size(); ++i) {
            const CrudEntry& got = transaction->operations()[i];
            const CrudEntry& exp = want.entries[i];
            SCOPED_TRACE(exp.table.toStdString() + "/" +
                         powersync::updateTypeName(exp.op).toStdString());
            EXPECT_EQ(got.op, exp.op);
            EXPECT_EQ(got.table, exp.table);
            EXPECT_EQ(got.id, exp.id);
            EXPECT_EQ(got.transactionId, transaction->transactionId());
            ASSERT_EQ(got.opData.has_value(), exp.opData.has_value());
            if (exp.opData) {
                EXPECT_EQ(*got.opData, *exp.opData);
                for (auto it = exp.opData->begin(); it != exp.opData->end(); ++it) {
                    EXPECT_EQ(got.opData->value(it.key()).metaType(), it.value().metaType())
                        << it.key().toStdString();
                }
            }
        }
        // Handing the same transaction out again until it is completed.
        auto again = run(db->getNextCrudTransaction());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->transactionId(), transaction->transactionId());
        run(transaction->complete());
    }
    EXPECT_FALSE(run(db->getNextCrudTransaction()).has_value());
    // The local-only row stays and was never queued; the synced writes stay visible locally.
    EXPECT_EQ(run(db->get("SELECT display_name FROM profiles")).value("display_name"), "Ann");
    EXPECT_EQ(run(db->get("SELECT name FROM lists WHERE id = 'L1'")).value("name"), "Home");
}

TEST_F(SyncDatabaseTest, TablesChangedFiresOncePerCommittedTransaction) {
    QSignalSpy spy(db.get(), &Database::tablesChanged);
    struct Case {
        const char* name;
        std::function<void(Transaction&)> work;
        bool fails;
        QList<QSet<QString>> events;
    };
    const QList<Case> cases = {
        {"three inserts in one transaction",
         [](Transaction& tx) {
             for (int i = 0; i < 3; ++i) {
                 tx.execute("INSERT INTO items(id, name) VALUES (uuid(), ?)", {QString::number(i)});
             }
         },
         false,
         {{"items"}}},
        {"two tables in one transaction",
         [](Transaction& tx) {
             tx.execute("INSERT INTO lists(id, name) VALUES (uuid(), 'x')");
             tx.execute("UPDATE items SET is_checked = 1");
         },
         false,
         {{"lists", "items"}}},
        {"local-only table",
         [](Transaction& tx) { tx.execute("INSERT INTO profiles(id) VALUES ('p')"); },
         false,
         {{"profiles"}}},
        {"read only", [](Transaction& tx) { (void)tx.getAll("SELECT * FROM items"); }, false, {}},
        {"rolled back",
         [](Transaction& tx) {
             tx.execute("INSERT INTO lists(id, name) VALUES ('gone', 'x')");
             throw std::runtime_error("abandoned");
         },
         true,
         {}},
        {"failing statement",
         [](Transaction& tx) { tx.execute("UPDATE items SET id = 'x'"); },
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        bool threw = false;
        try {
            run(db->writeTransaction(c.work));
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.fails);
        // A later, unrelated event shows that nothing else was still on its way.
        run(db->execute("INSERT INTO profiles(id) VALUES (uuid())"));
        // Change events are delivered through the event loop, after the write completes.
        eventually([&] { return spy.size() >= c.events.size() + 1; });
        ASSERT_EQ(spy.size(), c.events.size() + 1);
        for (qsizetype i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(spy[i][0].value<QSet<QString>>(), c.events[i]);
        }
    }
    EXPECT_FALSE(run(db->getOptional("SELECT id FROM lists WHERE id = 'gone'")).has_value());
}

TEST_F(SyncDatabaseTest, WriteTransactionReturnsItsResultAndPropagatesErrors) {
    const qlonglong count = run(db->writeTransaction([](Transaction& tx) {
        tx.execute("INSERT INTO items(id, name) VALUES ('a', 'A'), ('b', 'B')");
        return tx.get("SELECT count(*) AS n FROM items").value("n").toLongLong();
    }));
    EXPECT_EQ(count, 2);
    EXPECT_THROW(run(db->execute("INSERT INTO items(name) VALUES ('no id')")), sqlite::SqliteError);
    EXPECT_THROW(run(db->get("SELECT * FROM items WHERE id = 'zzz'")), powersync::DatabaseError);
    // Readers are query-only: a write sent down the read path fails instead of slipping past
    // the writer.
    EXPECT_THROW(run(db->getAll("DELETE FROM items")), sqlite::SqliteError);
    EXPECT_EQ(run(db->getAll("SELECT id FROM items ORDER BY id")).size(), 2);
    const auto result = run(db->execute("UPDATE items SET is_checked = 1 RETURNING id"));
    EXPECT_EQ(result.rows.size(), 2);
}

TEST_F(SyncDatabaseTest, LiveQueryRunsAgainWhenItsTablesChange) {
    auto query = db->watch(
        "SELECT i.name, p.display_name FROM items i LEFT JOIN profiles p ON p.id = i.list_id "
        "WHERE i.list_id = ? ORDER BY i.name",
        {"L1"});
    QSignalSpy results(query.get(), &powersync::LiveQuery::resultChanged);
    ASSERT_TRUE(eventually([&] { return query->hasResult(); }));
    EXPECT_TRUE(query->rows().isEmpty());
    EXPECT_EQ(query->tables(), (QSet<QString>{"items", "profiles"}));

    run(db->execute("INSERT INTO items(id, list_id, name) VALUES ('1', 'L1', 'Eggs')"));
    ASSERT_TRUE(eventually([&] { return query->rows().size() == 1; }));
    run(db->execute("INSERT INTO profiles(id, display_name) VALUES ('L1', 'Ann')"));
    ASSERT_TRUE(eventually([&] {
        return !query->rows().isEmpty() && query->rows()[0].value("display_name") == "Ann";
    }));

    // A burst of writes ends with a result that shows the last one.
    for (int i = 0; i < 50; ++i) {
        run(db->execute("INSERT INTO items(id, list_id, name) VALUES (uuid(), 'L1', ?)",
                        {QStringLiteral("n%1").arg(i, 2, 10, QChar('0'))}));
    }
    ASSERT_TRUE(eventually([&] { return query->rows().size() == 51; }));
    EXPECT_EQ(query->rows().last().value("name"), "n49");

    // A change of another table or of rows the query does not show emits nothing new.
    const auto emitted = results.size();
    run(db->execute("INSERT INTO lists(id, name) VALUES ('x', 'Other')"));
    run(db->execute("UPDATE items SET name = name WHERE list_id = 'L1'"));
    run(db->execute("INSERT INTO items(id, list_id, name) VALUES ('2', 'L2', 'Elsewhere')"));
    auto probe = db->watch("SELECT 1");
    ASSERT_TRUE(eventually([&] { return probe->hasResult(); }));
    EXPECT_EQ(results.size(), emitted);
}

TEST_F(SyncDatabaseTest, LiveQueryWithExplicitTablesAndBadSql) {
    auto query = db->watch("SELECT count(*) AS n FROM ps_data__items", {}, {"items"});
    ASSERT_TRUE(eventually([&] { return query->hasResult(); }));
    run(db->execute("INSERT INTO items(id) VALUES ('a')"));
    ASSERT_TRUE(eventually([&] { return query->rows()[0].value("n").toLongLong() == 1; }));

    auto broken = db->watch("SELECT nope FROM items");
    QSignalSpy errors(broken.get(), &powersync::LiveQuery::errorOccurred);
    ASSERT_TRUE(eventually([&] { return errors.size() == 1; }));
    EXPECT_TRUE(errors[0][0].toString().contains("nope"));
}

TEST_F(SyncDatabaseTest, QueueAndRowsSurviveReopening) {
    run(db->execute("INSERT INTO items(id, name) VALUES ('a', 'Keep')"));
    run(db->execute("INSERT INTO profiles(id, display_name) VALUES ('p', 'Me')"));
    run(db->close());
    db = open();
    run(db->waitForReady());
    EXPECT_EQ(run(db->get("SELECT name FROM items")).value("name"), "Keep");
    EXPECT_EQ(run(db->get("SELECT display_name FROM profiles")).value("display_name"), "Me");
    EXPECT_EQ(run(db->pendingUploadCount()), 1);
    EXPECT_FALSE(db->currentStatus().hasSynced);
    EXPECT_FALSE(db->currentStatus().lastSyncedAt.isValid());
}

TEST(SyncDatabaseOpenTest, FailuresToOpenReachEveryCaller) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString extension;
        powersync::Schema schema;
        QString message;
    };
    powersync::Schema withId = sync_test::testSchema();
    withId.tables[0].columns.append({"id", powersync::ColumnType::Text});
    const QList<Case> cases = {
        {"missing extension", dir.filePath("nothing.so"), sync_test::testSchema(), "cannot load"},
        {"schema declaring id", powersync::defaultCoreExtensionPath(), withId, "invalid schema"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseOptions options;
        options.path = dir.filePath(QString::fromLatin1(c.name) + ".db");
        options.schema = c.schema;
        options.coreExtensionPath = c.extension;
        Database db(options);
        try {
            run(db.waitForReady());
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(c.message)) << error.what();
        }
        EXPECT_ANY_THROW(run(db.getAll("SELECT 1")));
        EXPECT_ANY_THROW(run(db.execute("SELECT 1")));
        run(db.close());
        EXPECT_THROW(run(db.getAll("SELECT 1")), powersync::DatabaseError);
    }
}

TEST(SyncEndpointTest, AcceptsOnlyAbsoluteHttpUrlsWithAHost) {
    struct Case {
        const char* endpoint;
        const char* normalised; // empty: rejected
    };
    const Case cases[] = {
        {"https://sync.example.com", "https://sync.example.com"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://example.com/base/", "https://example.com/base"},
        {"", ""},
        {"sync.example.com", ""},
        {"/relative/path", ""},
        {"ftp://example.com", ""},
        {"file:///etc/passwd", ""},
        {"https://", ""},
        {"https://user:secret@example.com", ""},
        {"https://example.com/?redirect=x", ""},
        {"javascript:alert(1)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto parsed = powersync::parseEndpoint(QString::fromLatin1(c.endpoint));
        if (*c.normalised == '\0') {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->toString(), QString::fromLatin1(c.normalised));
        }
    }
}

} // namespace
