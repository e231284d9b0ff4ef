#include "services/local_migrations.h"

#include "platform/sync/database.h"

#include <QStringList>

namespace {

// Migration n (1-based) is kMigrations[n - 1]. Append only: a released migration never changes.
const QList<QStringList>& migrations() {
    static const QList<QStringList> list{
        // 1: changes the backend refused for good (see RejectedChanges).
        {QStringLiteral("CREATE TABLE IF NOT EXISTS rejected_changes ("
                        " id INTEGER PRIMARY KEY,"
                        " queue_id INTEGER NOT NULL UNIQUE,"
                        " operation TEXT NOT NULL,"
                        " table_name TEXT NOT NULL,"
                        " row_id TEXT NOT NULL,"
                        " data TEXT,"
                        " error_code TEXT NOT NULL,"
                        " error_message TEXT NOT NULL,"
                        " error_details TEXT NOT NULL,"
                        " error_hint TEXT NOT NULL,"
                        " http_status INTEGER NOT NULL,"
                        " rejected_at TEXT NOT NULL)")},
        // 2: the items of one list without scanning every item. The expression is the one the
        // sync core's items view uses for list_id, so queries on the view can use the index.
        {QStringLiteral("CREATE INDEX IF NOT EXISTS items_by_list_id ON ps_data__items"
                        " (CAST(json_extract(data, '$.list_id') AS TEXT))")},
        // 3: whether the user has been shown a rejected change.
        {QStringLiteral("ALTER TABLE rejected_changes ADD COLUMN seen INTEGER NOT NULL DEFAULT 0")},
    };
    return list;
}

} // namespace

int LocalMigrations::latestVersion() {
    return int(migrations().size());
}

QCoro::Task<> LocalMigrations::apply(powersync::Database& database) {
    const int latest = latestVersion();
    // The usual case, every time after the first: one read and nothing to do.
    const powersync::QueryResult version =
        co_await database.execute(QStringLiteral("PRAGMA user_version"));
    if (version.rows.value(0).value(QStringLiteral("user_version")).toLongLong() >= latest) {
        co_return;
    }
    // Each step reads the version inside its own write transaction, so two callers racing on
    // the same file never run a migration twice.
    for (int next = 1; next <= latest; ++next) {
        co_await database.writeTransaction([next](powersync::Transaction& transaction) {
            const qlonglong current = transaction.get(QStringLiteral("PRAGMA user_version"))
                                          .value(QStringLiteral("user_version"))
                                          .toLongLong();
            if (current >= next) {
                return;
            }
            for (const QString& statement : migrations().at(next - 1)) {
                transaction.execute(statement);
            }
            // PRAGMA takes no bound parameters; the number is our own constant.
            transaction.execute(QStringLiteral("PRAGMA user_version = %1").arg(next));
        });
    }
}
