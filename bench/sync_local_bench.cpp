// A local write until the live query of the list it changed shows it: the path of a tick on the
// main screen (write on the writer thread, change event, query on a reader, result on the UI
// thread). Prints median and 95th percentile over 1,000 writes with 5,000 items stored, for each
// way of keeping the list's query up to date:
//   full re-query    the items query run again through the sync core's views (JSON per column)
//   index on list_id the same with the expression index the local migrations create
//   real columns     the same query on a table with real columns, as the core's raw tables
//                    would store items (measured on a plain table: no upload queue entry)
//   changed rows     only the changed items read again and merged by the query's order
#include "bench_stats.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "screens/local_items_source.h"
#include "services/local_migrations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcorotask.h>

namespace {

template <typename T> T wait(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
void wait(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

enum class Mode { FullRequery, RealColumns, ChangedRows };

struct Scenario {
    QString label;
    int lists;        // 5,000 items spread evenly over this many lists
    bool listIdIndex; // the local migrations (with the index on items' list_id) applied
    Mode mode;
};

// The items query on a plain table with real columns in place of the core's items view.
const QString kRealColumnsTable = QStringLiteral("items_real");

QString realColumnsQuery() {
    QString sql = LocalItemsSource::itemsQuery;
    sql.replace(QStringLiteral("FROM items i"),
                QStringLiteral("FROM ") + kRealColumnsTable + QStringLiteral(" i"));
    return sql;
}

void runScenario(const Scenario& scenario) {
    QTemporaryDir dir;
    powersync::DatabaseOptions options;
    options.path = dir.filePath(QStringLiteral("bench.db"));
    options.schema = localSchema();
    powersync::Database db(options);
    wait(db.waitForReady());
    if (scenario.listIdIndex) {
        wait(LocalMigrations::apply(db));
    }
    const QString itemsTable =
        scenario.mode == Mode::RealColumns ? kRealColumnsTable : QStringLiteral("items");
    if (scenario.mode == Mode::RealColumns) {
        (void)wait(db.execute(QStringLiteral(
            "CREATE TABLE items_real (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, name TEXT, "
            "quantity INTEGER, unit TEXT, added_by TEXT, checked_by TEXT, position INTEGER, "
            "is_checked INTEGER, checked_at TEXT, created_at TEXT, updated_at TEXT)")));
        if (scenario.listIdIndex) {
            (void)wait(db.execute(
                QStringLiteral("CREATE INDEX items_real_by_list_id ON items_real (list_id)")));
        }
    }
    constexpr int kItems = 5000;
    const int perList = kItems / scenario.lists;
    auto fill = [&](powersync::Transaction& tx) {
        tx.execute(QStringLiteral("INSERT INTO profiles(id, display_name, color) VALUES ('u1', "
                                  "'Ann', '#5E5CE6')"));
        for (int i = 0; i < kItems; ++i) {
            tx.execute(QStringLiteral("INSERT INTO %1(id, list_id, name, position, is_checked, "
                                      "added_by, created_at, updated_at) VALUES (uuid(), ?, ?, ?, "
                                      "0, 'u1', ?, ?)")
                           .arg(itemsTable),
                       {QStringLiteral("list-%1").arg(i / perList),
                        QStringLiteral("item %1").arg(i), -i,
                        QStringLiteral("2025-01-01T10:00:00.%1").arg(i % 1000, 3, 10, QChar('0')),
                        QStringLiteral("2025-01-01T10:00:00.000")});
        }
        tx.execute(QStringLiteral("DELETE FROM ps_crud"));
    };
    wait(db.writeTransaction(fill));
    const QList<QVariantMap> ids = wait(
        db.getAll(QStringLiteral("SELECT id FROM %1 WHERE list_id = 'list-0'").arg(itemsTable)));

    const QString listId = QStringLiteral("list-0");
    std::unique_ptr<powersync::LiveQuery> query;
    switch (scenario.mode) {
    case Mode::FullRequery:
        query = db.watch(LocalItemsSource::itemsQuery, {listId});
        break;
    case Mode::RealColumns:
        query = db.watch(realColumnsQuery(), {listId});
        break;
    case Mode::ChangedRows:
        query = db.watch(LocalItemsSource::itemsQueryFor(listId));
        break;
    }
    QEventLoop loop;
    int emissions = 0;
    QObject::connect(query.get(), &powersync::LiveQuery::resultChanged, &loop, [&] {
        ++emissions;
        loop.quit();
    });
    loop.exec(); // first result
    if (query->rows().size() != perList) {
        std::printf("unexpected first result: %lld rows\n",
                    static_cast<long long>(query->rows().size()));
        return;
    }

    QList<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < 1000; ++i) {
        const QString id = ids[i % ids.size()].value(QStringLiteral("id")).toString();
        const int before = emissions;
        clock.start();
        // A tick as the item operations write it.
        auto tick = db.execute(
            QStringLiteral("UPDATE %1 SET is_checked = 1 - is_checked, "
                           "checked_by = 'u1', updated_at = ? WHERE id = ?")
                .arg(itemsTable),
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
        {QStringLiteral("25 lists of 200: full re-query"), 25, false, Mode::FullRequery},
        {QStringLiteral("25 lists of 200: full re-query, index on list_id"), 25, true,
         Mode::FullRequery},
        {QStringLiteral("25 lists of 200: real columns, index on list_id"), 25, true,
         Mode::RealColumns},
        {QStringLiteral("25 lists of 200: changed rows"), 25, false, Mode::ChangedRows},
        {QStringLiteral("25 lists of 200: changed rows, index on list_id"), 25, true,
         Mode::ChangedRows},
        {QStringLiteral("1 list of 5,000: full re-query"), 1, false, Mode::FullRequery},
        {QStringLiteral("1 list of 5,000: full re-query, index on list_id"), 1, true,
         Mode::FullRequery},
        {QStringLiteral("1 list of 5,000: real columns, index on list_id"), 1, true,
         Mode::RealColumns},
        {QStringLiteral("1 list of 5,000: changed rows"), 1, false, Mode::ChangedRows},
        {QStringLiteral("1 list of 5,000: changed rows, index on list_id"), 1, true,
         Mode::ChangedRows},
    };
    const QStringList only = app.arguments().mid(1);
    for (const Scenario& scenario : scenarios) {
        bool selected = only.isEmpty();
        for (const QString& word : only) {
            selected |= scenario.label.contains(word);
        }
        if (selected) {
            runScenario(scenario);
        }
    }
    return 0;
}
