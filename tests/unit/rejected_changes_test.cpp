/*
 * Exercises RejectedChanges against a real powersync::Database, opened on a temporary file with
 * the app's local schema. The tests store changes the server refused, list them, try one again,
 * discard one, mark all of them seen and build summaries. The fixture opens the database and waits
 * for it in SetUp and closes it in TearDown, and run() blocks on each asynchronous call so the
 * steps happen in order. The helpers write rows that leave no pending upload, so any upload found
 * afterwards came from the code under test, and store a set-aside change with fixed error fields.
 * A peer struct reaches the repository's underscore-prefixed static calls to check which notice
 * markAllSeen withdraws.
 */
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "support/async.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Raises and clears the sync-issue notice through the repository's static calls;
// syncIssueNotifier() reflects the result, and the notice is shared with everything that reads it.
struct PowerSyncRepositoryTestPeer {
    static void report(const QString& message) { PowerSyncRepository::_reportSyncIssue(message); }
    static void clear() { PowerSyncRepository::_clearSyncIssue(); }
};

namespace {

using testing_support::run;

class RejectedChangesTest : public ::testing::Test {
protected:
    // The file lives in a fresh QTemporaryDir, so every test starts from an empty database at
    // user_version 0, which the migration test checks first.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        powersync::DatabaseOptions options;
        options.path = _dir.filePath(QStringLiteral("local.db"));
        options.schema = localSchema();
        database = std::make_unique<powersync::Database>(std::move(options));
        run(database->waitForReady());
    }
    void TearDown() override { run(database->close()); }

    qlonglong userVersion() {
        return run(database->execute(QStringLiteral("PRAGMA user_version")))
            .rows.at(0)
            .value(QStringLiteral("user_version"))
            .toLongLong();
    }

    // A local write that is not waiting for upload, as downloads leave rows.
    void writeWithoutUpload(const QString& sql, const QVariantList& params = {}) {
        (void)run(database->execute(sql, params));
        // The write just made queued a transaction. Taking it and completing it empties the upload
        // queue again, and the assertion fails the test if the write queued nothing.
        std::optional<powersync::CrudTransaction> transaction =
            run(database->getNextCrudTransaction());
        ASSERT_TRUE(transaction.has_value());
        run(transaction->complete());
    }
    // Stores one refused change. Only the queue id, operation, table, row id and data vary between
    // callers; the error fields, status and time are fixed.
    void setAside(qlonglong queueId, const QString& operation, const QString& table,
                  const QString& rowId, const std::optional<QString>& data) {
        run(RejectedChanges::store(
            *database,
            {RejectedChange{queueId, operation, table, rowId, data, QStringLiteral("42501"),
                            QStringLiteral("refused"), QString(), QString(), 403,
                            QStringLiteral("2025-03-14T09:26:53.589")}}));
    }
    // The table name is formatted into the statement text while the id is bound as a parameter; a
    // missing row gives nullopt.
    std::optional<QVariantMap> localRow(const QString& table, const QString& id) {
        return run(database->getOptional(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table),
                                         {id}));
    }

    QTemporaryDir _dir;
    std::unique_ptr<powersync::Database> database;
};

TEST_F(RejectedChangesTest, MigrationsRaiseTheVersionOnceAndLeaveTheSyncedTablesAlone) {
    EXPECT_EQ(userVersion(), 0);
    run(LocalMigrations::apply(*database));
    EXPECT_EQ(userVersion(), LocalMigrations::latestVersion());
    // At least one migration must exist. Otherwise the check above would pass with the version
    // still at 0.
    EXPECT_GE(LocalMigrations::latestVersion(), 1);
    // A second run (every later opening) finds nothing to do.
    run(LocalMigrations::apply(*database));
    EXPECT_EQ(userVersion(), LocalMigrations::latestVersion());

    // The table is ours alone: writing it queues nothing for upload.
    run(RejectedChanges::store(
        *database,
        {RejectedChange{1, QStringLiteral("put"), QStringLiteral("items"), QStringLiteral("a"),
                        std::nullopt, QStringLiteral("23505"), QStringLiteral("m"), QString(),
                        QString(), 409, QStringLiteral("2025-01-01T00:00:00.000")}}));
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
}

TEST_F(RejectedChangesTest, KeepsEachQueueEntryOnceWithEverything) {
    powersync::CrudEntry put;
    put.clientId = 7;
    put.op = powersync::UpdateType::Put;
    put.table = QStringLiteral("lists");
    put.id = QStringLiteral("11111111-2222-4333-8444-555555555555");
    put.opData = QVariantMap{{QStringLiteral("name"), QStringLiteral("Weekly")},
                             {QStringLiteral("position"), qlonglong(2)}};
    powersync::CrudEntry remove;
    remove.clientId = 8;
    remove.op = powersync::UpdateType::Delete;
    remove.table = QStringLiteral("items");
    remove.id = QStringLiteral("66666666-2222-4333-8444-555555555555");

    // fromEntry takes the client id, operation, table, id and opData from the entry, plus the
    // error fields and time passed in. The put's opData map becomes the compact JSON text checked
    // below.
    const RejectedChange first = RejectedChanges::fromEntry(
        put, QStringLiteral("42501"), QStringLiteral("new row violates row-level security policy"),
        QString(), QString(), 403, QStringLiteral("2025-03-14T09:26:53.589"));
    const RejectedChange second = RejectedChanges::fromEntry(
        remove, QStringLiteral("23503"), QStringLiteral("violates foreign key"),
        QStringLiteral("Key is still referenced"), QStringLiteral("h"), 409,
        QStringLiteral("2025-03-14T09:26:54.000"));
    run(RejectedChanges::store(*database, {first, second}));
    // A retried completion stores the same entries again: the first record stays.
    RejectedChange again = first;
    again.errorMessage = QStringLiteral("other");
    run(RejectedChanges::store(*database, {again}));

    // all() returns the changes in queue id order, and whole-struct equality shows that the
    // retried store kept the first record and not the one with the other message.
    const QList<RejectedChange> stored = run(RejectedChanges::all(*database));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0), first);
    EXPECT_EQ(stored.at(1), second);
    EXPECT_EQ(stored.at(0).operation, QStringLiteral("put"));
    EXPECT_EQ(stored.at(0).data, QStringLiteral(R"({"name":"Weekly","position":2})"));
    EXPECT_EQ(stored.at(0).errorDetails, QStringLiteral(""));
    // The delete had no opData, so its stored data is nullopt rather than empty JSON.
    EXPECT_EQ(stored.at(1).data, std::nullopt);
}

// Used as created_at for the local item rows in the retry cases.
const QString kNow = QStringLiteral("2025-03-14T09:26:53.589");

// A stored change, the local row before "Try again", and what "Try again" must leave.
struct RetryCase {
    const char* name;
    QString operation;
    // JSON text of the stored change. An empty string means the change has no data, and the loop
    // turns it into nullopt before storing.
    QString data;
    // The local item row before, if any (name, quantity).
    std::optional<std::pair<QString, qlonglong>> localBefore;
    // The local item row after, if any.
    std::optional<std::pair<QString, qlonglong>> localAfter;
    // The changes queued in the one transaction, the stored change exactly last.
    int queued;
};

TEST_F(RejectedChangesTest, TryAgainMakesTheChangeAgainAndQueuesItAsItWasSent) {
    const QString item = QStringLiteral("8f8b7e0a-1c2d-4e3f-9a0b-1c2d3e4f5a6b");
    const QString list = QStringLiteral("0b5f1d2e-3c4b-4a59-8e7f-6a5b4c3d2e1f");
    const QString row =
        QStringLiteral(
            R"({"created_at":"2025-03-14T09:26:53.589","is_checked":0,"list_id":"%1","name":"Milk","position":0,"quantity":2})")
            .arg(list);
    const QList<RetryCase> cases{
        {"put of a row that is gone", QStringLiteral("put"), row, std::nullopt,
         std::pair(QStringLiteral("Milk"), 2), 1},
        {"put over the backend's version", QStringLiteral("put"), row,
         std::pair(QStringLiteral("Oat milk"), 5), std::pair(QStringLiteral("Milk"), 2), 1},
        {"patch over the backend's version", QStringLiteral("patch"),
         QStringLiteral(R"({"name":"Milk","quantity":2})"),
         std::pair(QStringLiteral("Oat milk"), 5), std::pair(QStringLiteral("Milk"), 2), 1},
        // The view would queue only the column that differs: the change itself goes too.
        {"patch the row already shows in part", QStringLiteral("patch"),
         QStringLiteral(R"({"name":"Milk","quantity":2})"), std::pair(QStringLiteral("Milk"), 5),
         std::pair(QStringLiteral("Milk"), 2), 2},
        {"patch the row already shows", QStringLiteral("patch"),
         QStringLiteral(R"({"name":"Milk","quantity":2})"), std::pair(QStringLiteral("Milk"), 2),
         std::pair(QStringLiteral("Milk"), 2), 1},
        {"patch of a row that is gone", QStringLiteral("patch"),
         QStringLiteral(R"({"name":"Milk"})"), std::nullopt, std::nullopt, 1},
        {"delete of a row that came back", QStringLiteral("delete"), QString(),
         std::pair(QStringLiteral("Milk"), 2), std::nullopt, 1},
        {"delete of a row that is gone", QStringLiteral("delete"), QString(), std::nullopt,
         std::nullopt, 1},
    };
    // Each case stores its change under a fresh queue id, starting at 101, so no case can retry a
    // change left over from an earlier one.
    qlonglong queueId = 100;
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)run(database->execute(QStringLiteral("DELETE FROM items")));
        // Drains every queued transaction, including the one the DELETE above just queued, so the
        // transaction read after the retry holds only what the retry queued.
        while (std::optional<powersync::CrudTransaction> queued =
                   run(database->getNextCrudTransaction())) {
            run(queued->complete());
        }
        // The before-row is written without an upload, so it plays the backend's version of the
        // row and not a pending local change.
        if (c.localBefore) {
            writeWithoutUpload(
                QStringLiteral("INSERT INTO items (id, list_id, name, quantity, position, "
                               "is_checked, created_at) VALUES (?, ?, ?, ?, 0, 0, ?)"),
                {item, list, c.localBefore->first, c.localBefore->second, kNow});
        }
        const std::optional<QString> data = c.data.isEmpty() ? std::nullopt : std::optional(c.data);
        // The pre-increment makes the stored id and the id passed to retry the same value.
        setAside(++queueId, c.operation, QStringLiteral("items"), item, data);

        // retry resolves to true for a stored queue id. Afterwards the set-aside table must be
        // empty and the local row must match localAfter.
        ASSERT_TRUE(run(RejectedChanges::retry(*database, queueId)));

        EXPECT_TRUE(run(RejectedChanges::all(*database)).isEmpty());
        const std::optional<QVariantMap> local = localRow(QStringLiteral("items"), item);
        ASSERT_EQ(local.has_value(), c.localAfter.has_value());
        if (local) {
            EXPECT_EQ(local->value(QStringLiteral("name")).toString(), c.localAfter->first);
            EXPECT_EQ(local->value(QStringLiteral("quantity")).toLongLong(), c.localAfter->second);
        }
        // Exactly one transaction must be waiting, and its last operation must replay the stored
        // change with the same operation name, table, id and data. When the local row differs from
        // the data in part, the local write queues its own operation first and the count is 2.
        // Otherwise it is 1.
        const std::optional<powersync::CrudTransaction> queued =
            run(database->getNextCrudTransaction());
        ASSERT_TRUE(queued.has_value());
        ASSERT_EQ(queued->operations().size(), c.queued);
        const powersync::CrudEntry& sent = queued->operations().back();
        EXPECT_EQ(powersync::updateTypeName(sent.op), c.operation);
        EXPECT_EQ(sent.table, QStringLiteral("items"));
        EXPECT_EQ(sent.id, item);
        if (data) {
            ASSERT_TRUE(sent.opData.has_value());
            // The expected opData is the stored JSON converted by sqlValuesFromJson, so both sides
            // are compared in the form the upload queue holds.
            EXPECT_EQ(*sent.opData, powersync::sqlValuesFromJson(
                                        QJsonDocument::fromJson(data->toUtf8()).object()));
        } else {
            EXPECT_FALSE(sent.opData.has_value());
        }
    }
}

// The three stored changes name a table, a data key and a table text that the local tables cannot
// take. retry must throw for each, keep all three stored and queue nothing. An unknown queue id
// resolves to false instead of throwing.
TEST_F(RejectedChangesTest, TryAgainRefusesWhatTheLocalTablesCannotTakeAndKeepsIt) {
    setAside(1, QStringLiteral("put"), QStringLiteral("profiles"), QStringLiteral("u"),
             QStringLiteral(R"({"email":"a@b.test"})"));
    setAside(2, QStringLiteral("patch"), QStringLiteral("items"), QStringLiteral("i"),
             QStringLiteral(R"({"name = 'x', list_id":"y"})"));
    setAside(3, QStringLiteral("put"), QStringLiteral("items; DROP TABLE lists"),
             QStringLiteral("i"), QStringLiteral(R"({"name":"x"})"));
    for (const qlonglong queueId : {1, 2, 3}) {
        // The queue id is streamed into the failure message, so a failure shows which case failed.
        EXPECT_ANY_THROW(run(RejectedChanges::retry(*database, queueId))) << queueId;
    }
    EXPECT_EQ(run(RejectedChanges::all(*database)).size(), 3);
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
    EXPECT_FALSE(run(RejectedChanges::retry(*database, 99)));
}

TEST_F(RejectedChangesTest, DiscardForgetsTheChangeAndQueuesNothing) {
    setAside(1, QStringLiteral("delete"), QStringLiteral("items"), QStringLiteral("i"),
             std::nullopt);
    setAside(2, QStringLiteral("delete"), QStringLiteral("items"), QStringLiteral("j"),
             std::nullopt);
    // discard resolves to true only the first time for an id; the second call finds nothing and
    // resolves to false.
    EXPECT_TRUE(run(RejectedChanges::discard(*database, 1)));
    EXPECT_FALSE(run(RejectedChanges::discard(*database, 1)));
    const QList<RejectedChange> left = run(RejectedChanges::all(*database));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.at(0).queueId, 2);
    // Discarding touches only the set-aside table, so nothing waits for upload.
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
}

TEST_F(RejectedChangesTest, SeeingTheChangesWithdrawsOnlyTheirNotice) {
    setAside(1, QStringLiteral("delete"), QStringLiteral("items"), QStringLiteral("i"),
             std::nullopt);
    EXPECT_TRUE(run(RejectedChanges::hasUnseen(*database)));

    // Another problem is not the user's to dismiss.
    PowerSyncRepositoryTestPeer::report(QStringLiteral("Network error while syncing. Retrying..."));
    run(RejectedChanges::markAllSeen(*database));
    // markAllSeen left this notice alone because its message is not RejectedChanges' own, yet the
    // change was still marked seen.
    EXPECT_TRUE(syncIssueNotifier().hasIssue());
    EXPECT_FALSE(run(RejectedChanges::hasUnseen(*database)));
    EXPECT_TRUE(run(RejectedChanges::all(*database)).at(0).seen);

    setAside(2, QStringLiteral("delete"), QStringLiteral("items"), QStringLiteral("j"),
             std::nullopt);
    // This time the notice carries RejectedChanges' own message, so markAllSeen withdraws it. Both
    // stored changes remain, now seen.
    PowerSyncRepositoryTestPeer::report(RejectedChanges::kSyncIssueMessage);
    run(RejectedChanges::markAllSeen(*database));
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    EXPECT_EQ(run(RejectedChanges::all(*database)).size(), 2);
    // The notice is shared beyond this test, so it is cleared before the test ends.
    PowerSyncRepositoryTestPeer::clear();
}

TEST_F(RejectedChangesTest, SummariesNameTheItemAndListWhereKnown) {
    const QString list = QStringLiteral("0b5f1d2e-3c4b-4a59-8e7f-6a5b4c3d2e1f");
    const QString item = QStringLiteral("8f8b7e0a-1c2d-4e3f-9a0b-1c2d3e4f5a6b");
    const QString member = QStringLiteral("11111111-2222-4333-8444-555555555555");
    writeWithoutUpload(QStringLiteral("INSERT INTO lists (id, name, owner_id) VALUES (?, ?, ?)"),
                       {list, QStringLiteral("Groceries"), QStringLiteral("u")});
    writeWithoutUpload(
        QStringLiteral("INSERT INTO items (id, list_id, name, position) VALUES (?, ?, ?, 0)"),
        {item, list, QStringLiteral("Milk")});
    setAside(1, QStringLiteral("patch"), QStringLiteral("items"), item,
             QStringLiteral(R"({"is_checked":1})"));
    setAside(2, QStringLiteral("put"), QStringLiteral("items"), QStringLiteral("new"),
             QStringLiteral(R"({"name":"Bread","list_id":"%1"})").arg(list));
    setAside(3, QStringLiteral("patch"), QStringLiteral("lists"), list,
             QStringLiteral(R"({"name":"Weekly"})"));
    setAside(4, QStringLiteral("put"), QStringLiteral("list_members"), member,
             QStringLiteral(R"({"list_id":"%1","user_id":"u"})").arg(list));
    setAside(5, QStringLiteral("delete"), QStringLiteral("items"), QStringLiteral("gone"),
             std::nullopt);

    QList<std::pair<std::optional<QString>, std::optional<QString>>> names;
    // Rows come back in queue id order. The item patch takes its item and list from the local
    // rows. The put of an unknown item takes its name and list_id from its own data. The list
    // patch shows the new name from its data, not the local Groceries. The membership put gets
    // only the list, and the delete of an unknown row gets neither name.
    for (const QVariantMap& row : run(database->getAll(RejectedChanges::summaryQuery()))) {
        const RejectedChangeSummary summary = RejectedChanges::summaryFromRow(row);
        names.append({summary.itemName, summary.listName});
    }
    using Names = std::pair<std::optional<QString>, std::optional<QString>>;
    const QList<Names> expected{
        {QStringLiteral("Milk"), QStringLiteral("Groceries")},
        {QStringLiteral("Bread"), QStringLiteral("Groceries")},
        {std::nullopt, QStringLiteral("Weekly")},
        {std::nullopt, QStringLiteral("Groceries")},
        {std::nullopt, std::nullopt},
    };
    EXPECT_EQ(names, expected);
}

} // namespace
