// Initial download of 10,000 items into an empty database, measured in the client alone: a
// scripted service on loopback sends one checkpoint, the data lines and checkpoint_complete as
// fast as the socket takes them; the clocks run from connect() until the rows are visible.
// Beside it, the sync core's own apply rate (core_alone.h) over the same lines. Both by the
// clock and by the process's CPU time; on the client's side that includes the scripted
// service's sending, which shares the process.
#include "bench_stats.h"
#include "core_alone.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "support/fake_sync_service.h"
#include "support/sync_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

using sync_test::NoUploads;

namespace {

struct DownloadLines {
    QByteArray checkpoint;
    QList<QByteArray> data;
    QByteArray complete;

    [[nodiscard]] QList<QByteArray> all() const {
        return QList<QByteArray>{checkpoint} + data + QList<QByteArray>{complete};
    }
};

DownloadLines buildLines(int items, int opsPerLine) {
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
    const auto compact = [](const QJsonObject& line) {
        return QJsonDocument(line).toJson(QJsonDocument::Compact);
    };
    return {compact(sync_lines::checkpoint(
                last, {{QStringLiteral("list[\"list-1\"]"), checksum, items}})),
            lines, compact(sync_lines::checkpointComplete(last))};
}

bench::Rate runOnce(const DownloadLines& lines, int items) {
    QTemporaryDir dir;
    FakeSyncService service;
    powersync::DatabaseOptions options;
    options.path = dir.filePath(QStringLiteral("download.db"));
    options.schema = localSchema();
    powersync::Database db(options);
    QCoro::waitFor(db.waitForReady());

    auto connector = std::make_shared<NoUploads>();
    connector->endpoint = service.endpoint();
    QEventLoop loop;
    QObject::connect(&service, &FakeSyncService::streamOpened, &loop, [&] {
        service.sendRaw(lines.checkpoint + '\n');
        for (const QByteArray& line : lines.data) {
            service.sendRaw(line);
        }
        service.sendRaw(lines.complete + '\n');
    });
    QObject::connect(&db, &powersync::Database::statusChanged, &loop,
                     [&](const powersync::SyncStatus& status) {
                         if (status.hasSynced) {
                             loop.quit();
                         }
                     });
    const bench::Stopwatch stopwatch;
    QCoro::waitFor(db.connect(connector));
    loop.exec();
    // Rows that arrived, not rows that were sent; the clocks stop before they are counted.
    const bench::Rate perRow = stopwatch.rate(1);
    const auto count = QCoro::waitFor(db.get(QStringLiteral("SELECT count(*) AS n FROM items")));
    const int arrived = count.value(QStringLiteral("n")).toInt();
    if (arrived != items) {
        std::printf("only %d of %d rows arrived\n", arrived, items);
    }
    QCoro::waitFor(db.close());
    return {perRow.wall * arrived, perRow.cpu * arrived};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kItems = 10000;
    // "--profile client|core N": one side alone, N times at 100 ops per line, for a profiler.
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--profile"));
        at >= 0 && at + 2 < arguments.size()) {
        const bool core = arguments.at(at + 1) == QLatin1String("core");
        const DownloadLines lines = buildLines(kItems, 100);
        for (int run = arguments.at(at + 2).toInt(); run > 0; --run) {
            const bench::Rate rate =
                core ? bench::coreAloneRate(lines.all()) : runOnce(lines, kItems);
            std::printf("%s: %.0f rows/s, %.0f rows per CPU second\n",
                        core ? "core alone" : "client", rate.wall, rate.cpu);
        }
        return 0;
    }
    std::printf("initial download of %d items, client side (scripted loopback service)\n", kItems);
    for (const int opsPerLine : {100, 1000}) {
        const DownloadLines lines = buildLines(kItems, opsPerLine);
        QList<bench::Rate> client;
        QList<bench::Rate> core;
        // Interleaved, so that a change of load touches both alike.
        for (int run = 0; run < 5; ++run) {
            client.append(runOnce(lines, kItems));
            core.append(bench::coreAloneRate(lines.all()));
        }
        const bench::Rate ours = bench::medianRate(client);
        const bench::Rate ceiling = bench::medianRate(core);
        std::printf("%5d ops per data line, medians of %lld runs:\n", opsPerLine,
                    static_cast<long long>(client.size()));
        bench::printRates("client", ours, "core alone", ceiling);
        if (opsPerLine == 100) {
            bench::result("sync_core_rows_s", ceiling.wall);
            bench::result("sync_client_scripted_rows_s", ours.wall);
            bench::result("sync_core_cpu_rows_s", ceiling.cpu);
            bench::result("sync_client_scripted_cpu_rows_s", ours.cpu);
        }
    }
    return 0;
}
