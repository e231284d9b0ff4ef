/*
 * Fills a temporary database with 5,000 items through the sync core, closes it, then reopens the
 * same file on a plain SQLite connection with the core extension loaded. It times three queries
 * for list-0: a count, a select of every column, and the items query joined twice with profiles.
 * Each query runs 20 times, once stepping the statement only and once building row maps, and the
 * average per run is printed. The query plan of the joined query is printed last.
 */
#include "models/local_schema.h"
#include "platform/sqlite/connection.h"
#include "platform/sync/database.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    powersync::DatabaseOptions options;
    options.path = dir.filePath("b.db");
    options.schema = localSchema();
    {
    // The inner scope ends the Database before the plain connection opens the same file.
    powersync::Database db(options);
    QCoro::waitFor(db.waitForReady());
    auto fill = [&](powersync::Transaction& tx) {
        // With any argument, i / 5000 is 0 for every item, so list-0 holds all 5,000. Without one,
        // lists hold 200 each.
        for (int i = 0; i < 5000; ++i)
            tx.execute("INSERT INTO items(id, list_id, name, position, is_checked, added_by, created_at, updated_at) VALUES (uuid(), ?, ?, ?, 0, 'u1', '2025-01-01T10:00:00.000', '2025-01-01T10:00:00.000')", {QString("list-%1").arg(i / (argc > 1 ? 5000 : 200)), QString("item %1").arg(i), -i});
    };
    QCoro::waitFor(db.writeTransaction(fill));
    QCoro::waitFor(db.close());
    }
    sqlite::Connection c(options.path);
    c.loadExtension(powersync::defaultCoreExtensionPath(), "sqlite3_powersync_init");
    const QString q = "SELECT i.*, ap.id as added_by_profile_id, ap.display_name as added_by_display_name, ap.avatar_url as added_by_avatar_url, ap.color as added_by_color, cp.id as checked_by_profile_id, cp.display_name as checked_by_display_name, cp.avatar_url as checked_by_avatar_url, cp.color as checked_by_color FROM items i LEFT JOIN profiles ap ON i.added_by = ap.id LEFT JOIN profiles cp ON i.checked_by = cp.id WHERE i.list_id = ? ORDER BY i.is_checked ASC, CASE WHEN i.is_checked = 0 THEN i.position END ASC, CASE WHEN i.is_checked = 1 THEN i.updated_at END DESC, i.created_at DESC";
    for (const QString& sqlText : QStringList{"SELECT count(*) FROM items WHERE list_id = ?", "SELECT * FROM items WHERE list_id = ?", q}) { const QString sql = sqlText;
        QElapsedTimer t; t.start();
        int n = 0;
        // Counting rows in n makes each run step through every result.
        for (int k = 0; k < 20; ++k) { auto stmt = c.prepare(sql); stmt.bindAll({"list-0"}); while (stmt.step()) ++n; }
        // The total in nanoseconds / 1e6 / 20 gives the average milliseconds per run.
        printf("step only %-60.60s %.2f ms\n", qPrintable(sql), t.nsecsElapsed() / 1e6 / 20);
        t.start();
        for (int k = 0; k < 20; ++k) { auto rows = c.query(sql, {"list-0"}); n += rows.size(); }
        printf("to maps   %-60.60s %.2f ms\n", qPrintable(sql), t.nsecsElapsed() / 1e6 / 20);
    }
    for (auto r : c.query(QString("EXPLAIN QUERY PLAN ") + q, {"list-0"})) printf("%s\n", qPrintable(r.value("detail").toString()));
}
