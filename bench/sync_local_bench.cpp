// A local write until the live query of the list it changed shows it: the path of a tick on the
// main screen (write on the writer thread, change event, re-run on a reader, result on the UI
// thread). Prints median and 95th percentile over 1,000 writes with 5,000 items stored.
#include "bench_stats.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <qcorotask.h>

namespace {

// The main screen's items query.
const QString kItemsQuery = QStringLiteral(
    "SELECT i.*, ap.id as added_by_profile_id, ap.display_name as added_by_display_name, "
    "ap.avatar_url as added_by_avatar_url, ap.color as added_by_color, cp.id as "
    "checked_by_profile_id, cp.display_name as checked_by_display_name, cp.avatar_url as "
    "checked_by_avatar_url, cp.color as checked_by_color FROM items i LEFT JOIN profiles ap ON "
    "i.added_by = ap.id LEFT JOIN profiles cp ON i.checked_by = cp.id WHERE i.list_id = ? ORDER BY "
    "i.is_checked ASC, CASE WHEN i.is_checked = 0 THEN i.position END ASC, CASE WHEN i.is_checked "
    "= 1 THEN i.updated_at END DESC, i.created_at DESC");

template <typename T> T wait(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
void wait(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

struct Scenario {
    QString label;
    int lists;        // 5,000 items spread evenly over this many lists
    bool listIdIndex; // an expression index on items.list_id
};

void runScenario(const Scenario& scenario) {
    QTemporaryDir dir;
    powersync::DatabaseOptions options;
    options.path = dir.filePath(QStringLiteral("bench.db"));
    options.schema = localSchema();
    powersync::Database db(options);
    wait(db.waitForReady());
    if (scenario.listIdIndex) {
        wait(db.execute(QStringLiteral(
            "CREATE INDEX bench_items_list ON ps_data__items (CAST(json_extract(data, '$.list_id') "
            "AS TEXT))")));
    }
    constexpr int kItems = 5000;
    const int perList = kItems / scenario.lists;
    auto fill = [&](powersync::Transaction& tx) {
        tx.execute(QStringLiteral("INSERT INTO profiles(id, display_name, color) VALUES ('u1', "
                                  "'Ann', '#5E5CE6')"));
        for (int i = 0; i < kItems; ++i) {
            tx.execute(QStringLiteral("INSERT INTO items(id, list_id, name, position, is_checked, "
                                      "added_by, created_at, updated_at) VALUES (uuid(), ?, ?, ?, "
                                      "0, 'u1', ?, ?)"),
                       {QStringLiteral("list-%1").arg(i / perList),
                        QStringLiteral("item %1").arg(i), -i,
                        QStringLiteral("2025-01-01T10:00:00.%1").arg(i % 1000, 3, 10, QChar('0')),
                        QStringLiteral("2025-01-01T10:00:00.000")});
        }
        tx.execute(QStringLiteral("DELETE FROM ps_crud"));
    };
    wait(db.writeTransaction(fill));
    const QList<QVariantMap> ids =
        wait(db.getAll(QStringLiteral("SELECT id FROM items WHERE list_id = 'list-0'")));

    auto query = db.watch(kItemsQuery, {QStringLiteral("list-0")});
    QEventLoop loop;
    int emissions = 0;
    QObject::connect(query.get(), &powersync::LiveQuery::resultChanged, &loop, [&] {
        ++emissions;
        loop.quit();
    });
    loop.exec(); // first result

    QList<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < 1000; ++i) {
        const QString id = ids[i % ids.size()].value(QStringLiteral("id")).toString();
        const int before = emissions;
        clock.start();
        // A tick as the item operations write it.
        auto tick = db.execute(
            QStringLiteral("UPDATE items SET is_checked = 1 - is_checked, "
                           "checked_by = 'u1', updated_at = ? WHERE id = ?"),
            {QStringLiteral("2025-01-02T10:00:00.%1").arg(i % 1000, 3, 10, QChar('0')), id});
        while (emissions == before) {
            loop.exec();
        }
        samples.append(double(clock.nsecsElapsed()) / 1e6);
        wait(std::move(tick));
    }
    bench::print(scenario.label, bench::summarise(samples), samples.size());
    wait(db.close());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("local write -> live query emits (5,000 items, target p95 <= 16 ms)\n");
    const QList<Scenario> scenarios = {
        {QStringLiteral("25 lists of 200, no index"), 25, false},
        {QStringLiteral("25 lists of 200, index on list_id"), 25, true},
        {QStringLiteral("1 list of 5,000, no index"), 1, false},
        {QStringLiteral("1 list of 5,000, index on list_id"), 1, true},
    };
    for (const Scenario& scenario : scenarios) {
        runScenario(scenario);
    }
    return 0;
}
