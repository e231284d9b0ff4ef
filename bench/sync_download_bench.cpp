// Initial download of 10,000 items into an empty database, measured in the client alone: a
// scripted service on loopback sends one checkpoint, the data lines and checkpoint_complete as
// fast as the socket takes them; the clock runs from connect() until the rows are visible.
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "support/fake_sync_service.h"
#include "support/sync_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

using sync_test::NoUploads;

namespace {

double runOnce(int items, int opsPerLine) {
    QTemporaryDir dir;
    FakeSyncService service;
    powersync::DatabaseOptions options;
    options.path = dir.filePath(QStringLiteral("download.db"));
    options.schema = localSchema();
    powersync::Database db(options);
    QCoro::waitFor(db.waitForReady());

    // Build every line before the clock starts.
    QList<QByteArray> lines;
    quint32 checksum = 0;
    QList<sync_lines::Op> batch;
    for (int i = 1; i <= items; ++i) {
        const quint32 opChecksum = quint32(i) * 2654435761u;
        checksum += opChecksum;
        batch.append({QString::number(i), QStringLiteral("PUT"), QStringLiteral("items"),
                      QUuid::createUuid().toString(QUuid::WithoutBraces),
                      QJsonObject{{"list_id", "list-1"},
                                  {"name", QStringLiteral("Item %1").arg(i)},
                                  {"quantity", i % 5},
                                  {"unit", "pcs"},
                                  {"added_by", "user-1"},
                                  {"position", -i},
                                  {"is_checked", i % 2},
                                  {"created_at", "2025-01-01T10:00:00.123"},
                                  {"updated_at", "2025-01-01T10:00:00.123"}},
                      opChecksum});
        if (batch.size() == opsPerLine || i == items) {
            lines.append(QJsonDocument(sync_lines::data(QStringLiteral("list[\"list-1\"]"), batch))
                             .toJson(QJsonDocument::Compact) +
                         '\n');
            batch.clear();
        }
    }
    const QString last = QString::number(items);

    auto connector = std::make_shared<NoUploads>();
    connector->endpoint = service.endpoint();
    QEventLoop loop;
    QObject::connect(&service, &FakeSyncService::streamOpened, &loop, [&] {
        service.sendLine(
            sync_lines::checkpoint(last, {{QStringLiteral("list[\"list-1\"]"), checksum, items}}));
        for (const QByteArray& line : lines) {
            service.sendRaw(line);
        }
        service.sendLine(sync_lines::checkpointComplete(last));
    });
    QObject::connect(&db, &powersync::Database::statusChanged, &loop,
                     [&](const powersync::SyncStatus& status) {
                         if (status.hasSynced) {
                             loop.quit();
                         }
                     });
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(db.connect(connector));
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const auto count = QCoro::waitFor(db.get(QStringLiteral("SELECT count(*) AS n FROM items")));
    if (count.value(QStringLiteral("n")).toInt() != items) {
        std::printf("only %d of %d rows arrived\n", count.value(QStringLiteral("n")).toInt(),
                    items);
    }
    QCoro::waitFor(db.close());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kItems = 10000;
    std::printf("initial download of %d items, client side (scripted loopback service)\n", kItems);
    for (const int opsPerLine : {100, 1000}) {
        QList<double> rates;
        for (int run = 0; run < 3; ++run) {
            rates.append(kItems / runOnce(kItems, opsPerLine));
        }
        std::sort(rates.begin(), rates.end());
        std::printf("%5d ops per data line: median %8.0f rows/s (runs: %.0f, %.0f, %.0f)\n",
                    opsPerLine, rates[1], rates[0], rates[1], rates[2]);
    }
    return 0;
}
