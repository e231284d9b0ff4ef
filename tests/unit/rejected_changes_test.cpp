#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "services/rejected_changes.h"
#include "support/async.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testing_support::run;

class RejectedChangesTest : public ::testing::Test {
protected:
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

    QTemporaryDir _dir;
    std::unique_ptr<powersync::Database> database;
};

TEST_F(RejectedChangesTest, MigrationsRaiseTheVersionOnceAndLeaveTheSyncedTablesAlone) {
    EXPECT_EQ(userVersion(), 0);
    run(LocalMigrations::apply(*database));
    EXPECT_EQ(userVersion(), LocalMigrations::latestVersion());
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

    const QList<RejectedChange> stored = run(RejectedChanges::all(*database));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0), first);
    EXPECT_EQ(stored.at(1), second);
    EXPECT_EQ(stored.at(0).operation, QStringLiteral("put"));
    EXPECT_EQ(stored.at(0).data, QStringLiteral(R"({"name":"Weekly","position":2})"));
    EXPECT_EQ(stored.at(0).errorDetails, QStringLiteral(""));
    EXPECT_EQ(stored.at(1).data, std::nullopt);
}

} // namespace
