// The items of a list from a real local database: the items query's display order, the joined
// profiles, and a new emission after every write to items or profiles (and none for lists).
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "stores/local_items_source.h"
#include "support/async.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testing_support::eventually;
using testing_support::run;

class LocalItemsSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        database = std::make_unique<powersync::Database>(
            powersync::DatabaseOptions{dir.filePath("items.db"), localSchema()});
        run(database->waitForReady());
    }
    void TearDown() override { run(database->close()); }

    void addItem(const QString& id, const QString& listId, int checked, qint64 position,
                 const QString& createdAt, const QString& updatedAt,
                 const QString& addedBy = "user-a", const QVariant& checkedBy = {}) {
        execute("INSERT INTO items (id, list_id, name, added_by, checked_by, position, "
                "is_checked, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {id, listId, QString("Item " + id), addedBy, checkedBy, position, checked,
                 createdAt, updatedAt});
    }

    void execute(const QString& sql, const QVariantList& params = {}) {
        (void)run(database->execute(sql, params));
    }

    // The next emission of a source started now.
    QList<ShoppingItem> firstEmission(const QString& listId) {
        LocalItemsSource source(*database, listId);
        QSignalSpy emitted(&source, &ItemsSource::itemsEmitted);
        QSignalSpy failed(&source, &ItemsSource::failed);
        source.start();
        EXPECT_TRUE(eventually([&] { return !emitted.isEmpty() || !failed.isEmpty(); }));
        EXPECT_TRUE(failed.isEmpty())
            << (failed.isEmpty() ? "" : failed[0][0].toString().toStdString());
        return emitted.isEmpty() ? QList<ShoppingItem>()
                                 : emitted[0][0].value<QList<ShoppingItem>>();
    }

    QTemporaryDir dir;
    std::unique_ptr<powersync::Database> database;
};

QStringList idsOf(const QList<ShoppingItem>& items) {
    QStringList ids;
    for (const ShoppingItem& it : items) {
        ids.append(it.id());
    }
    return ids;
}

TEST_F(LocalItemsSourceTest, DisplayOrder) {
    struct Row {
        const char* id;
        int checked;
        qint64 position;
        const char* createdAt;
        const char* updatedAt;
    };
    // Unticked by position (ties newest created first), then ticked by last update (ties
    // newest created first); a ticked item's position plays no part.
    const QList<Row> rows = {
        {"u-pos2", 0, 2, "2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000"},
        {"u-pos-1", 0, -1, "2024-05-01T09:00:00.000", "2024-05-03T09:00:00.000"},
        {"u-pos0-old", 0, 0, "2024-05-01T08:00:00.000", "2024-05-01T08:00:00.000"},
        {"u-pos0-new", 0, 0, "2024-05-02T08:00:00.000", "2024-05-02T08:00:00.000"},
        {"t-upd-early", 1, -5, "2024-05-01T07:00:00.000", "2024-05-02T12:00:00.000"},
        {"t-upd-late", 1, 9, "2024-05-01T06:00:00.000", "2024-05-04T12:00:00.000"},
        {"t-upd-same-old", 1, 0, "2024-05-01T05:00:00.000", "2024-05-03T12:00:00.000"},
        {"t-upd-same-new", 1, 0, "2024-05-01T05:30:00.000", "2024-05-03T12:00:00.000"},
    };
    for (const Row& row : rows) {
        addItem(QLatin1String(row.id), "list-1", row.checked, row.position,
                QLatin1String(row.createdAt), QLatin1String(row.updatedAt));
    }
    addItem("other-list", "list-2", 0, -10, "2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000");

    EXPECT_EQ(idsOf(firstEmission("list-1")),
              (QStringList{"u-pos-1", "u-pos0-new", "u-pos0-old", "u-pos2", "t-upd-late",
                           "t-upd-same-new", "t-upd-same-old", "t-upd-early"}));
}

TEST_F(LocalItemsSourceTest, JoinsTheLocalProfilesOfAdderAndTicker) {
    execute(
        "INSERT INTO profiles (id, display_name, avatar_url, color, created_at) "
        "VALUES ('user-a', 'Anna', 'https://pics/a.png', '#FF0000', '2024-01-01T00:00:00.000')");
    execute("INSERT INTO profiles (id, display_name, color) VALUES ('user-b', 'Ben', '#00FF00')");
    addItem("by-anna-ticked-by-ben", "list-1", 1, 0, "2024-05-01T10:00:00.000",
            "2024-05-01T11:00:00.000", "user-a", "user-b");
    addItem("by-stranger", "list-1", 0, 0, "2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000",
            "user-x");

    const QList<ShoppingItem> items = firstEmission("list-1");
    ASSERT_EQ(items.size(), 2);
    const ShoppingItem& stranger = items[0];
    EXPECT_EQ(stranger.id(), "by-stranger");
    EXPECT_FALSE(stranger.addedByProfile().has_value());
    EXPECT_EQ(stranger.addedBy(), "user-x");

    const ShoppingItem& ticked = items[1];
    ASSERT_TRUE(ticked.addedByProfile().has_value());
    EXPECT_EQ(ticked.addedByProfile()->displayName(), "Anna");
    EXPECT_EQ(ticked.addedByProfile()->avatarUrl(), "https://pics/a.png");
    EXPECT_EQ(ticked.addedByProfile()->color(), "#FF0000");
    // The profile takes the item's creation time.
    EXPECT_EQ(ticked.addedByProfile()->createdAt(), ticked.createdAt());
    ASSERT_TRUE(ticked.checkedByProfile().has_value());
    EXPECT_EQ(ticked.checkedByProfile()->id(), "user-b");
    EXPECT_EQ(ticked.checkedByProfile()->displayName(), "Ben");
    EXPECT_TRUE(ticked.isChecked());
}

TEST_F(LocalItemsSourceTest, EmitsAgainForItemsAndProfilesOnly) {
    addItem("milk", "list-1", 0, 0, "2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000");
    LocalItemsSource source(*database, "list-1");
    QSignalSpy emitted(&source, &ItemsSource::itemsEmitted);
    source.start();
    ASSERT_TRUE(eventually([&] { return emitted.size() == 1; }));

    execute("UPDATE items SET is_checked = 1, checked_by = 'user-a' WHERE id = 'milk'");
    ASSERT_TRUE(eventually([&] { return emitted.size() == 2; }));
    EXPECT_TRUE(emitted[1][0].value<QList<ShoppingItem>>().at(0).isChecked());

    execute("INSERT INTO profiles (id, display_name) VALUES ('user-a', 'Anna')");
    ASSERT_TRUE(eventually([&] { return emitted.size() == 3; }));
    EXPECT_EQ(emitted[2][0].value<QList<ShoppingItem>>().at(0).checkedByProfile()->displayName(),
              "Anna");

    // A change of lists brings no emission: the next one is the item written after it.
    execute("INSERT INTO lists (id, name, owner_id) VALUES ('list-9', 'Other', 'user-a')");
    addItem("bread", "list-1", 0, -1, "2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000");
    ASSERT_TRUE(eventually([&] { return emitted.size() >= 4; }));
    EXPECT_EQ(emitted.size(), 4);
    EXPECT_EQ(idsOf(emitted[3][0].value<QList<ShoppingItem>>()), (QStringList{"bread", "milk"}));
}

// A running source reuses the items of rows that did not change: after every write its emission
// equals, item by item and field by field, the first emission of a source started afresh.
TEST_F(LocalItemsSourceTest, EveryEmissionEqualsAFreshRead) {
    for (int i = 0; i < 8; ++i) {
        addItem(QString("i%1").arg(i), "list-1", i >= 6 ? 1 : 0, i, "2024-05-01T10:00:00.000",
                QString("2024-05-01T10:00:0%1.000").arg(i));
    }
    LocalItemsSource source(*database, "list-1");
    QSignalSpy emitted(&source, &ItemsSource::itemsEmitted);
    source.start();
    ASSERT_TRUE(eventually([&] { return emitted.size() == 1; }));
    const QStringList writes = {
        // A tick in the middle and at the top, then an untick: rows move between sections.
        "UPDATE items SET is_checked = 1, updated_at = '2024-05-02T10:00:00.000' WHERE id = 'i2'",
        "UPDATE items SET is_checked = 1, updated_at = '2024-05-02T11:00:00.000' WHERE id = 'i0'",
        "UPDATE items SET is_checked = 0 WHERE id = 'i7'",
        // Two rows change together; one is renamed in place.
        "UPDATE items SET name = 'Renamed', position = position + 10 WHERE id IN ('i1', 'i3')",
        "UPDATE items SET name = 'Only the name' WHERE id = 'i4'",
        "DELETE FROM items WHERE id = 'i5'",
        "INSERT INTO items (id, list_id, name, position, is_checked, created_at, updated_at) "
        "VALUES ('new', 'list-1', 'New', 1, 0, '2024-05-03T10:00:00.000', "
        "'2024-05-03T10:00:00.000')",
        // The profiles change: every row is read again and none is the same at a glance.
        "INSERT INTO profiles (id, display_name) VALUES ('user-a', 'Anna')",
    };
    for (const QString& write : writes) {
        SCOPED_TRACE(write.toStdString());
        const qsizetype before = emitted.size();
        execute(write);
        ASSERT_TRUE(eventually([&] { return emitted.size() > before; }));
        EXPECT_EQ(emitted.last()[0].value<QList<ShoppingItem>>(), firstEmission("list-1"));
    }
}

TEST_F(LocalItemsSourceTest, UnparsableRowFailsTheEmission) {
    // A date that does not parse makes the record fail to build.
    addItem("bad", "list-1", 0, 0, "not a date", "2024-05-01T10:00:00.000");
    LocalItemsSource source(*database, "list-1");
    QSignalSpy emitted(&source, &ItemsSource::itemsEmitted);
    QSignalSpy failed(&source, &ItemsSource::failed);
    source.start();
    ASSERT_TRUE(eventually([&] { return !failed.isEmpty(); }));
    EXPECT_TRUE(emitted.isEmpty());
}

TEST_F(LocalItemsSourceTest, TheListIndexServesTheItemsQueryAfterReopening) {
    run(LocalMigrations::apply(*database));
    const auto plan = [&] {
        QStringList steps;
        for (const QVariantMap& step :
             run(database->execute("EXPLAIN QUERY PLAN " + LocalItemsSource::itemsQuery, {"l"}))
                 .rows) {
            steps.append(step.value("detail").toString());
        }
        return steps.join("; ");
    };
    EXPECT_TRUE(plan().contains("USING INDEX items_by_list_id")) << plan().toStdString();
    // Opening applies the sync schema again; the core keeps indexes it did not create.
    run(database->close());
    database = std::make_unique<powersync::Database>(
        powersync::DatabaseOptions{dir.filePath("items.db"), localSchema()});
    run(database->waitForReady());
    EXPECT_TRUE(plan().contains("USING INDEX items_by_list_id")) << plan().toStdString();
}

} // namespace
