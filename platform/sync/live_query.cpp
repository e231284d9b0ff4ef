/*
 * Keeps the rows of one query current as the database commits changes. start subscribes to
 * committed changes and runs once; a commit that touches the query's tables runs it again, or,
 * while a run is in flight, sets m_dirty so that one more run follows when it ends. Plain queries
 * run whole on the reader connection. Keyed queries gather the changed ids of their key table and
 * re-read only those rows, unless something forces a full run. Each run's result comes back in a
 * watcher's finished handler on this object's thread, which updates the members and emits
 * resultChanged only when the rows differ.
 */
#include "platform/sync/live_query.h"

#include "platform/sqlite/connection.h"
#include "platform/sync/connection_worker.h"
#include "platform/sync/core_instructions.h"
#include "platform/sync/database.h"
#include "platform/sync/row_change_capture.h"

#include <QFutureWatcher>
#include <QLoggingCategory>

namespace powersync {

namespace {

Q_LOGGING_CATEGORY(lcLiveQuery, "powersync.livequery")

struct LiveResult {
    // Filled only by a run that resolves the tables; otherwise left empty and ignored.
    QSet<QString> tables;
    QList<QVariantMap> rows;
    // False when the rows equal the previous ones, so no signal is emitted.
    bool changed = true;
};

// Carries the runner and the unavailable flag back because they are decided on the reader, on the
// first keyed run.
struct KeyedResult {
    QSet<QString> tables;
    KeyedRows rows;
    std::shared_ptr<const KeyedQueryRunner> runner;
    bool keyedUnavailable = false;
    bool changed = true;
    // True only when the merge of changed rows succeeded; decides how countRun counts the run.
    bool reread = false;
    // Why a re-read of the changed rows became a full run on the reader (empty if it did not).
    QString fallback;
};

// The application tables a query reads: the root pages EXPLAIN opens, named by sqlite_master.
QSet<QString> tablesReadBy(sqlite::Connection& connection, const QString& sql,
                           const QVariantList& params) {
    // Each OpenRead opens a b-tree whose root page is its p2 operand.
    QStringList rootPages;
    for (const QVariantMap& step : connection.query(QStringLiteral("EXPLAIN ") + sql, params)) {
        if (step.value(QStringLiteral("opcode")).toString() == QLatin1String("OpenRead")) {
            rootPages.append(QString::number(step.value(QStringLiteral("p2")).toLongLong()));
        }
    }
    QSet<QString> tables;
    // Also spares building an empty IN () list, which would not parse.
    if (rootPages.isEmpty()) {
        return tables;
    }
    // Index root pages resolve too: an index's tbl_name is its table, so reading through an index
    // still names the table.
    const QList<QVariantMap> names = connection.query(
        QStringLiteral("SELECT DISTINCT tbl_name FROM sqlite_master WHERE rootpage IN (%1)")
            .arg(rootPages.join(QLatin1Char(','))));
    for (const QVariantMap& row : names) {
        const QString name =
            core::applicationTableName(row.value(QStringLiteral("tbl_name")).toString());
        // Names that applicationTableName maps to empty are left out.
        if (!name.isEmpty()) {
            tables.insert(name);
        }
    }
    return tables;
}

} // namespace

LiveQuery::LiveQuery(Database* database, QString sql, QVariantList params, QStringList tables)
    : m_database(database)
    , m_sql(std::move(sql))
    , m_params(std::move(params)) {
    for (const QString& table : tables) {
        const QString name = core::applicationTableName(table);
        // A name with no mapping is kept as given.
        m_tables.insert(name.isEmpty() ? table : name);
    }
    // An empty list means unknown: the first run resolves the tables from EXPLAIN, and until then
    // every commit triggers a run.
    m_tablesKnown = !tables.isEmpty();
}

LiveQuery::LiveQuery(Database* database, KeyedQuery query)
    : m_database(database)
    , m_sql(query.sql())
    , m_params(query.params)
    , m_keyed(std::move(query)) {}

LiveQuery::~LiveQuery() = default;

void LiveQuery::start() {
    // Connected before the first run, so a commit during that run sets m_dirty instead of being
    // missed.
    QObject::connect(m_database.data(), &Database::changesCommitted, this,
                     &LiveQuery::onChangesCommitted);
    run();
}

void LiveQuery::onChangesCommitted(const CommittedChanges& changes) {
    // With tables still unknown, every commit gets through.
    if (m_tablesKnown && !m_tables.intersects(changes.tables)) {
        return;
    }
    if (m_keyed) {
        for (const QString& table : changes.tables) {
            if (m_tablesKnown && !m_tables.contains(table)) {
                continue;
            }
            const QSet<QString>* ids = changes.changedRows(table);
            // Ids of the key table pile up across commits until a run takes them; any other table
            // of the query needs a full run.
            if (table == m_keyed->keyTable && ids != nullptr) {
                m_pendingIds.unite(*ids);
            } else {
                if (table == m_keyed->keyTable) {
                    m_pendingFallback = QStringLiteral("changes without the ids of their rows");
                }
                m_pendingFull = true;
            }
        }
        // The limit holds for the ids gathered over all commits since the last run: 600 and then
        // 500 ids make 1100, over 1000, so a full run.
        if (!m_pendingFull && m_pendingIds.size() > RowChangeCapture::kMaxRowsPerTable) {
            m_pendingFallback =
                QStringLiteral("more than %1 changed rows").arg(RowChangeCapture::kMaxRowsPerTable);
            m_pendingFull = true;
        }
        if (m_pendingFull) {
            // A full run reads every row, so the ids are not needed.
            m_pendingIds.clear();
        }
    }
    if (m_running) {
        // Folded into one more run once the current one ends.
        m_dirty = true;
        return;
    }
    run();
}

void LiveQuery::run() {
    // The database is gone: nothing runs and the last rows stay.
    if (m_database.isNull()) {
        return;
    }
    if (m_keyed) {
        runKeyed();
        return;
    }
    m_running = true;
    m_dirty = false;
    // Captured so the finished handler knows whether to adopt the tables this run found.
    const bool resolveTables = !m_tablesKnown;
    QFuture<LiveResult> future;
    try {
        m_database->ensureOpen();
        // The comparison with the last result runs on the reader too: for long lists it costs
        // about as much as the query.
        future = m_database->reader().submit<LiveResult>(
            [sql = m_sql, params = m_params, resolveTables, previous = m_rows,
             hadResult = m_hasResult](sqlite::Connection& connection) {
                LiveResult result;
                if (resolveTables) {
                    result.tables = tablesReadBy(connection, sql, params);
                }
                result.rows = connection.query(sql, params);
                // The first result always counts as changed, even when it has no rows.
                result.changed = !hadResult || result.rows != previous;
                return result;
            });
    } catch (const std::exception& error) {
        // Reset so the next commit can start a run again.
        m_running = false;
        emit errorOccurred(QString::fromUtf8(error.what()));
        return;
    }
    auto* watcher = new QFutureWatcher<LiveResult>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, resolveTables] {
        watcher->deleteLater();
        m_running = false;
        try {
            LiveResult result = watcher->result();
            if (resolveTables) {
                m_tables = result.tables;
                m_tablesKnown = true;
            }
            ++m_stats.fullRuns;
            // An equal result emits nothing and keeps the current m_rows.
            if (result.changed) {
                m_hasResult = true;
                m_rows = std::move(result.rows);
                emit resultChanged(m_rows);
            }
        } catch (const std::exception& error) {
            emit errorOccurred(QString::fromUtf8(error.what()));
        }
        if (m_dirty) {
            // The commits folded in while this run went on.
            run();
        }
    });
    watcher->setFuture(future);
}

void LiveQuery::runKeyed() {
    m_running = true;
    m_dirty = false;
    const bool resolveTables = !m_tablesKnown;
    // With no runner yet, that is on the first run or when the query cannot be re-read, every run
    // reads everything.
    const bool full = !m_hasResult || m_pendingFull || m_runner == nullptr;
    // Pending state is taken before submitting, so commits during this run gather for the next
    // one.
    const QSet<QString> changedIds = std::exchange(m_pendingIds, {});
    m_pendingFull = false;
    QString fallback = std::exchange(m_pendingFallback, {});
    // Nothing to read: no full run due and no ids gathered, so the shown rows stay.
    if (!full && changedIds.isEmpty()) {
        m_running = false;
        return;
    }
    // Only once a result exists: the first full run is no fallback.
    if (m_hasResult && m_keyedUnavailable) {
        fallback = QStringLiteral("the query cannot be re-read by rows");
    }
    QFuture<KeyedResult> future;
    try {
        m_database->ensureOpen();
        // A re-read takes the last rows over (the next run after a failure reads everything);
        // the result is compared with the rows shown.
        future = m_database->reader().submit<KeyedResult>(
            [query = *m_keyed, runner = m_runner, unavailable = m_keyedUnavailable,
             previous = full ? KeyedRows() : std::exchange(m_keyedRows, {}), shown = m_rows,
             changedIds, full, resolveTables,
             hadResult = m_hasResult](sqlite::Connection& connection) mutable {
                KeyedResult result;
                result.runner = runner;
                result.keyedUnavailable = unavailable;
                if (resolveTables) {
                    result.tables = tablesReadBy(connection, query.sql(), query.params);
                    // The key table is always counted, so its commits are never filtered out.
                    result.tables.insert(query.keyTable);
                }
                // Decided once: a raw table was found and its re-read prepares. Otherwise the
                // query stays unavailable and later runs skip this check.
                if (!result.runner && !result.keyedUnavailable) {
                    const QString rawTable =
                        KeyedQueryRunner::findRawTable(connection, query.keyTable);
                    auto candidate =
                        rawTable.isEmpty()
                            ? nullptr
                            : std::make_shared<const KeyedQueryRunner>(query, rawTable);
                    bool usable = false;
                    try {
                        usable = candidate && candidate->canReread(connection);
                    } catch (const std::exception&) {
                        // The re-read does not prepare: run the query as a whole.
                    }
                    if (usable) {
                        result.runner = std::move(candidate);
                    } else {
                        result.keyedUnavailable = true;
                    }
                }
                if (result.keyedUnavailable) {
                    // Plain rows only: no ids or sort keys, as no re-read will use them.
                    result.rows.rows = connection.query(query.sql(), query.params);
                } else if (full) {
                    result.rows = result.runner->readAll(connection);
                } else {
                    try {
                        // previous is moved in; readAll in the fallback does not need it.
                        result.rows =
                            result.runner->reread(connection, std::move(previous), changedIds);
                        result.reread = true;
                    } catch (const std::exception& error) {
                        // Whatever went wrong, reading everything gives the right answer.
                        result.fallback = QStringLiteral("the re-read failed: %1")
                                              .arg(QString::fromUtf8(error.what()));
                        result.rows = result.runner->readAll(connection);
                    }
                }
                // Unchanged rows share their data with the previous result: cheap to compare.
                result.changed = !hadResult || result.rows.rows != shown;
                return result;
            });
    } catch (const std::exception& error) {
        m_running = false;
        // The keyed rows were already taken over, so only a full run can rebuild them.
        m_pendingFull = true;
        m_pendingFallback = QStringLiteral("the last run failed");
        emit errorOccurred(QString::fromUtf8(error.what()));
        return;
    }
    auto* watcher = new QFutureWatcher<KeyedResult>(this);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, this, [this, watcher, resolveTables, fallback] {
            watcher->deleteLater();
            m_running = false;
            try {
                KeyedResult result = watcher->result();
                // A reason found on the reader takes the place of the one chosen before
                // submitting.
                countRun(result.reread, result.fallback.isEmpty() ? fallback : result.fallback);
                if (resolveTables) {
                    m_tables = result.tables;
                    m_tablesKnown = true;
                }
                // The runner made on the reader is kept for every later run.
                m_runner = result.runner;
                m_keyedUnavailable = result.keyedUnavailable;
                if (result.keyedUnavailable) {
                    m_runner.reset();
                }
                // Stored even when the rows are unchanged, so the next re-read merges into ids and
                // sort keys that match them.
                m_keyedRows = std::move(result.rows);
                if (result.changed) {
                    m_hasResult = true;
                    m_rows = m_keyedRows.rows;
                    emit resultChanged(m_rows);
                }
            } catch (const std::exception& error) {
                // The ids of this run were not applied: the next run reads everything.
                m_pendingFull = true;
                m_pendingFallback = QStringLiteral("the last run failed");
                emit errorOccurred(QString::fromUtf8(error.what()));
            }
            if (m_dirty) {
                run();
            }
        });
    watcher->setFuture(future);
}

// A re-read counts as nothing else; a full run counts as a fallback, and is logged, only when it
// has a reason.
void LiveQuery::countRun(bool reread, const QString& fallback) {
    if (reread) {
        ++m_stats.rereads;
        return;
    }
    ++m_stats.fullRuns;
    if (!fallback.isEmpty()) {
        ++m_stats.fallbacks;
        qCInfo(lcLiveQuery).noquote()
            << "a query of" << m_keyed->keyTable << "read everything again:" << fallback;
    }
}

} // namespace powersync
