// The sync client end to end against the running local backend (scripts/backend-up.sh):
//  1. initial sync of 10,000 items into an empty database, rows per second from connect() until
//     every row is visible (target >= 40,000 rows/s);
//  2. a tick by one user until another user's live query of the list shows it, median and p95
//     (target p95 <= 150 ms).
#include "bench_stats.h"
#include "config/env_config.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "support/backend_admin.h"
#include "support/rest_upload_connector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>

using testing_support::BackendAdmin;
using testing_support::RestUploadConnector;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct User {
    QString id;
    QString token;
};

User createUser(const QString& name) {
    const QJsonObject session = BackendAdmin::createUser(name);
    return {session.value("user").toObject().value("id").toString(),
            session.value("access_token").toString()};
}

QByteArray rest(const User& user, const QByteArray& method, const QString& path,
                const QJsonDocument& body) {
    const auto result = testing_support::httpRequest(
        method, QUrl(EnvConfig::supabaseUrl() + QStringLiteral("/rest/v1/") + path),
        {{"apikey", EnvConfig::supabaseAnonKey().toUtf8()},
         {"Authorization", "Bearer " + user.token.toUtf8()},
         {"Content-Type", "application/json"},
         {"Prefer", "return=representation"}},
        body.toJson(QJsonDocument::Compact));
    if (result.status < 200 || result.status >= 300) {
        qFatal("REST %s %s failed: %d %s", method.constData(), qPrintable(path), result.status,
               result.body.constData());
    }
    return result.body;
}

// Waits on the event loop until the predicate holds (checked whenever `signal` fires).
template <typename Sender, typename Signal>
void waitFor(Sender* sender, Signal signal, const std::function<bool()>& done) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    if (!done()) {
        loop.exec();
    }
}

std::unique_ptr<powersync::Database> openDatabase(const QString& path) {
    powersync::DatabaseOptions options;
    options.path = path;
    options.schema = localSchema();
    auto db = std::make_unique<powersync::Database>(options);
    QCoro::waitFor(db->waitForReady());
    return db;
}

// The same download by the official Node client, when BRELO_NODE_CLIENT_DIR names a folder with
// @powersync/node installed (npm install @powersync/node there); skipped otherwise.
void compareWithNodeClient(const User& owner, double ourRate) {
    const QString clientDir = qEnvironmentVariable("BRELO_NODE_CLIENT_DIR");
    if (clientDir.isEmpty()) {
        std::printf("  official Node client: skipped (set BRELO_NODE_CLIENT_DIR)\n");
        return;
    }
    QList<double> rates;
    for (int run = 0; run < 3; ++run) {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), clientDir + QStringLiteral("/node_modules"));
        env.insert(QStringLiteral("SYNC_URL"), EnvConfig::powerSyncUrl());
        env.insert(QStringLiteral("SYNC_TOKEN"), owner.token); // not on the command line
        node.setProcessEnvironment(env);
        // ES modules ignore NODE_PATH, so the script runs from a copy inside the client folder.
        const QString script = clientDir + QStringLiteral("/brelo_initial_sync.mjs");
        QFile::remove(script);
        QFile::copy(QStringLiteral(BRELO_SOURCE_DIR "/bench/node/initial_sync.mjs"), script);
        node.start(QStringLiteral("node"), {script});
        node.waitForFinished(300000);
        const QString line = QString::fromUtf8(node.readAllStandardOutput()).trimmed();
        const QStringList parts = line.split(QLatin1Char(' '));
        if (node.exitCode() != 0 || parts.size() < 4) {
            std::printf("  official Node client failed: %s %s\n", qPrintable(line),
                        node.readAllStandardError().constData());
            return;
        }
        rates.append(parts[0].toDouble() / parts[3].toDouble());
        std::printf("  official Node client run %d: %s s, %.0f rows/s\n", run + 1,
                    qPrintable(parts[3]), rates.back());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("  official Node client median %.0f rows/s; ours is %.2fx its rate\n", rates[1],
                ourRate / rates[1]);
}

void initialSync() {
    constexpr int kItems = 10000;
    const User owner = createUser(QStringLiteral("Bench owner"));
    const QString listId = newId();
    rest(owner, "POST", QStringLiteral("lists"),
         QJsonDocument(QJsonObject{{"id", listId}, {"name", "Big list"}, {"owner_id", owner.id}}));
    for (int start = 0; start < kItems; start += 1000) {
        QJsonArray items;
        for (int i = start; i < start + 1000; ++i) {
            items.append(QJsonObject{{"id", newId()},
                                     {"list_id", listId},
                                     {"name", QStringLiteral("Item %1").arg(i)},
                                     {"quantity", i % 5},
                                     {"unit", "pcs"},
                                     {"added_by", owner.id},
                                     {"position", -i},
                                     {"is_checked", i % 2 == 0},
                                     {"created_at", "2025-01-01T10:00:00.123"},
                                     {"updated_at", "2025-01-01T10:00:00.123"}});
        }
        rest(owner, "POST", QStringLiteral("items"), QJsonDocument(items));
    }
    std::printf("initial sync of %d items, end to end (target >= 40,000 rows/s)\n", kItems);
    QList<double> rates;
    for (int run = 0; run < 3; ++run) {
        QTemporaryDir dir;
        auto db = openDatabase(dir.filePath(QStringLiteral("fresh.db")));
        auto connector = std::make_shared<RestUploadConnector>(owner.token);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(db->connect(connector));
        waitFor(db.get(), &powersync::Database::statusChanged,
                [&] { return db->currentStatus().hasSynced; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const qlonglong rows =
            QCoro::waitFor(db->get(QStringLiteral("SELECT count(*) AS n FROM items")))
                .value(QStringLiteral("n"))
                .toLongLong();
        if (rows != kItems) {
            std::printf("  run %d: only %lld rows\n", run + 1, rows);
        }
        rates.append(double(rows) / seconds);
        std::printf("  run %d: %.3f s, %.0f rows/s\n", run + 1, seconds, rates.back());
        std::fflush(stdout);
        QCoro::waitFor(db->close());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("  median %.0f rows/s\n", rates[1]);
    compareWithNodeClient(owner, rates[1]);
}

void tickToOtherClient(int writes) {
    const User ann = createUser(QStringLiteral("Bench Ann"));
    const User ben = createUser(QStringLiteral("Bench Ben"));
    const QString listId = newId();
    const QJsonArray created =
        QJsonDocument::fromJson(
            rest(ann, "POST", QStringLiteral("lists"),
                 QJsonDocument(
                     QJsonObject{{"id", listId}, {"name", "Shared"}, {"owner_id", ann.id}})))
            .array();
    const QString code = created.first().toObject().value("invite_code").toString();
    rest(ben, "POST", QStringLiteral("rpc/join_list_by_invite_code"),
         QJsonDocument(QJsonObject{{"code", code}}));
    QJsonArray items;
    QStringList ids;
    for (int i = 0; i < 200; ++i) {
        ids.append(newId());
        items.append(QJsonObject{{"id", ids.back()},
                                 {"list_id", listId},
                                 {"name", QStringLiteral("Item %1").arg(i)},
                                 {"position", i},
                                 {"is_checked", false},
                                 {"created_at", "2025-01-01T10:00:00.000"},
                                 {"updated_at", "2025-01-01T10:00:00.000"}});
    }
    rest(ann, "POST", QStringLiteral("items"), QJsonDocument(items));

    QTemporaryDir dir;
    auto annDb = openDatabase(dir.filePath(QStringLiteral("ann.db")));
    auto benDb = openDatabase(dir.filePath(QStringLiteral("ben.db")));
    QCoro::waitFor(annDb->connect(std::make_shared<RestUploadConnector>(ann.token)));
    QCoro::waitFor(benDb->connect(std::make_shared<RestUploadConnector>(ben.token)));
    for (auto* db : {annDb.get(), benDb.get()}) {
        waitFor(db, &powersync::Database::statusChanged,
                [db] { return db->currentStatus().hasSynced; });
    }
    auto bensList = benDb->watch(
        QStringLiteral("SELECT id, is_checked FROM items WHERE list_id = ? ORDER BY position"),
        {listId});
    auto checkedOnBen = [&](int index) {
        for (const QVariantMap& row : bensList->rows()) {
            if (row.value(QStringLiteral("id")) == ids[index]) {
                return row.value(QStringLiteral("is_checked")).toLongLong();
            }
        }
        return qlonglong(-1);
    };
    waitFor(bensList.get(), &powersync::LiveQuery::resultChanged,
            [&] { return bensList->rows().size() == ids.size(); });

    QList<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < writes; ++i) {
        const int index = i % int(ids.size());
        const qlonglong wanted = 1 - checkedOnBen(index);
        clock.start();
        auto tick = annDb->execute(QStringLiteral("UPDATE items SET is_checked = ?, updated_at = "
                                                  "? WHERE id = ?"),
                                   {wanted, QStringLiteral("2025-01-02T10:00:00.000"), ids[index]});
        waitFor(bensList.get(), &powersync::LiveQuery::resultChanged,
                [&] { return checkedOnBen(index) == wanted; });
        samples.append(double(clock.nsecsElapsed()) / 1e6);
        QCoro::waitFor(std::move(tick));
    }
    bench::print(QStringLiteral("tick on one client -> other client's live query"),
                 bench::summarise(samples), samples.size());
    std::printf("  (target p95 <= 150 ms)\n");
    QCoro::waitFor(annDb->close());
    QCoro::waitFor(benDb->close());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        BackendAdmin::reset();
        initialSync();
        tickToOtherClient(argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 300);
    } catch (const std::exception& error) {
        std::printf("benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
