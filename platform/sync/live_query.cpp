#include "platform/sync/live_query.h"

#include "platform/sqlite/connection.h"
#include "platform/sync/connection_worker.h"
#include "platform/sync/core_instructions.h"
#include "platform/sync/database.h"

#include <QFutureWatcher>

namespace powersync {

namespace {

struct LiveResult {
    QSet<QString> tables;
    QList<QVariantMap> rows;
    bool changed = true;
};

// The application tables a query reads: the root pages EXPLAIN opens, named by sqlite_master.
QSet<QString> tablesReadBy(sqlite::Connection& connection, const QString& sql,
                           const QVariantList& params) {
    QStringList rootPages;
    for (const QVariantMap& step : connection.query(QStringLiteral("EXPLAIN ") + sql, params)) {
        if (step.value(QStringLiteral("opcode")).toString() == QLatin1String("OpenRead")) {
            rootPages.append(QString::number(step.value(QStringLiteral("p2")).toLongLong()));
        }
    }
    QSet<QString> tables;
    if (rootPages.isEmpty()) {
        return tables;
    }
    const QList<QVariantMap> names = connection.query(
        QStringLiteral("SELECT DISTINCT tbl_name FROM sqlite_master WHERE rootpage IN (%1)")
            .arg(rootPages.join(QLatin1Char(','))));
    for (const QVariantMap& row : names) {
        const QString name =
            core::applicationTableName(row.value(QStringLiteral("tbl_name")).toString());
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
        m_tables.insert(name.isEmpty() ? table : name);
    }
    m_tablesKnown = !tables.isEmpty();
}

LiveQuery::~LiveQuery() = default;

void LiveQuery::start() {
    QObject::connect(m_database.data(), &Database::tablesChanged, this,
                     &LiveQuery::onTablesChanged);
    run();
}

void LiveQuery::onTablesChanged(const QSet<QString>& tables) {
    if (m_tablesKnown && !m_tables.intersects(tables)) {
        return;
    }
    if (m_running) {
        // Folded into one more run once the current one ends.
        m_dirty = true;
        return;
    }
    run();
}

void LiveQuery::run() {
    if (m_database.isNull()) {
        return;
    }
    m_running = true;
    m_dirty = false;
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
                result.changed = !hadResult || result.rows != previous;
                return result;
            });
    } catch (const std::exception& error) {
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
            if (result.changed) {
                m_hasResult = true;
                m_rows = std::move(result.rows);
                emit resultChanged(m_rows);
            }
        } catch (const std::exception& error) {
            emit errorOccurred(QString::fromUtf8(error.what()));
        }
        if (m_dirty) {
            run();
        }
    });
    watcher->setFuture(future);
}

} // namespace powersync
