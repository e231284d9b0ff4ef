// A local write until the live query of the list it changed shows it: the path of a tick on the
// main screen (write on the writer thread, change event, query on a reader, result on the UI
// thread). Prints median and 95th percentile over 1,000 writes with 5,000 items stored, for each
// way of keeping the list's query up to date:
//   full re-query    the items query run again through the sync core's views (JSON per column)
//   index on list_id the same with the expression index the local migrations create
//   real columns     the same query on a table with real columns, as the core's raw tables
//                    would store items (measured on a plain table: no upload queue entry)
//   changed rows     only the changed items read again and merged by the query's order
// and, for the sync core's tables, the same for a download of one changed item (a checkpoint
// from a scripted service on loopback) until the live query emits.
#include "bench_stats.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "services/local_migrations.h"
#include "stores/local_items_source.h"
#include "support/fake_sync_service.h"
#include "support/sync_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>
#include <qcorotask.h>

using sync_test::NoUploads;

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
    bool download = false; // the items and every change arrive from the sync service
};

// The service's side of the items: one bucket, every change a new operation.
class DownloadedItems {
public:
    explicit DownloadedItems(FakeSyncService& service)
        : m_service(service) {}

    static QJsonObject item(const QString& listId, int index, bool checked,
                            const QString& updatedAt) {
        QJsonObject data{
            {"list_id", listId},
            {"name", QStringLiteral("item %1").arg(index)},
            {"position", -index},
            {"is_checked", checked ? 1 : 0},
            {"added_by", "u1"},
            {"created_at",
             QStringLiteral("2025-01-01T10:00:00.%1").arg(index % 1000, 3, 10, QChar('0'))},
            {"updated_at", updatedAt}};
        if (checked) {
            data.insert("checked_by", "u1");
        }
        return data;
    }

    // One checkpoint carrying these puts.
    void send(const QList<std::pair<QString, QJsonObject>>& puts) {
        QList<QByteArray> lines;
        QList<sync_lines::Op> batch;
        for (qsizetype i = 0; i < puts.size(); ++i) {
            ++m_lastOp;
            const quint32 checksum = quint32(m_lastOp) * 2654435761u;
            m_checksum += checksum;
            batch.append({QString::number(m_lastOp), QStringLiteral("PUT"), QStringLiteral("items"),
                          puts[i].first, puts[i].second, checksum});
            if (batch.size() == 1000 || i + 1 == puts.size()) {
                lines.append(QJsonDocument(sync_lines::data(QStringLiteral("b"), batch))
                                 .toJson(QJsonDocument::Compact) +
                             '\n');
                batch.clear();
            }
        }
        const QString last = QString::number(m_lastOp);
        m_service.sendLine(
            sync_lines::checkpoint(last, {{QStringLiteral("b"), m_checksum, int(m_lastOp)}}));
        for (const QByteArray& line : lines) {
            m_service.sendRaw(line);
        }
        m_service.sendLine(sync_lines::checkpointComplete(last));
    }

private:
    FakeSyncService& m_service;
    qlonglong m_lastOp = 0;
    quint32 m_checksum = 0;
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
    FakeSyncService service;
    DownloadedItems downloaded(service);
    QHash<QString, int> indexOf; // downloaded items: id -> number
    QHash<QString, bool> checked;
    if (scenario.download) {
        (void)wait(db.execute(QStringLiteral(
            "INSERT INTO profiles(id, display_name, color) VALUES ('u1', 'Ann', '#5E5CE6')")));
        QList<std::pair<QString, QJsonObject>> puts;
        for (int i = 0; i < kItems; ++i) {
            const QString id = QStringLiteral("item-%1").arg(i);
            indexOf.insert(id, i);
            checked.insert(id, false);
            puts.append(
                {id, DownloadedItems::item(QStringLiteral("list-%1").arg(i / perList), i, false,
                                           QStringLiteral("2025-01-01T10:00:00.000"))});
        }
        auto connector = std::make_shared<NoUploads>();
        connector->endpoint = service.endpoint();
        wait(db.connect(connector));
        QEventLoop opened;
        QObject::connect(&service, &FakeSyncService::streamOpened, &opened, &QEventLoop::quit);
        if (!service.streamOpen()) {
            opened.exec();
        }
        downloaded.send(puts);
        while (wait(db.get(QStringLiteral("SELECT count(*) AS n FROM items")))
                   .value(QStringLiteral("n"))
                   .toInt() != kItems) {
            QEventLoop pause;
            QTimer::singleShot(20, &pause, &QEventLoop::quit);
            pause.exec();
        }
    } else {
        auto fill = [&](powersync::Transaction& tx) {
            tx.execute(QStringLiteral("INSERT INTO profiles(id, display_name, color) VALUES ('u1', "
                                      "'Ann', '#5E5CE6')"));
            for (int i = 0; i < kItems; ++i) {
                tx.execute(
                    QStringLiteral("INSERT INTO %1(id, list_id, name, position, is_checked, "
                                   "added_by, created_at, updated_at) VALUES (uuid(), ?, ?, ?, "
                                   "0, 'u1', ?, ?)")
                        .arg(itemsTable),
                    {QStringLiteral("list-%1").arg(i / perList), QStringLiteral("item %1").arg(i),
                     -i, QStringLiteral("2025-01-01T10:00:00.%1").arg(i % 1000, 3, 10, QChar('0')),
                     QStringLiteral("2025-01-01T10:00:00.000")});
            }
            tx.execute(QStringLiteral("DELETE FROM ps_crud"));
        };
        wait(db.writeTransaction(fill));
    }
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
        const QString updatedAt =
            QStringLiteral("2025-01-02T10:00:00.%1").arg(i % 1000, 3, 10, QChar('0'));
        std::optional<QCoro::Task<powersync::QueryResult>> tick;
        if (scenario.download) {
            // Someone else ticked it: the change arrives as a checkpoint.
            const bool nowChecked = !checked.value(id);
            checked.insert(id, nowChecked);
            downloaded.send(
                {{id, DownloadedItems::item(listId, indexOf.value(id), nowChecked, updatedAt)}});
        } else {
            // A tick as the item operations write it.
            tick.emplace(db.execute(QStringLiteral("UPDATE %1 SET is_checked = 1 - is_checked, "
                                                   "checked_by = 'u1', updated_at = ? WHERE id = ?")
                                        .arg(itemsTable),
                                    {updatedAt, id}));
        }
        while (emissions == before) {
            loop.exec();
        }
        samples.append(double(clock.nsecsElapsed()) / 1e6);
        if (tick) {
            (void)wait(std::move(*tick));
        }
    }
    bench::print(scenario.label, bench::summarise(samples), samples.size());
    if (scenario.download) {
        wait(db.disconnect());
    }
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
        {QStringLiteral("1 list of 5,000, download: full re-query, index on list_id"), 1, true,
         Mode::FullRequery, true},
        {QStringLiteral("1 list of 5,000, download: changed rows, index on list_id"), 1, true,
         Mode::ChangedRows, true},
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
