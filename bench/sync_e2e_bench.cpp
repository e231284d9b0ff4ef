// The sync client end to end against the running local backend (scripts/backend-up.sh):
//  1. initial sync of 10,000 items into an empty database, rows per second (rows that arrived)
//     from connect() until the first sync completed, beside the sync core's own apply of the
//     lines the service sent (core_alone.h), by the clock and by CPU time, and beside the
//     official Node client;
//  2. a tick between two members of a list, through what the application itself runs: the
//     tick written to A's local database, uploaded by the application's connector, downloaded
//     by B's client and shown by B's items query (the main screen's items source). Beside it
//     the same items source seeing a REST write, and the official Node client seeing one.
#include "bench_stats.h"
#include "config/env_config.h"
#include "core_alone.h"
#include "models/local_schema.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "services/local_migrations.h"
#include "services/supabase_connector.h"
#include "stores/local_items_source.h"
#include "support/backend_admin.h"
#include "support/rest_upload_connector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <functional>
#include <optional>

using testing_support::BackendAdmin;
using testing_support::RestUploadConnector;

namespace {

// A random UUID without braces, the form used here for every new list and item id.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A backend user as createUser builds it: the account id, the access token that REST and sync
// requests send, and the whole session object, which clientOf stores so that a client starts
// signed in.
struct User {
    QString id;
    QString token;
    QJsonObject session;
};

User createUser(const QString& name) {
    // BackendAdmin creates the account and returns its session; the id is read from the session's
    // user object and the token from access_token, and either is an empty string when missing.
    const QJsonObject session = BackendAdmin::createUser(name);
    return {session.value("user").toObject().value("id").toString(),
            session.value("access_token").toString(), session};
}

// A backend client of the application's kind signed in as `user`, refreshing nothing.
std::unique_ptr<supabase::Client> clientOf(const User& user) {
    // Each client gets its own in-memory store, so nothing from one run or one member carries over
    // to another.
    auto store = std::make_shared<supabase::MemoryPreferenceStore>();
    supabase::ClientOptions options;
    // With refresh off, the client keeps the stored session's tokens as they are for the whole
    // benchmark.
    options.autoRefresh = false;
    // The session is written under the client's own storage key before the client is built, so the
    // client finds it there when it starts.
    store->setValue(options.storageKey,
                    QString::fromUtf8(QJsonDocument(user.session).toJson(QJsonDocument::Compact)));
    return std::make_unique<supabase::Client>(QUrl(EnvConfig::supabaseUrl()),
                                              EnvConfig::supabaseAnonKey(), store, options);
}

// The official Node client's folder (BRELO_NODE_CLIENT_DIR, with @powersync/node installed)
// with `script` copied into it (ES modules ignore NODE_PATH), and beside it the module the
// scripts share; empty when not set.
QString nodeScript(const QString& script) {
    // An unset or empty variable returns an empty path, which both callers take as the signal to
    // skip the Node comparison.
    const QString clientDir = qEnvironmentVariable("BRELO_NODE_CLIENT_DIR");
    if (clientDir.isEmpty()) {
        return {};
    }
    const QString shared = QStringLiteral("brelo_node_bench.mjs");
    // QFile::copy does not overwrite an existing file, so each copy is preceded by a remove;
    // without it, a script edited in the source tree would not replace the stale copy.
    QFile::remove(clientDir + QLatin1Char('/') + shared);
    QFile::copy(QStringLiteral(BRELO_SOURCE_DIR "/bench/node/") + shared,
                clientDir + QLatin1Char('/') + shared);
    const QString copy = clientDir + QStringLiteral("/brelo_") + script;
    QFile::remove(copy);
    // The copied script, not the source file, is what node runs, so that it resolves the modules
    // installed in that folder.
    QFile::copy(QStringLiteral(BRELO_SOURCE_DIR "/bench/node/") + script, copy);
    return copy;
}

// Sends one JSON request to the backend's REST API as `user` and returns the response body.
QByteArray rest(const User& user, const QByteArray& method, const QString& path,
                const QJsonDocument& body) {
    // The anon key goes as apikey and the user's token as bearer; Prefer return=representation
    // makes an insert answer with the stored rows, which tickToOtherClient reads for the list's
    // invite code.
    const auto result = testing_support::httpRequest(
        method, QUrl(EnvConfig::supabaseUrl() + QStringLiteral("/rest/v1/") + path),
        {{"apikey", EnvConfig::supabaseAnonKey().toUtf8()},
         {"Authorization", "Bearer " + user.token.toUtf8()},
         {"Content-Type", "application/json"},
         {"Prefer", "return=representation"}},
        body.toJson(QJsonDocument::Compact));
    // Any status outside 200 to 299 ends the process through qFatal, printing the method, path,
    // status and body, so callers never see a failed request.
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
    // The handler is connected before the first check, so each later emission re-evaluates the
    // condition.
    QObject::connect(sender, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // Checking once before exec matters when the condition already holds: no further signal may
    // fire, and exec would not return. There is no timeout here, unlike waitForItems.
    if (!done()) {
        loop.exec();
    }
}

// Opens a database at `path` with the application's local schema and returns only once it reports
// ready, so callers can migrate, connect or query at once.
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
    const QString script = nodeScript(QStringLiteral("initial_sync.mjs"));
    if (script.isEmpty()) {
        std::printf("  official Node client: skipped (set BRELO_NODE_CLIENT_DIR)\n");
        return;
    }
    // Three runs, each in a fresh node process against the same backend and the same owner's rows.
    QList<double> rates;
    for (int run = 0; run < 3; ++run) {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SYNC_URL"), EnvConfig::powerSyncUrl());
        env.insert(QStringLiteral("SYNC_TOKEN"), owner.token); // not on the command line
        node.setProcessEnvironment(env);
        node.start(QStringLiteral("node"), {script});
        // Waits up to five minutes for the script to finish.
        node.waitForFinished(300000);
        const QString line = QString::fromUtf8(node.readAllStandardOutput()).trimmed();
        // The script prints one line of space-separated fields; field 0 is divided by field 3, the
        // seconds, so 10,000 rows in 2.5 s gives 4,000 rows/s.
        const QStringList parts = line.split(QLatin1Char(' '));
        // A nonzero exit or a line with fewer than four fields abandons the comparison, and no
        // median is printed.
        if (node.exitCode() != 0 || parts.size() < 4) {
            std::printf("  official Node client failed: %s %s\n", qPrintable(line),
                        node.readAllStandardError().constData());
            return;
        }
        rates.append(parts[0].toDouble() / parts[3].toDouble());
        std::printf("  official Node client run %d: %s s, %.0f rows/s\n", run + 1,
                    qPrintable(parts[3]), rates.back());
    }
    // With three sorted rates, index 1 is the median; our rate over it gives the ratio, so 6,000
    // against 4,000 prints 1.50x.
    std::sort(rates.begin(), rates.end());
    std::printf("  official Node client median %.0f rows/s; ours is %.2fx its rate\n", rates[1],
                ourRate / rates[1]);
    bench::result("sync_node_rows_s", rates[1]);
}

// The service's side alone: the same first download read off the stream and thrown away,
// rows per second until its checkpoint_complete line. What the service sends no faster than
// this bounds every client.
double streamOnlyRate(const User& owner, int rows) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(EnvConfig::powerSyncUrl() + QStringLiteral("/sync/stream")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Token " + owner.token.toUtf8());
    // The clock starts before the post, so the figure includes connecting and the service's first
    // response.
    QElapsedTimer clock;
    clock.start();
    // The body asks for a stream from no known buckets, with checksums and JSON data, under a
    // client id of its own.
    QNetworkReply* reply = network.post(
        request, QByteArray(R"({"buckets":[],"include_checksum":true,"raw_data":true,)"
                            R"("binary_data":false,"client_id":"bench-stream-only"})"));
    QByteArray tail;
    double seconds = 0;
    QEventLoop loop;
    QObject::connect(reply, &QIODevice::readyRead, &loop, [&] {
        tail += reply->readAll();
        // The search runs over the kept tail plus the new bytes, so a marker split across two
        // reads is still found.
        if (tail.contains("\"checkpoint_complete\"")) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
        // Only the end of what arrived is kept, enough to find the line.
        tail = tail.right(256);
    });
    // If the reply finishes or the 120 s timer fires first, seconds stays 0 and the function
    // returns 0 instead of a rate.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
    // The stream stays open after a complete checkpoint, so it is aborted once the loop ends; the
    // reply is deleted later through the event loop.
    reply->abort();
    reply->deleteLater();
    // For example, 10,000 rows in 0.8 s gives 12,500 rows/s.
    return seconds > 0 ? rows / seconds : 0;
}

// The lines of the same first download as the client gets them, kept for the core alone: up to
// and including checkpoint_complete, each without its newline.
QList<QByteArray> downloadLines(const User& owner) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(EnvConfig::powerSyncUrl() + QStringLiteral("/sync/stream")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Token " + owner.token.toUtf8());
    // The same request as streamOnlyRate, differing only in its client id.
    QNetworkReply* reply =
        network.post(request, QByteArray(R"({"buckets":[],"include_checksum":true,"raw_data":true,)"
                                         R"("binary_data":false,"client_id":"bench-core-alone"})"));
    QByteArray body;
    QList<QByteArray> lines;
    QEventLoop loop;
    // Runs on each readyRead: appends the new bytes, cuts out every complete line, and leaves any
    // partial line at the front of body for the next read.
    const auto take = [&] {
        body += reply->readAll();
        qsizetype start = 0;
        // start marks where the next unread line begins; each pass looks for the next newline from
        // there.
        for (qsizetype end = body.indexOf('\n'); end >= 0; end = body.indexOf('\n', start)) {
            const QByteArray line = body.sliced(start, end - start).trimmed();
            start = end + 1;
            // Lines starting with token_expires_in, and blank lines, are dropped, so the list
            // holds only the lines the core is given to apply.
            if (line.startsWith("{\"token_expires_in\"") || line.isEmpty()) {
                continue;
            }
            lines.append(line);
            // checkpoint_complete is kept as the last line and ends reading; anything after it
            // stays unread.
            if (line.startsWith("{\"checkpoint_complete\"")) {
                loop.quit();
                break;
            }
        }
        // Removing the consumed bytes leaves at most one partial line in body between reads.
        body.remove(0, start);
    };
    QObject::connect(reply, &QIODevice::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
    reply->abort();
    reply->deleteLater();
    // A timeout, or a reply that ends before checkpoint_complete, leaves some other line last or
    // none at all, and the process stops.
    if (lines.isEmpty() || !lines.back().startsWith("{\"checkpoint_complete\"")) {
        qFatal("the sync stream ended before its checkpoint was complete");
    }
    return lines;
}

void initialSync() {
    constexpr int kItems = 10000;
    const User owner = createUser(QStringLiteral("Bench owner"));
    const QString listId = newId();
    rest(owner, "POST", QStringLiteral("lists"),
         QJsonDocument(QJsonObject{{"id", listId}, {"name", "Big list"}, {"owner_id", owner.id}}));
    // Seeds the list through REST in ten batches of 1,000 items, indices 0 to 9,999, before
    // anything is timed.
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
    std::printf("initial sync of %d items, end to end\n", kItems);
    // The lines are fetched once and reused by every core-alone run, so the core applies exactly
    // what the service sent.
    const QList<QByteArray> lines = downloadLines(owner);
    QList<bench::Rate> ours;
    QList<bench::Rate> core;
    // Interleaved with the core alone over the lines the service sent, so that a change of load
    // touches both alike.
    for (int run = 0; run < 5; ++run) {
        // A new temporary folder each run, so every download starts from an empty database.
        QTemporaryDir dir;
        auto db = openDatabase(dir.filePath(QStringLiteral("fresh.db")));
        auto connector = std::make_shared<RestUploadConnector>(owner.token);
        const bench::Stopwatch stopwatch;
        QCoro::waitFor(db->connect(connector));
        // Timing covers connect() up to the first status that reports hasSynced.
        waitFor(db.get(), &powersync::Database::statusChanged,
                [&] { return db->currentStatus().hasSynced; });
        // Rows that arrived; the clocks stop before they are counted.
        const bench::Rate perRow = stopwatch.rate(1);
        // Counted after the clocks stop, so the query's time is not part of the rate.
        const qlonglong rows =
            QCoro::waitFor(db->get(QStringLiteral("SELECT count(*) AS n FROM items")))
                .value(QStringLiteral("n"))
                .toLongLong();
        if (rows != kItems) {
            std::printf("  run %d: only %lld rows\n", run + 1, rows);
        }
        // The per-row rate is scaled by the rows that arrived, so a short download lowers the
        // figure instead of being credited with all 10,000.
        ours.append({perRow.wall * double(rows), perRow.cpu * double(rows)});
        QCoro::waitFor(db->close());
        // The core-alone run starts only after the database is closed, so the two never overlap.
        core.append(bench::coreAloneRate(lines));
        std::printf("  run %d: %.0f rows/s (%.0f per CPU second); core alone %.0f rows/s (%.0f)\n",
                    run + 1, ours.back().wall, ours.back().cpu, core.back().wall, core.back().cpu);
        // Flushed each run so progress appears even when stdout is a pipe.
        std::fflush(stdout);
    }
    const bench::Rate oursMedian = bench::medianRate(ours);
    const bench::Rate coreMedian = bench::medianRate(core);
    std::printf("  medians of %lld runs (%lld lines from the service):\n",
                static_cast<long long>(ours.size()), static_cast<long long>(lines.size()));
    bench::printRates("ours", oursMedian, "core alone", coreMedian);
    bench::result("sync_ours_rows_s", oursMedian.wall);
    bench::result("sync_e2e_core_rows_s", coreMedian.wall);
    bench::result("sync_ours_cpu_rows_s", oursMedian.cpu);
    bench::result("sync_e2e_core_cpu_rows_s", coreMedian.cpu);
    // Three stream-only readings; after sorting, index 1 is their median.
    QList<double> service;
    for (int run = 0; run < 3; ++run) {
        service.append(streamOnlyRate(owner, kItems));
    }
    std::sort(service.begin(), service.end());
    std::printf("  the service's stream alone (read and thrown away): median %.0f rows/s\n",
                service[1]);
    bench::result("sync_stream_only_rows_s", service[1]);
    compareWithNodeClient(owner, oursMedian.wall);
}

// Waits until `source` has emitted items for which `done` holds (checked on every emission).
bool waitForItems(ItemsSource& source, const QList<ShoppingItem>& last,
                  const std::function<bool(const QList<ShoppingItem>&)>& done) {
    // `last` is the list already shown; if it satisfies done there is no waiting, since no new
    // emission may follow.
    if (done(last)) {
        return true;
    }
    QEventLoop loop;
    bool met = false;
    QObject::connect(&source, &ItemsSource::itemsEmitted, &loop,
                     [&](const QList<ShoppingItem>& items) {
                         if (done(items)) {
                             met = true;
                             loop.quit();
                         }
                     });
    // Gives up after 30 s, leaving met false.
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

// The checked state of the item with `id`, or nullopt when the list does not hold it.
std::optional<bool> checkedIn(const QList<ShoppingItem>& items, const QString& id) {
    for (const ShoppingItem& item : items) {
        if (item.id() == id) {
            return item.isChecked();
        }
    }
    return std::nullopt;
}

void tickToOtherClient(int writes) {
    const User ann = createUser(QStringLiteral("Bench Ann"));
    const User ben = createUser(QStringLiteral("Bench Ben"));
    const QString listId = newId();
    // The POST answers with the created row, from which the list's invite code is read.
    const QJsonArray created =
        QJsonDocument::fromJson(
            rest(ann, "POST", QStringLiteral("lists"),
                 QJsonDocument(
                     QJsonObject{{"id", listId}, {"name", "Shared"}, {"owner_id", ann.id}})))
            .array();
    const QString code = created.first().toObject().value("invite_code").toString();
    // The second user joins through that code rather than being added directly by the owner.
    rest(ben, "POST", QStringLiteral("rpc/join_list_by_invite_code"),
         QJsonDocument(QJsonObject{{"code", code}}));
    QJsonArray items;
    QStringList ids;
    // 200 unchecked items at positions 0 to 199, inserted in one REST request.
    for (int i = 0; i < 200; ++i) {
        ids.append(newId());
        items.append(QJsonObject{{"id", ids.back()},
                                 {"list_id", listId},
                                 {"name", QStringLiteral("Item %1").arg(i)},
                                 {"added_by", ann.id},
                                 {"position", i},
                                 {"is_checked", false},
                                 {"created_at", "2025-01-01T10:00:00.000"},
                                 {"updated_at", "2025-01-01T10:00:00.000"}});
    }
    rest(ann, "POST", QStringLiteral("items"), QJsonDocument(items));

    // Both members as the application runs them: its connector, its migrations, its items
    // source over B's database.
    QTemporaryDir dir;
    auto annClient = clientOf(ann);
    auto benClient = clientOf(ben);
    auto annDb = openDatabase(dir.filePath(QStringLiteral("ann.db")));
    auto benDb = openDatabase(dir.filePath(QStringLiteral("ben.db")));
    // Local migrations run on each database before it connects.
    QCoro::waitFor(LocalMigrations::apply(*annDb));
    QCoro::waitFor(LocalMigrations::apply(*benDb));
    QCoro::waitFor(annDb->connect(std::make_shared<SupabaseConnector>(ann.id, annClient.get())));
    QCoro::waitFor(benDb->connect(std::make_shared<SupabaseConnector>(ben.id, benClient.get())));
    // Both must finish a first sync before B's items are watched.
    for (auto* db : {annDb.get(), benDb.get()}) {
        waitFor(db, &powersync::Database::statusChanged,
                [db] { return db->currentStatus().hasSynced; });
    }
    LocalItemsSource bensItems(*benDb, listId);
    QList<ShoppingItem> shown;
    // Connected before start so the first emission is caught; `shown` always holds B's latest
    // list, which measure reads to pick each next state.
    QObject::connect(&bensItems, &ItemsSource::itemsEmitted,
                     [&](const QList<ShoppingItem>& emitted) { shown = emitted; });
    bensItems.start();
    // Waits up to 30 s for all 200 items; without them no tick can be measured, so the rest is
    // skipped.
    if (!waitForItems(bensItems, shown,
                      [&](const QList<ShoppingItem>& now) { return now.size() == ids.size(); })) {
        std::printf("  B never showed the list\n");
        return;
    }

    // Runs `writes` ticks through `write`, timing each from just before the write until B's source
    // emits the item in its new state, in milliseconds.
    const auto measure = [&](const QString& label, const char* key, auto&& write) {
        QList<double> samples;
        QElapsedTimer clock;
        for (int i = 0; i < writes; ++i) {
            // Items are taken in turn, wrapping after 200; with 100 writes each of the first 100
            // items is ticked once per call.
            const QString& id = ids[i % int(ids.size())];
            // The wanted state is the opposite of what B shows; an item missing from B's list
            // counts as checked, so value_or(true) makes it wanted unchecked.
            const bool wanted = !checkedIn(shown, id).value_or(true);
            // The minute and second come from the write index, so i = 75 gives 10:01:15, and each
            // stamp is later than the previous one for up to 3,600 writes.
            const QString stamp = QStringLiteral("2025-01-02T10:%1:%2.000")
                                      .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                      .arg(i % 60, 2, 10, QLatin1Char('0'));
            clock.start();
            write(id, wanted, stamp);
            // A write not seen by B within 30 s ends this measurement without a summary.
            if (!waitForItems(bensItems, shown, [&](const QList<ShoppingItem>& now) {
                    return checkedIn(now, id) == wanted;
                })) {
                std::printf("  %s: write %d never reached B\n", qPrintable(label), i);
                return;
            }
            // Nanoseconds to milliseconds.
            samples.append(double(clock.nsecsElapsed()) / 1e6);
        }
        const bench::Summary summary = bench::summarise(samples);
        bench::print(label, summary, samples.size());
        bench::result(QString::fromLatin1(key), summary);
    };
    // A's tick as the application makes it: a local write, uploaded by the connector.
    measure(QStringLiteral("tick in A's database -> B's items source"), "tick_ab_ours",
            [&](const QString& id, bool wanted, const QString& stamp) {
                // Checking sets checked_by to the writer and checked_at to the stamp; unchecking
                // sets both to NULL; updated_at always takes the stamp.
                QCoro::waitFor(annDb->execute(
                    QStringLiteral("UPDATE items SET is_checked = ?, checked_by = ?, checked_at = "
                                   "?, updated_at = ? WHERE id = ?"),
                    {wanted ? 1 : 0, wanted ? QVariant(ann.id) : QVariant(),
                     wanted ? QVariant(stamp) : QVariant(), stamp, id}));
            });
    // The peer's figure starts at a REST write; ours from the same start, for comparison.
    measure(QStringLiteral("REST write -> B's items source"), "tick_rest_ours",
            [&](const QString& id, bool wanted, const QString& stamp) {
                (void)rest(
                    ann, "PATCH", QStringLiteral("items?id=eq.") + id,
                    QJsonDocument(QJsonObject{{"is_checked", wanted}, {"updated_at", stamp}}));
            });
    // Both databases are closed before the Node client's run.
    QCoro::waitFor(annDb->close());
    QCoro::waitFor(benDb->close());

    const QString script = nodeScript(QStringLiteral("tick_latency.mjs"));
    if (script.isEmpty()) {
        std::printf("  official Node client: skipped (set BRELO_NODE_CLIENT_DIR)\n");
        return;
    }
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SUPABASE_URL"), EnvConfig::supabaseUrl());
    env.insert(QStringLiteral("SYNC_URL"), EnvConfig::powerSyncUrl());
    env.insert(QStringLiteral("ANON_KEY"), EnvConfig::supabaseAnonKey());
    env.insert(QStringLiteral("WRITER_TOKEN"), ann.token);
    env.insert(QStringLiteral("READER_TOKEN"), ben.token);
    // The Node script gets the same item ids, comma-separated, and the same write count through
    // its environment.
    env.insert(QStringLiteral("ITEM_IDS"), ids.join(QLatin1Char(',')));
    env.insert(QStringLiteral("WRITES"), QString::number(writes));
    node.setProcessEnvironment(env);
    node.start(QStringLiteral("node"), {script});
    // Waits up to five minutes.
    node.waitForFinished(300'000);
    QList<double> samples;
    // Each sample arrives on a stdout line starting with the 10-character marker, which is cut off
    // before the number is parsed.
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
        if (line.startsWith("@@ sample ")) {
            samples.append(line.mid(10).toDouble());
        }
    }
    // A nonzero exit or a sample count other than `writes` is a failure, and no summary is
    // printed.
    if (node.exitCode() != 0 || samples.size() != writes) {
        std::printf("  official Node client failed: %s\n", node.readAllStandardError().constData());
        return;
    }
    const bench::Summary summary = bench::summarise(samples);
    bench::print(QStringLiteral("REST write -> official Node client's watched query"), summary,
                 samples.size());
    bench::result(QStringLiteral("tick_rest_node"), summary);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        // BackendAdmin::reset runs before any user is created.
        BackendAdmin::reset();
        // "--initial-sync": the first download alone (for a profiler's record).
        const QStringList arguments = QCoreApplication::arguments();
        // The initial sync always runs; --initial-sync only leaves out the tick measurement after
        // it.
        initialSync();
        if (!arguments.contains(QStringLiteral("--initial-sync"))) {
            // The first argument gives the number of ticks, 100 when there is none; when that
            // argument is --initial-sync this line is not reached.
            tickToOtherClient(argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100);
        }
    } catch (const std::exception& error) {
        std::printf("benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
