// Live queries that re-read only the changed rows: SQLite's value order, and random sequences
// of local writes and downloads after which every incrementally kept result must equal a fresh
// run of the full query.
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/keyed_rows.h"
#include "platform/sync/live_query.h"
#include "platform/sync/row_change_capture.h"
#include "services/local_migrations.h"
#include "stores/local_items_source.h"
#include "support/async.h"
#include "support/fake_sync_service.h"
#include "support/sync_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace std::chrono_literals;
using powersync::SortValue;
using testing_support::eventually;
using testing_support::run;

namespace {

// Orders values by class first (null, then numbers, then text, then blobs); integers and reals are
// compared by exact numeric value, and text by its UTF-8 bytes, so "B" sorts below "a".
TEST(SortValueOrder, FollowsSqlite) {
    const auto text = [](const char* utf8) { return SortValue::ofText(QByteArray(utf8)); };
    struct Case {
        const char* name;
        SortValue lower;
        SortValue higher;
    };
    const QList<Case> ordered = {
        {"null before numbers", SortValue::null(), SortValue::ofInteger(-5)},
        {"integers by value", SortValue::ofInteger(-5), SortValue::ofInteger(3)},
        {"integer below real", SortValue::ofInteger(2), SortValue::ofReal(2.5)},
        {"real below integer", SortValue::ofReal(-0.5), SortValue::ofInteger(0)},
        // 2^53 + 1 has no double; it still sorts above the double 2^53.
        {"large integer above its rounded real", SortValue::ofReal(9007199254740992.0),
         SortValue::ofInteger(9007199254740993LL)},
        {"numbers before text", SortValue::ofReal(1e300), text("")},
        {"text bytewise", text("B"), text("a")},
        {"prefix first", text("ab"), text("abc")},
        // UTF-8 order is code point order: U+FFFD before U+1F600, unlike UTF-16 code units.
        {"text by code point", text("\xEF\xBF\xBD"), text("\xF0\x9F\x98\x80")},
        {"text before blobs", text("\xF0\x9F\x98\x80"), SortValue::ofBlob(QByteArray("\x00", 1))},
    };
    for (const Case& c : ordered) {
        // Checking both directions shows that the comparison is antisymmetric for each pair, not
        // merely that it is nonzero.
        EXPECT_TRUE(powersync::compareSortValues(c.lower, c.higher) < 0) << c.name;
        EXPECT_TRUE(powersync::compareSortValues(c.higher, c.lower) > 0) << c.name;
    }
    // Integer 2 and real 2.0 compare equal, and so do two nulls.
    EXPECT_TRUE(powersync::compareSortValues(SortValue::ofInteger(2), SortValue::ofReal(2.0)) == 0);
    EXPECT_TRUE(powersync::compareSortValues(SortValue::null(), SortValue::null()) == 0);
}

// Each test gets a fresh database file in its own temporary directory, opened with the test schema
// and closed in TearDown.
class ChangesCommittedTest : public ::testing::Test {
protected:
    void SetUp() override {
        powersync::DatabaseOptions options;
        options.path = dir.filePath(QStringLiteral("changes.db"));
        options.schema = sync_test::testSchema();
        db = std::make_unique<powersync::Database>(options);
        run(db->waitForReady());
    }
    void TearDown() override { run(db->close()); }

    // The next change event after running `write`.
    powersync::CommittedChanges changesOf(const std::function<void()>& write) {
        // The spy is attached before the write runs, so an event emitted during the write is not
        // missed; if none arrives in time, the EXPECT fails and an empty CommittedChanges is
        // returned.
        QSignalSpy spy(db.get(), &powersync::Database::changesCommitted);
        write();
        EXPECT_TRUE(eventually([&] { return !spy.isEmpty(); }));
        return spy.isEmpty() ? powersync::CommittedChanges{}
                             : spy.takeFirst().at(0).value<powersync::CommittedChanges>();
    }
    void execute(const QString& sql) { (void)run(db->execute(sql)); }

    QTemporaryDir dir;
    std::unique_ptr<powersync::Database> db;
};

TEST_F(ChangesCommittedTest, NameTheChangedRowsOfLocalWrites) {
    // Its own event is taken here, so that it cannot reach the spy of the next write late.
    (void)changesOf(
        [&] { execute("INSERT INTO items (id, name) VALUES ('a', 'A'), ('b', 'B'), ('c', 'C')"); });
    // Only "b" is reported, although the table holds three rows.
    auto changes = changesOf([&] { execute("UPDATE items SET name = 'B2' WHERE id = 'b'"); });
    EXPECT_EQ(changes.tables, QSet<QString>{"items"});
    ASSERT_NE(changes.changedRows("items"), nullptr);
    EXPECT_EQ(*changes.changedRows("items"), QSet<QString>{"b"});

    // One transaction over two tables, one of them local-only; the upload queue stays internal.
    changes = changesOf([&] {
        // Both the deleted "a" and the inserted "d" count as changed rows of items within the same
        // report.
        auto write = [](powersync::Transaction& tx) {
            tx.execute("DELETE FROM items WHERE id = 'a'");
            tx.execute("INSERT INTO items (id, name) VALUES ('d', 'D')");
            tx.execute("INSERT INTO profiles (id, display_name) VALUES ('p', 'P')");
        };
        run(db->writeTransaction(write));
    });
    EXPECT_EQ(changes.tables, (QSet<QString>{"items", "profiles"}));
    EXPECT_EQ(*changes.changedRows("items"), (QSet<QString>{"a", "d"}));
    EXPECT_EQ(*changes.changedRows("profiles"), QSet<QString>{"p"});

    // A failed transaction reports nothing, and its rows do not show up in the next report.
    QSignalSpy spy(db.get(), &powersync::Database::changesCommitted);
    auto failing = [](powersync::Transaction& tx) {
        tx.execute("UPDATE items SET name = 'x' WHERE id = 'c'");
        // The second statement is expected to throw; the report that follows names only "d", so
        // the update to "c" does not leak into it.
        tx.execute("INSERT INTO items (name) VALUES ('no id')");
    };
    EXPECT_ANY_THROW(run(db->writeTransaction(failing)));
    changes = changesOf([&] { execute("UPDATE items SET name = 'D2' WHERE id = 'd'"); });
    EXPECT_EQ(*changes.changedRows("items"), QSet<QString>{"d"});
    EXPECT_EQ(spy.size(), 1);

    // Beyond the tracking limit a table counts as changed as a whole.
    changes = changesOf([&] {
        // Inserts kMaxRowsPerTable + 1 rows ('bulk-1' upward) in one statement, exactly one row
        // over the limit.
        execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < %1) INSERT INTO items (id, name) SELECT 'bulk-' || i, "
                               "'x' FROM n")
                    .arg(powersync::RowChangeCapture::kMaxRowsPerTable + 1));
    });
    EXPECT_TRUE(changes.tables.contains("items"));
    // A null row set means that the whole table must be treated as changed.
    EXPECT_EQ(changes.changedRows("items"), nullptr);
}

// The connector's credentials point at the fake service, whose stream must be open before any line
// is sent.
TEST_F(ChangesCommittedTest, NameTheRowsADownloadChanged) {
    FakeSyncService service;
    auto connector = std::make_shared<sync_test::ScriptedConnector>();
    connector->credentials = [&]() -> std::optional<powersync::Credentials> {
        return powersync::Credentials{service.endpoint(), QStringLiteral("token"), std::nullopt};
    };
    run(db->connect(connector));
    ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));
    auto changes = changesOf([&] {
        // The checkpoint for bucket b1 declares checksum 30 over 2 ops, which matches the two ops'
        // checksums 10 + 20.
        service.sendLine(sync_lines::checkpoint("2", {{"b1", 30, 2}}));
        service.sendLine(
            sync_lines::data("b1", {{"1", "PUT", "items", "I1", {{"name", "Milk"}}, 10},
                                    {"2", "PUT", "lists", "L1", {{"name", "Home"}}, 20}}));
        service.sendLine(sync_lines::checkpointComplete("2"));
    });
    EXPECT_EQ(changes.tables, (QSet<QString>{"items", "lists"}));
    EXPECT_EQ(*changes.changedRows("items"), QSet<QString>{"I1"});
    EXPECT_EQ(*changes.changedRows("lists"), QSet<QString>{"L1"});

    // Replaced and removed rows.
    changes = changesOf([&] {
        // Totals are cumulative over the bucket: 4 ops with checksum 10 + 20 + 30 + 40 = 100.
        service.sendLine(sync_lines::checkpoint("4", {{"b1", 100, 4}}));
        service.sendLine(
            sync_lines::data("b1", {{"3", "PUT", "items", "I2", {{"name", "Eggs"}}, 30},
                                    {"4", "REMOVE", "lists", "L1", {}, 40}}));
        service.sendLine(sync_lines::checkpointComplete("4"));
    });
    EXPECT_EQ(*changes.changedRows("items"), QSet<QString>{"I2"});
    // A REMOVE still names its row as changed in its table.
    EXPECT_EQ(*changes.changedRows("lists"), QSet<QString>{"L1"});
    // Disconnects before TearDown closes the database.
    run(db->disconnect());
}

// Small value ranges on purpose: positions, times and names tie often, so the order of ties
// matters as much as the order of keys.
class RandomHistory {
public:
    // A given seed always replays the same sequence of picks.
    explicit RandomHistory(quint32 seed)
        : m_random(seed) {}

    // Uniform over 0..count-1, so count must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }

    QString list() { return QStringLiteral("list-%1").arg(pick(3)); }
    // Positions range from -1 to 2, so ties between items are common.
    qlonglong position() { return pick(4) - 1; }
    // Only three distinct days are possible.
    QString time() { return QStringLiteral("2025-01-0%1T10:00:00.000").arg(1 + pick(3)); }
    // About 15% of the time this is a typed null variant; otherwise it is one of four user ids.
    QVariant profile() {
        return chance(15) ? QVariant(QMetaType::fromType<std::nullptr_t>())
                          : QVariant(QStringLiteral("user-%1").arg(pick(4)));
    }
    QString name() { return QStringLiteral("Item %1").arg(pick(5)); }

private:
    std::mt19937 m_random;
};

// The seed and whether LocalMigrations runs before the queries start.
struct HistoryParam {
    const char* name;
    bool listIdIndex;
    quint32 seed;
};

// Lets gtest print a parameter by its name and seed.
void PrintTo(const HistoryParam& param, std::ostream* out) {
    *out << param.name << " (seed " << param.seed << ")";
}

class KeyedLiveQueryHistoryTest : public ::testing::TestWithParam<HistoryParam> {
protected:
    void SetUp() override {
        powersync::DatabaseOptions options;
        options.path = dir.filePath(QStringLiteral("history.db"));
        options.schema = localSchema();
        db = std::make_unique<powersync::Database>(options);
        run(db->waitForReady());
        // The same history is run both with and without the migrations applied.
        if (GetParam().listIdIndex) {
            run(LocalMigrations::apply(*db));
        }
        connector = std::make_shared<sync_test::ScriptedConnector>();
        connector->credentials = [this]() -> std::optional<powersync::Credentials> {
            return powersync::Credentials{service.endpoint(), QStringLiteral("token"),
                                          std::nullopt};
        };
        powersync::SyncOptions syncOptions;
        // A short retry delay keeps reconnects from slowing the steps down.
        syncOptions.retryDelay = 50ms;
        run(db->connect(connector, syncOptions));
        ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));
    }
    void TearDown() override { run(db->close()); }

    void execute(const QString& sql, const QVariantList& params) {
        (void)run(db->execute(sql, params));
    }

    // Sorted ids of every item across all lists, used to pick targets for writes and downloads.
    QStringList itemIds() {
        QStringList ids;
        for (const QVariantMap& row : run(db->getAll(QStringLiteral("SELECT id FROM items")))) {
            ids.append(row.value(QStringLiteral("id")).toString());
        }
        ids.sort();
        return ids;
    }

    // added_by is left out when the profile is null; checked_by is set half the time to whatever
    // profile() gives.
    QJsonObject downloadedItem(RandomHistory& random) {
        QJsonObject item{
            {"list_id", random.list()},       {"name", random.name()},
            {"position", random.position()},  {"is_checked", random.pick(2)},
            {"created_at", random.time()},    {"updated_at", random.time()},
            {"quantity", 1 + random.pick(3)},
        };
        const QVariant addedBy = random.profile();
        if (!addedBy.isNull()) {
            item.insert("added_by", addedBy.toString());
        }
        if (random.chance(50)) {
            item.insert("checked_by", random.profile().toString());
        }
        return item;
    }

    // One checkpoint from the service with a few items put or removed. It applies once local
    // changes are uploaded and acknowledged (its write checkpoint is above any the service gave).
    void download(RandomHistory& random, const QStringList& existing, int step) {
        // Op ids only grow across downloads, and each op's checksum is 1000 plus its id.
        // m_checksum and m_opCount keep bucket totals over all checkpoints, because each
        // checkpoint states totals for the whole bucket: a first download of two ops plus the
        // marker uses ops 1–3, giving checksum 3006 over 3 ops.
        QList<sync_lines::Op> ops;
        const int count = 1 + random.pick(3);
        for (int i = 0; i < count; ++i) {
            const QString opId = QString::number(++m_lastOp);
            const quint32 checksum = quint32(1000 + m_lastOp);
            // With items present, 25% of ops remove one; the rest put either an existing id (60%)
            // or a new "remote-" id.
            if (!existing.isEmpty() && random.chance(25)) {
                ops.append({opId,
                            "REMOVE",
                            "items",
                            existing[random.pick(int(existing.size()))],
                            {},
                            checksum});
            } else {
                const QString id = !existing.isEmpty() && random.chance(60)
                                       ? existing[random.pick(int(existing.size()))]
                                       : QStringLiteral("remote-%1").arg(m_lastOp);
                ops.append({opId, "PUT", "items", id, downloadedItem(random), checksum});
            }
            m_checksum += checksum;
        }
        // A marker row tells when this checkpoint was applied.
        const QString markerOp = QString::number(++m_lastOp);
        const quint32 markerChecksum = quint32(1000 + m_lastOp);
        ops.append({markerOp,
                    "PUT",
                    "lists",
                    "marker",
                    {{"name", QString::number(step)}},
                    markerChecksum});
        m_checksum += markerChecksum;
        m_opCount += int(ops.size());
        const QString lastOp = QString::number(m_lastOp);
        service.sendLine(sync_lines::checkpoint(lastOp, {{"b1", m_checksum, m_opCount}},
                                                QStringLiteral("1000000000")));
        service.sendLine(sync_lines::data("b1", ops));
        service.sendLine(sync_lines::checkpointComplete(lastOp));
        // download's ASSERT only returns from download, so the caller checks HasFailure
        // afterwards.
        ASSERT_TRUE(eventually([&] {
            const auto marker =
                run(db->getOptional(QStringLiteral("SELECT name FROM lists WHERE id = 'marker'")));
            return marker &&
                   marker->value(QStringLiteral("name")).toString() == QString::number(step);
        })) << "checkpoint of step "
            << step << " not applied";
    }

    // One random local write, or a few in one transaction. False when it changed profiles.
    bool localWrite(RandomHistory& random, const QStringList& existing) {
        // Kinds 0–7: insert, toggle the tick, rename, move to another list, set a position,
        // delete, replace a profile, or reorder three items in one transaction.
        const int kind = random.pick(8);
        const QString id =
            existing.isEmpty() ? QString() : existing[random.pick(int(existing.size()))];
        const QString now = random.time();
        // With no items, id is empty and an insert is forced, which also keeps kind 7 from
        // indexing an empty list.
        if (kind == 0 || id.isEmpty()) {
            // The id comes from uuid() in SQL, so it is unknown until itemIds() reads it back.
            execute(QStringLiteral("INSERT INTO items (id, list_id, name, quantity, added_by, "
                                   "position, is_checked, created_at, updated_at) "
                                   "VALUES (uuid(), ?, ?, 1, ?, ?, ?, ?, ?)"),
                    {random.list(), random.name(), random.profile(), random.position(),
                     random.pick(2), random.time(), now});
        } else if (kind == 1) {
            // 1 - is_checked flips between 0 and 1.
            execute(QStringLiteral("UPDATE items SET is_checked = 1 - is_checked, checked_by = ?, "
                                   "checked_at = ?, updated_at = ? WHERE id = ?"),
                    {random.profile(), now, now, id});
        } else if (kind == 2) {
            execute(QStringLiteral("UPDATE items SET name = ?, updated_at = ? WHERE id = ?"),
                    {random.name(), now, id});
        } else if (kind == 3) {
            execute(QStringLiteral("UPDATE items SET list_id = ? WHERE id = ?"),
                    {random.list(), id});
        } else if (kind == 4) {
            execute(QStringLiteral("UPDATE items SET position = ? WHERE id = ?"),
                    {random.position(), id});
        } else if (kind == 5) {
            execute(QStringLiteral("DELETE FROM items WHERE id = ?"), {id});
        } else if (kind == 6) {
            const QString user = QStringLiteral("user-%1").arg(random.pick(4));
            const bool remove = random.chance(30);
            const QString displayName = random.name();
            const QString color = QStringLiteral("#%1").arg(random.pick(3));
            // Delete and reinsert happen in one transaction; 30% of the time the profile is left
            // removed.
            auto replaceProfile = [=](powersync::Transaction& tx) {
                tx.execute(QStringLiteral("DELETE FROM profiles WHERE id = ?"), {user});
                if (!remove) {
                    tx.execute(QStringLiteral("INSERT INTO profiles (id, display_name, color) "
                                              "VALUES (?, ?, ?)"),
                               {user, displayName, color});
                }
            };
            run(db->writeTransaction(replaceProfile));
            // The profile write reports false so that the step does not require zero fallbacks.
            return false;
        } else {
            // Reordering: several positions in one transaction.
            QList<std::pair<QString, qlonglong>> moves;
            for (int i = 0; i < 3; ++i) {
                moves.append({existing[random.pick(int(existing.size()))], random.position()});
            }
            // The same item may be picked more than once; its last position wins.
            auto reorder = [moves](powersync::Transaction& tx) {
                for (const auto& [itemId, position] : moves) {
                    tx.execute(QStringLiteral("UPDATE items SET position = ? WHERE id = ?"),
                               {position, itemId});
                }
            };
            run(db->writeTransaction(reorder));
        }
        return true;
    }

    QTemporaryDir dir;
    FakeSyncService service;
    std::unique_ptr<powersync::Database> db;
    std::shared_ptr<sync_test::ScriptedConnector> connector;
    qlonglong m_lastOp = 0;
    quint32 m_checksum = 0;
    int m_opCount = 0;
};

TEST_P(KeyedLiveQueryHistoryTest, IncrementalResultEqualsTheFullQueryAfterEveryStep) {
    const QStringList lists = {"list-0", "list-1", "list-2"};
    // The live query for list-0 must use the same SQL that computes the expected rows below, with
    // the list as its parameter.
    ASSERT_EQ(LocalItemsSource::itemsQueryFor(lists[0]).sql(), LocalItemsSource::itemsQuery);
    std::vector<std::unique_ptr<powersync::LiveQuery>> queries;
    for (const QString& list : lists) {
        queries.push_back(db->watch(LocalItemsSource::itemsQueryFor(list)));
    }
    QSignalSpy errors(queries[0].get(), &powersync::LiveQuery::errorOccurred);

    RandomHistory random(GetParam().seed);
    // One long list full of ties, where the sorter's handling of equal keys shows.
    QList<QVariantList> seeded;
    // 1500 rows in list-0, written in one transaction.
    for (int i = 0; i < 1500; ++i) {
        seeded.append({QStringLiteral("seed-%1").arg(i), random.name(), random.profile(),
                       random.position(), random.pick(2), random.time(), random.time()});
    }
    auto seed = [seeded](powersync::Transaction& tx) {
        for (const QVariantList& values : seeded) {
            tx.execute(QStringLiteral("INSERT INTO items (id, list_id, name, quantity, added_by, "
                                      "position, is_checked, created_at, updated_at) "
                                      "VALUES (?, 'list-0', ?, 1, ?, ?, ?, ?, ?)"),
                       values);
        }
    };
    run(db->writeTransaction(seed));
    // So many rows at once are read as a whole by design, by every query (after its first run):
    // each counts that fallback before the steps do.
    ASSERT_TRUE(eventually([&] {
        return queries[0]->rows().size() == seeded.size() &&
               std::all_of(queries.cbegin(), queries.cend(),
                           [](const auto& query) { return query->stats().fullRuns >= 2; });
    }));
    const auto fallbacks = [&] {
        quint64 sum = 0;
        for (const auto& query : queries) {
            sum += query->stats().fallbacks;
        }
        return sum;
    };

    // The first 15 steps are always local writes; after that about 15% are downloads.
    for (int step = 0; step < 250; ++step) {
        const QStringList existing = itemIds();
        const quint64 fallbacksBefore = fallbacks();
        bool itemsOnly = false;
        if (step < 15 || !random.chance(15)) {
            // Sometimes a burst: the next writes land while the queries still run.
            const int writes = random.chance(20) ? 3 : 1;
            itemsOnly = true;
            for (int i = 0; i < writes; ++i) {
                // localWrite is called first so that && never skips it; any profile write clears
                // itemsOnly. Ids are reread for each write of a burst, because an earlier write
                // may have inserted or deleted items.
                itemsOnly = localWrite(random, itemIds()) && itemsOnly;
            }
        } else {
            download(random, existing, step);
            ASSERT_FALSE(HasFailure());
        }
        for (qsizetype i = 0; i < lists.size(); ++i) {
            // The expected rows come from a fresh full run; the incremental result gets up to 5000
            // to catch up.
            const QList<QVariantMap> expected =
                run(db->execute(LocalItemsSource::itemsQuery, {lists[i]})).rows;
            const bool same = eventually([&] { return queries[i]->rows() == expected; }, 5000);
            ASSERT_TRUE(same) << "step " << step << ", " << lists[i].toStdString() << ": "
                              << queries[i]->rows().size() << " rows kept, " << expected.size()
                              << " expected";
        }
        // Local writes to items alone are re-read by their ids, never read as a whole.
        if (itemsOnly) {
            EXPECT_EQ(fallbacks(), fallbacksBefore) << "step " << step;
        }
    }
    EXPECT_TRUE(errors.isEmpty());
    for (const auto& query : queries) {
        // More than 100 keyed rereads per query shows that the incremental path, not only full
        // runs, carried the history.
        EXPECT_GT(query->stats().rereads, 100u);
    }
}

// Two histories with different seeds; the name generator turns each parameter's name into its test
// name.
INSTANTIATE_TEST_SUITE_P(Histories, KeyedLiveQueryHistoryTest,
                         ::testing::Values(HistoryParam{"WithListIdIndex", true, 7},
                                           HistoryParam{"WithoutIndex", false, 11}),
                         [](const ::testing::TestParamInfo<HistoryParam>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

} // namespace
