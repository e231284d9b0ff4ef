#pragma once

#include "platform/sync/committed_changes.h"
#include "platform/sync/keyed_query.h"
#include "platform/sync/keyed_rows.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace powersync {

class Database;

// A query that runs again whenever a table it reads changes. Made by Database::watch; emits
// resultChanged with the first rows soon after creation and after every relevant change.
// Changes that arrive while the query runs are folded into one more run, so a burst of writes
// costs at most two runs and the last result always reflects the last change.
//
// A keyed query re-reads only the rows of its key table that changed and merges them into the
// last result; anything else that changed (another table, rows not tracked one by one, an
// error) runs the whole query again. Unchanged rows keep sharing their data with the previous
// result, so comparing a row with its previous version costs next to nothing.
class LiveQuery : public QObject {
    Q_OBJECT

public:
    // Which path the runs took, counted since the query was made.
    struct Stats {
        // Runs that read only the changed rows of the key table and merged them.
        quint64 rereads = 0;
        // Runs that read the whole query: the first one, after a change of another table it
        // reads, and every fallback.
        quint64 fullRuns = 0;
        // Full runs that stood in for a re-read of changed rows: too many of them, key-table
        // changes without their ids, a failed re-read or run, or a query that cannot be re-read
        // at all. Each one is logged with its reason.
        quint64 fallbacks = 0;
    };

    ~LiveQuery() override;

    [[nodiscard]] const QList<QVariantMap>& rows() const { return m_rows; }
    // True once the first result arrived.
    [[nodiscard]] bool hasResult() const { return m_hasResult; }
    // The application tables this query depends on (known after the first run).
    [[nodiscard]] const QSet<QString>& tables() const { return m_tables; }
    [[nodiscard]] const Stats& stats() const { return m_stats; }

signals:
    void resultChanged(const QList<QVariantMap>& rows);
    // A run failed (the query stays live and runs again on the next change).
    void errorOccurred(const QString& message);

private:
    friend class Database;
    LiveQuery(Database* database, QString sql, QVariantList params, QStringList tables);
    LiveQuery(Database* database, KeyedQuery query);

    void start();
    void onChangesCommitted(const CommittedChanges& changes);
    void run();
    void runKeyed();
    void countRun(bool reread, const QString& fallback);

    QPointer<Database> m_database;
    QString m_sql;
    QVariantList m_params;
    QSet<QString> m_tables;
    bool m_tablesKnown = false;
    bool m_running = false;
    bool m_dirty = false;
    bool m_hasResult = false;
    QList<QVariantMap> m_rows;

    // Keyed queries only.
    std::optional<KeyedQuery> m_keyed;
    std::shared_ptr<const KeyedQueryRunner> m_runner;
    // The key table is not one of the sync core's tables: every run reads everything.
    bool m_keyedUnavailable = false;
    KeyedRows m_keyedRows;
    QSet<QString> m_pendingIds;
    bool m_pendingFull = false;
    // Why the next run cannot re-read the changed rows alone (empty: it can, or it reads
    // everything by design).
    QString m_pendingFallback;
    Stats m_stats;
};

} // namespace powersync
