// Initial download of 10,000 items into an empty database, measured in the client alone: a
// scripted service on loopback sends one checkpoint, the data lines and checkpoint_complete as
// fast as the socket takes them; the clock runs from connect() until the rows are visible.
// Beside it, the sync core's own apply rate: the same lines handed straight to the core on one
// connection, in one transaction, through one prepared statement; nothing of the client around
// it. That rate is the ceiling of any client built on the core.
#include "bench_stats.h"
#include "models/local_schema.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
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

struct DownloadLines {
    QByteArray checkpoint;
    QList<QByteArray> data;
    QByteArray complete;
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

// Rows per second of the core alone (see the top of the file).
double rawApplyRate(const DownloadLines& lines, int items) {
    QTemporaryDir dir;
    sqlite::Connection connection(dir.filePath(QStringLiteral("raw.db")));
    (void)connection.queryValue(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    connection.exec(QStringLiteral("PRAGMA recursive_triggers = TRUE"));
    connection.loadExtension(powersync::defaultCoreExtensionPath(),
                             QStringLiteral("sqlite3_powersync_init"));
    {
        sqlite::Transaction setup(connection, sqlite::Transaction::Kind::Immediate);
        (void)connection.execute(QStringLiteral("SELECT powersync_init()"));
        (void)connection.execute(
            QStringLiteral("SELECT powersync_replace_schema(?)"),
            {QString::fromUtf8(
                QJsonDocument(localSchema().toCoreJson()).toJson(QJsonDocument::Compact))});
        setup.commit();
    }

    QElapsedTimer clock;
    clock.start();
    {
        sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement control =
            connection.prepare(QStringLiteral("SELECT powersync_control(?, ?)"));
        const auto call = [&](const QString& op, const QByteArray& payload) {
            control.reset();
            control.bind(1, op);
            if (payload.isNull()) {
                control.bind(2, QVariant());
            } else {
                control.bindText(2, payload);
            }
            (void)control.step();
        };
        call(QStringLiteral("start"), {});
        call(QStringLiteral("connection"), QByteArray("established"));
        call(QStringLiteral("line_text"), lines.checkpoint);
        for (const QByteArray& line : lines.data) {
            call(QStringLiteral("line_text"), line);
        }
        call(QStringLiteral("line_text"), lines.complete);
        control.reset();
        transaction.commit();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qlonglong rows =
        connection.queryValue(QStringLiteral("SELECT count(*) FROM items")).toLongLong();
    if (rows != items) {
        std::printf("core alone: only %lld of %d rows applied\n", rows, items);
    }
    return double(rows) / seconds;
}

double runOnce(const DownloadLines& lines, int items) {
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
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(db.connect(connector));
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Rows that arrived, not rows that were sent.
    const auto count = QCoro::waitFor(db.get(QStringLiteral("SELECT count(*) AS n FROM items")));
    const int arrived = count.value(QStringLiteral("n")).toInt();
    if (arrived != items) {
        std::printf("only %d of %d rows arrived\n", arrived, items);
    }
    QCoro::waitFor(db.close());
    return arrived / seconds;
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
            std::printf("%s %.0f rows/s\n", core ? "core alone" : "client",
                        core ? rawApplyRate(lines, kItems) : runOnce(lines, kItems));
        }
        return 0;
    }
    std::printf("initial download of %d items, client side (scripted loopback service)\n", kItems);
    for (const int opsPerLine : {100, 1000}) {
        const DownloadLines lines = buildLines(kItems, opsPerLine);
        QList<double> client;
        QList<double> core;
        // Interleaved, so that a change of load touches both alike.
        for (int run = 0; run < 3; ++run) {
            client.append(runOnce(lines, kItems));
            core.append(rawApplyRate(lines, kItems));
        }
        std::sort(client.begin(), client.end());
        std::sort(core.begin(), core.end());
        std::printf("%5d ops per data line: client median %8.0f rows/s (runs: %.0f, %.0f, %.0f); "
                    "core alone %8.0f rows/s; client/core %.2f\n",
                    opsPerLine, client[1], client[0], client[1], client[2], core[1],
                    client[1] / core[1]);
        if (opsPerLine == 100) {
            bench::result("sync_core_rows_s", core[1]);
            bench::result("sync_client_scripted_rows_s", client[1]);
        }
    }
    return 0;
}
