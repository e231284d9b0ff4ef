// The main screen's items path with a real local database: how long a tick takes to reach the
// items model (write, live query, parsing, display order, row diff), and how much memory the
// rows of a large list hold. Prints its figures.
#include "bench_stats.h"
#include "models/items_list_model.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "platform/sync/transaction.h"
#include "screens/item_reorder.h"
#include "services/local_migrations.h"
#include "stores/local_items_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <qcorotask.h>
#include <unistd.h>
#include <vector>

namespace {

void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Fills the list with `count` items, a quarter of them ticked, in one transaction.
void fill(powersync::Database& database, const QString& listId, int count) {
    struct Spec {
        const QString* listId;
        int count;
    } spec{&listId, count};
    // The closure holds only pointers: nothing to destroy on the way back.
    QCoro::waitFor(database.writeTransaction([s = &spec](powersync::Transaction& tx) {
        for (int i = 0; i < s->count; ++i) {
            const QString stamp = QStringLiteral("2024-05-01T10:%1:%2.000")
                                      .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                      .arg(i % 60, 2, 10, QLatin1Char('0'));
            tx.execute(QStringLiteral("INSERT INTO items (id, list_id, name, quantity, unit, "
                                      "added_by, position, is_checked, created_at, updated_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {QStringLiteral("item-%1").arg(i), *s->listId,
                        QStringLiteral("Item number %1").arg(i), i % 5, QStringLiteral("pcs"),
                        QStringLiteral("user-%1").arg(i % 4), i, i % 4 == 0 ? 1 : 0, stamp, stamp});
        }
        for (int user = 0; user < 4; ++user) {
            tx.execute(QStringLiteral("INSERT INTO profiles (id, display_name, color, created_at) "
                                      "VALUES (?, ?, '#FF9F43', '2024-01-01T00:00:00.000')"),
                       {QStringLiteral("user-%1").arg(user), QStringLiteral("User %1").arg(user)});
        }
    }));
}

void setTicked(powersync::Database& database, const QString& itemId, bool ticked,
               const QString& stamp) {
    struct Spec {
        const QString* itemId;
        bool ticked;
        const QString* stamp;
    } spec{&itemId, ticked, &stamp};
    QCoro::waitFor(database.writeTransaction([s = &spec](powersync::Transaction& tx) {
        tx.execute(QStringLiteral("UPDATE items SET is_checked = ?, checked_by = ?, checked_at = "
                                  "?, updated_at = ? WHERE id = ?"),
                   {s->ticked ? 1 : 0, s->ticked ? QVariant(QStringLiteral("user-1")) : QVariant(),
                    s->ticked ? QVariant(*s->stamp) : QVariant(), *s->stamp, *s->itemId});
    }));
}

// The model and the items source wired the way the screen wires them.
struct ItemsPipeline {
    ItemsPipeline(powersync::Database& database, const QString& listId)
        : source(database, listId) {
        QObject::connect(&source, &ItemsSource::itemsEmitted,
                         [this](const QList<ShoppingItem>& items) {
                             model.applyItems(ItemReorder::displayOrder(items, std::nullopt));
                             ++emissions;
                         });
        source.start();
        spinUntil([this] { return emissions > 0; });
    }

    ItemsListModel model;
    LocalItemsSource source;
    int emissions = 0;
};

void benchTick(const QString& directory) {
    constexpr int itemCount = 5000;
    constexpr int ticks = 60;
    powersync::Database database(
        powersync::DatabaseOptions{directory + QStringLiteral("/tick.db"), localSchema()});
    QCoro::waitFor(database.waitForReady());
    // As the application opens it: with its index on the items' list.
    QCoro::waitFor(LocalMigrations::apply(database));
    fill(database, QStringLiteral("list-1"), itemCount);
    ItemsPipeline pipeline(database, QStringLiteral("list-1"));

    QList<double> milliseconds;
    for (int i = 0; i < ticks; ++i) {
        // Unticked items at positions 1, 2, 3, 5, ... (every fourth one is ticked).
        const QString itemId = QStringLiteral("item-%1").arg(4 * i + 1);
        const int row = pipeline.model.rowOf(itemId);
        const bool ticked = !pipeline.model.items().at(row).isChecked();
        const QString stamp =
            QStringLiteral("2024-06-01T10:00:%1.000").arg(i % 60, 2, 10, QLatin1Char('0'));
        // Timed to the model's signal for the row: polling the model for the item would add a
        // search of every row to each turn of the event loop.
        bool shown = false;
        double elapsed = 0;
        QElapsedTimer timer;
        const QMetaObject::Connection changed = QObject::connect(
            &pipeline.model, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int changedRow = topLeft.row(); changedRow <= bottomRight.row();
                     ++changedRow) {
                    const ShoppingItem& item = pipeline.model.items().at(changedRow);
                    if (!shown && item.id() == itemId && item.isChecked() == ticked) {
                        elapsed = double(timer.nsecsElapsed()) / 1e6;
                        shown = true;
                    }
                }
            });
        timer.start();
        setTicked(database, itemId, ticked, stamp);
        spinUntil([&] { return shown; });
        QObject::disconnect(changed);
        milliseconds.append(elapsed);
    }
    const bench::Summary summary = bench::summarise(milliseconds);
    bench::print(QStringLiteral("tick until the items model shows it, %1 items").arg(itemCount),
                 summary, milliseconds.size());
    bench::result(QStringLiteral("tick_model"), summary);
    // Which path the items query took for the ticks: each should be a re-read of its row.
    const powersync::LiveQuery::Stats& stats = pipeline.source.queryStats();
    std::printf("  items query: %llu re-reads of changed rows, %llu full runs, %llu fallbacks\n",
                static_cast<unsigned long long>(stats.rereads),
                static_cast<unsigned long long>(stats.fullRuns),
                static_cast<unsigned long long>(stats.fallbacks));
    bench::result("tick_model_fallbacks", double(stats.fallbacks));
    QCoro::waitFor(database.close());
}

void benchMemory(const QString& directory) {
    constexpr int itemCount = 10000;
    powersync::Database database(
        powersync::DatabaseOptions{directory + QStringLiteral("/memory.db"), localSchema()});
    QCoro::waitFor(database.waitForReady());
    fill(database, QStringLiteral("list-1"), itemCount);
    const double before = residentMiB();
    {
        ItemsPipeline pipeline(database, QStringLiteral("list-1"));
        const double loaded = residentMiB();
        std::printf("resident memory with %d items in the model: %.1f MiB (%.1f MiB more than "
                    "before loading; model rows %d)\n",
                    itemCount, loaded, loaded - before, pipeline.model.count());
    }
    QCoro::waitFor(database.close());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir directory;
    benchTick(directory.path());
    benchMemory(directory.path());
    return 0;
}
