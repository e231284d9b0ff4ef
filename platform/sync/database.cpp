/*
 * Implements the sync database on one writer worker and at least one reader worker, each owning
 * its own SQLite connection with the sync core extension loaded. Writes go through submitWrite(),
 * which wraps the caller's work in an immediate transaction on the writer. Still on the writer
 * thread, it then collects the tables the core reported and the row ids RowChangeCapture recorded,
 * and posts them to the Database's thread. There they become signals, plus a nudge to SyncClient
 * when the upload queue changed. Reads go to the least loaded reader. Readers open only after the
 * writer has set WAL mode, and getAll and connect first await every open. close() drains every
 * worker, then shuts them down.
 */
#include "platform/sync/database.h"

#include "platform/sqlite/connection.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/sqlite/transaction.h"
#include "platform/sync/connection_worker.h"
#include "platform/sync/core_instructions.h"
#include "platform/sync/live_query.h"
#include "platform/sync/row_change_capture.h"
#include "platform/sync/sync_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <vector>

#ifndef BRELO_POWERSYNC_CORE_PATH
#error "BRELO_POWERSYNC_CORE_PATH must name the sync core extension"
#endif

// Warnings from this file, such as a failed offline-status read, are logged under this category.
Q_LOGGING_CATEGORY(lcDatabase, "powersync.database")

namespace powersync {

namespace {

// The same entry point is used to load the extension on the writer and on every reader.
const QString kEntryPoint = QStringLiteral("sqlite3_powersync_init");

void applyCommonPragmas(sqlite::Connection& connection) {
    // A locked database is retried for up to 30 s, and the leftover journal file is capped at 6
    // MiB. A negative cache_size counts KiB, so each connection gets a 50 MiB page cache.
    connection.exec(QStringLiteral("PRAGMA busy_timeout = 30000"));
    connection.exec(QStringLiteral("PRAGMA journal_size_limit = 6291456"));
    connection.exec(QStringLiteral("PRAGMA cache_size = -51200"));
}

std::unique_ptr<sqlite::Connection> openWriter(const QString& path, const QString& extension,
                                               const QByteArray& schemaJson,
                                               RowChangeCapture& capture) {
    auto connection = std::make_unique<sqlite::Connection>(path);
    applyCommonPragmas(*connection);
    // WAL is switched on here, before any reader opens: readers then never wait for writes.
    const QString mode =
        connection->queryValue(QStringLiteral("PRAGMA journal_mode = WAL")).toString();
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        throw DatabaseError(QStringLiteral("cannot switch %1 to WAL mode (%2)").arg(path, mode));
    }
    // In WAL mode, NORMAL skips a sync on each commit; the database stays consistent, but the
    // latest commits can be lost on power failure.
    connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Downloads rewrite rows with REPLACE; this makes delete triggers see the replaced row.
    connection->exec(QStringLiteral("PRAGMA recursive_triggers = TRUE"));
    // Every sync core call runs under its own savepoint; kept in memory, the pages it saves cost
    // a copy instead of a write to a temporary file.
    connection->exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    // The extension must be loaded before the powersync_* calls below.
    connection->loadExtension(extension, kEntryPoint);
    // The core reports the tables of committed transactions; never install other hooks here.
    connection->execute(QStringLiteral("SELECT powersync_update_hooks('install')"));
    // The ids of changed rows come from the separate pre-update hook, installed after the
    // core's hooks.
    capture.install(connection->handle());
    {
        // The core's setup and the schema commit together or not at all.
        sqlite::Transaction transaction(*connection, sqlite::Transaction::Kind::Immediate);
        connection->execute(QStringLiteral("SELECT powersync_init()"));
        connection->execute(QStringLiteral("SELECT powersync_replace_schema(?)"),
                            {QString::fromUtf8(schemaJson)});
        transaction.commit();
    }
    // Opening is not a change anyone watches.
    connection->execute(QStringLiteral("SELECT powersync_update_hooks('get')"));
    (void)capture.take();
    return connection;
}

std::unique_ptr<sqlite::Connection> openReader(const QString& path, const QString& extension) {
    auto connection =
        std::make_unique<sqlite::Connection>(path, sqlite::Connection::OpenMode::ReadWrite);
    applyCommonPragmas(*connection);
    connection->loadExtension(extension, kEntryPoint);
    // A stray write on a reader fails loudly instead of bypassing the writer.
    connection->exec(QStringLiteral("PRAGMA query_only = TRUE"));
    return connection;
}

QSet<QString> takeChangedTables(sqlite::Connection& connection) {
    const QByteArray json =
        connection.queryValue(QStringLiteral("SELECT powersync_update_hooks('get')"))
            .toString()
            .toUtf8();
    QSet<QString> tables;
    // Invalid or empty JSON gives an empty set.
    const QJsonArray names = QJsonDocument::fromJson(json).array();
    for (const QJsonValue& name : names) {
        tables.insert(name.toString());
    }
    return tables;
}

} // namespace

QString defaultCoreExtensionPath() {
    // The file name the platform's shared libraries have.
#if defined(Q_OS_WIN)
    const QString fileName = QStringLiteral("powersync.dll");
#elif defined(Q_OS_MACOS)
    const QString fileName = QStringLiteral("libpowersync.dylib");
#else
    const QString fileName = QStringLiteral("libpowersync.so");
#endif
    // Without a QCoreApplication the executable's directory is unknown, so the compiled-in path is
    // used. A library beside the executable wins over it.
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
        if (QFileInfo::exists(beside)) {
            return beside;
        }
    }
    return QStringLiteral(BRELO_POWERSYNC_CORE_PATH);
}

struct Database::Private {
    DatabaseOptions options;
    // Records on the writer's thread only; declared before the writer, which must close first.
    std::shared_ptr<RowChangeCapture> capture = std::make_shared<RowChangeCapture>();
    std::unique_ptr<ConnectionWorker> writer;
    std::vector<std::unique_ptr<ConnectionWorker>> readers;
    // The open futures of the writer and each reader; waitForReady() awaits them all.
    QList<QFuture<void>> opened;
    SyncStatus status;
    std::unique_ptr<SyncClient> sync;
    bool closed = false;
};

// --- Transaction -------------------------------------------------------------------------------

QueryResult Transaction::execute(const QString& sql, const QVariantList& params) {
    sqlite::Statement statement = m_connection.prepare(sql);
    statement.bindAll(params);
    QueryResult result;
    result.rows = statement.allRows();
    // Read-only statements report 0, because changes() still holds the count of the connection's
    // last write.
    result.rowsAffected = statement.isReadOnly() ? 0 : m_connection.changes();
    result.insertId = m_connection.lastInsertRowId();
    return result;
}

QList<QVariantMap> Transaction::getAll(const QString& sql, const QVariantList& params) {
    return m_connection.query(sql, params);
}

std::optional<QVariantMap> Transaction::getOptional(const QString& sql,
                                                    const QVariantList& params) {
    return m_connection.queryOne(sql, params);
}

QVariantMap Transaction::get(const QString& sql, const QVariantList& params) {
    auto row = m_connection.queryOne(sql, params);
    if (!row) {
        throw DatabaseError(QStringLiteral("Result set is empty"));
    }
    return *row;
}

// --- Database ----------------------------------------------------------------------------------

Database::Database(DatabaseOptions options, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    // Registered so these types can be carried by queued signal connections.
    qRegisterMetaType<powersync::SyncStatus>();
    qRegisterMetaType<powersync::CommittedChanges>();
    d->options = std::move(options);
    // reader() takes readers.front(), so there must be at least one reader.
    d->options.readerCount = qMax(1, d->options.readerCount);
    const QString path = d->options.path;
    const QString extension = d->options.coreExtensionPath;

    d->writer = std::make_unique<ConnectionWorker>(QStringLiteral("sqlite-writer"));
    // Validated now, but the error is thrown inside the open job. It therefore surfaces through
    // waitForReady(), and connection() rethrows it for every later writer job.
    const QString schemaError = d->options.schema.validationError();
    const QByteArray schemaJson =
        QJsonDocument(d->options.schema.toCoreJson()).toJson(QJsonDocument::Compact);
    const QFuture<void> writerOpened =
        d->writer->open([path, extension, schemaJson, schemaError, capture = d->capture]() {
            if (!schemaError.isEmpty()) {
                throw DatabaseError(QStringLiteral("invalid schema: %1").arg(schemaError));
            }
            return openWriter(path, extension, schemaJson, *capture);
        });
    d->opened.append(writerOpened);
    for (int i = 0; i < d->options.readerCount; ++i) {
        auto reader = std::make_unique<ConnectionWorker>(QStringLiteral("sqlite-reader-%1").arg(i));
        d->opened.append(reader->open([path, extension, writerOpened]() {
            // Readers open once the writer has put the file into WAL mode.
            QFuture<void>(writerOpened).waitForFinished();
            return openReader(path, extension);
        }));
        d->readers.push_back(std::move(reader));
    }

    // The persisted part of the status (has synced, last synced at) is known before connecting.
    QFuture<QByteArray> offlineStatus =
        d->writer->submit<QByteArray>([](sqlite::Connection& connection) {
            return connection.queryValue(QStringLiteral("SELECT powersync_offline_sync_status()"))
                .toString()
                .toUtf8();
        });
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    // This runs on the Database's thread. result() rethrows a failure from the worker, which is
    // caught and logged below.
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        try {
            const core::CoreStatus coreStatus =
                core::parseCoreStatus(QJsonDocument::fromJson(watcher->result()).object());
            // Only the persisted fields are taken from the core; the rest of the current status is
            // kept.
            SyncStatus status = d->status;
            status.hasSynced = coreStatus.hasSynced;
            status.lastSyncedAt = coreStatus.lastSyncedAt;
            setStatus(status);
        } catch (const std::exception& error) {
            qCWarning(lcDatabase) << "cannot read the sync status:" << error.what();
        }
    });
    watcher->setFuture(offlineStatus);

    d->sync = std::make_unique<SyncClient>(*this);
}

Database::~Database() {
    // The sync client goes first, so it cannot submit work while the workers drain.
    if (d->sync) {
        d->sync.reset();
    }
    // Joining the workers lets queued work finish; their results are no longer delivered.
    for (auto& reader : d->readers) {
        reader->shutdown();
    }
    d->writer->shutdown();
}

QString Database::path() const {
    return d->options.path;
}

void Database::ensureOpen() const {
    if (d->closed) {
        throw DatabaseError(QStringLiteral("The database is closed"));
    }
}

ConnectionWorker& Database::writer() {
    return *d->writer;
}

ConnectionWorker& Database::reader() {
    // The lowest load wins, and ties go to the earlier reader: with loads 2, 0 and 0, the second
    // reader is chosen.
    ConnectionWorker* best = d->readers.front().get();
    int bestLoad = best->load();
    for (const auto& reader : d->readers) {
        const int load = reader->load();
        if (load < bestLoad) {
            best = reader.get();
            bestLoad = load;
        }
    }
    return *best;
}

QCoro::Task<> Database::waitForReady() {
    ensureOpen();
    const QList<QFuture<void>> opened = d->opened;
    for (const QFuture<void>& future : opened) {
        // The first open that failed throws here, for example an invalid schema.
        co_await guarded(this, future);
    }
}

QFuture<void> Database::submitWrite(std::function<void(Transaction&)> work) {
    ensureOpen();
    // The job can finish after the Database is gone; takeAndPostChanges() checks the pointer
    // before delivering.
    QPointer<Database> self(this);
    return d->writer->submit<void>(
        [self, capture = d->capture, work = std::move(work)](sqlite::Connection& connection) {
            // The failure is held rather than thrown at once. Changes are still taken, so the
            // capture is cleared even after a rollback, and the exception then reaches the future.
            std::exception_ptr failure;
            try {
                // An immediate transaction takes the write lock at BEGIN.
                sqlite::Transaction guard(connection, sqlite::Transaction::Kind::Immediate);
                Transaction transaction(connection);
                work(transaction);
                guard.commit();
            } catch (...) {
                failure = std::current_exception();
            }
            takeAndPostChanges(self, connection, *capture);
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
}

void Database::takeAndPostChanges(QPointer<Database> database, sqlite::Connection& writer,
                                  RowChangeCapture& capture) {
    // Runs on the writer thread, right after the transaction ends.
    const QSet<QString> rawTables = takeChangedTables(writer);
    // Taken even when nothing was committed, so rows of a rolled-back transaction are dropped.
    const RowChangeCapture::Taken rows = capture.take();
    if (rawTables.isEmpty()) {
        return;
    }
    WriterChanges changes;
    for (const QString& raw : rawTables) {
        // Flagged before the mapping below drops ps_crud as one of the core's own tables.
        if (raw == QLatin1String("ps_crud")) {
            changes.uploadQueueChanged = true;
        }
        const QString name = core::applicationTableName(raw);
        if (name.isEmpty()) {
            continue;
        }
        changes.changes.tables.insert(name);
        // Rows recorded for a table the core did not report belong to a rolled-back savepoint
        // of this transaction or to an earlier rolled-back one: reporting them again is harmless.
        const auto ids = rows.rowIds.constFind(raw);
        // Ids are attached only when none of the table's row changes went untracked. Otherwise the
        // table is reported without ids, and changedRows() returns nullptr for it.
        if (!rows.untracked.contains(raw) && ids != rows.rowIds.cend()) {
            changes.changes.rowIds.insert(name, ids.value());
        }
    }
    // Delivered on the Database's thread; the QPointer check skips delivery if the Database was
    // destroyed meanwhile.
    QMetaObject::invokeMethod(
        database.data(),
        [database, changes] {
            if (database) {
                database->publishChanges(changes);
            }
        },
        Qt::QueuedConnection);
}

std::shared_ptr<RowChangeCapture> Database::rowChangeCapture() const {
    return d->capture;
}

QFuture<QList<QVariantMap>> Database::submitRead(QString sql, QVariantList params) {
    ensureOpen();
    return reader().submit<QList<QVariantMap>>(
        [sql = std::move(sql), params = std::move(params)](sqlite::Connection& connection) {
            return connection.query(sql, params);
        });
}

void Database::publishChanges(const WriterChanges& changes) {
    // The sync client is nudged to upload even when no application table changed.
    if (changes.uploadQueueChanged && d->sync) {
        d->sync->onCrudChanged();
    }
    if (!changes.changes.isEmpty()) {
        emit tablesChanged(changes.changes.tables);
        emit changesCommitted(changes.changes);
    }
}

void Database::setStatus(const SyncStatus& status) {
    // An unchanged status emits nothing.
    if (status == d->status) {
        return;
    }
    d->status = status;
    emit statusChanged(d->status);
}

SyncStatus Database::currentStatus() const {
    return d->status;
}

QCoro::Task<QueryResult> Database::execute(QString sql, QVariantList params) {
    // The statement runs alone in its own write transaction.
    auto statement = [sql = std::move(sql), params = std::move(params)](Transaction& transaction) {
        return transaction.execute(sql, params);
    };
    co_return co_await writeTransaction(std::move(statement));
}

QCoro::Task<QList<QVariantMap>> Database::getAll(QString sql, QVariantList params) {
    // Every connection must be open before reading, including the writer, whose open installs the
    // schema.
    co_await waitForReady();
    const QFuture<QList<QVariantMap>> rows = submitRead(std::move(sql), std::move(params));
    co_return co_await guarded(this, rows);
}

QCoro::Task<std::optional<QVariantMap>> Database::getOptional(QString sql, QVariantList params) {
    const QList<QVariantMap> rows = co_await getAll(std::move(sql), std::move(params));
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return rows.front();
}

QCoro::Task<QVariantMap> Database::get(QString sql, QVariantList params) {
    std::optional<QVariantMap> row = co_await getOptional(std::move(sql), std::move(params));
    if (!row) {
        throw DatabaseError(QStringLiteral("Result set is empty"));
    }
    co_return *row;
}

QCoro::Task<qlonglong> Database::pendingUploadCount() {
    const QVariantMap row = co_await get(QStringLiteral("SELECT count(*) AS n FROM ps_crud"));
    co_return row.value(QStringLiteral("n")).toLongLong();
}

QCoro::Task<std::optional<CrudTransaction>> Database::getNextCrudTransaction() {
    // Rows leave the queue only from the front, so the first transaction's rows are contiguous.
    const QList<QVariantMap> rows = co_await getAll(QStringLiteral(
        "SELECT id, tx_id, data FROM ps_crud"
        " WHERE tx_id = (SELECT tx_id FROM ps_crud ORDER BY id LIMIT 1) ORDER BY id"));
    // An empty queue gives no transaction.
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    QList<CrudEntry> entries;
    entries.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        // parseCrudEntry() throws on an unknown operation, which fails the whole call.
        entries.append(parseCrudEntry(row.value(QStringLiteral("id")).toLongLong(),
                                      row.value(QStringLiteral("tx_id")).toLongLong(),
                                      row.value(QStringLiteral("data")).toString()));
    }
    // The WHERE clause gives every row the same tx_id, so the first row's value stands for all.
    co_return CrudTransaction(this, rows.front().value(QStringLiteral("tx_id")).toLongLong(),
                              std::move(entries));
}

QCoro::Task<> Database::connect(std::shared_ptr<BackendConnector> connector, SyncOptions options) {
    co_await waitForReady();
    // A running session is stopped first, so calling connect again replaces it.
    co_await d->sync->stop();
    // Checked after the awaits, since close() may have run while they were pending.
    ensureOpen();
    d->sync->start(std::move(connector), std::move(options));
}

QCoro::Task<> Database::disconnect() {
    if (d->sync) {
        co_await d->sync->stop();
    }
}

QCoro::Task<> Database::close() {
    // A second close returns at once.
    if (d->closed) {
        co_return;
    }
    co_await disconnect();
    // Set before draining, so ensureOpen() turns away new submissions during the awaits below.
    d->closed = true;
    // Let queued work finish without blocking this thread, then stop the workers.
    QList<QFuture<void>> drained;
    // No-op jobs queue behind existing work; their completion means everything submitted earlier
    // has run.
    drained.append(d->writer->submit<void>([](sqlite::Connection&) {}));
    for (auto& reader : d->readers) {
        drained.append(reader->submit<void>([](sqlite::Connection&) {}));
    }
    for (const QFuture<void>& future : drained) {
        try {
            co_await guarded(this, future);
        } catch (...) {
            // A connection that never opened has nothing to drain.
        }
    }
    // The queues are already drained, so these joins do not wait on the earlier work.
    for (auto& reader : d->readers) {
        reader->shutdown();
    }
    d->writer->shutdown();
    SyncStatus status = d->status;
    // The persisted fields, hasSynced and lastSyncedAt, are kept.
    status.connected = status.connecting = status.downloading = status.uploading = false;
    setStatus(status);
}

std::unique_ptr<LiveQuery> Database::watch(const QString& sql, const QVariantList& params,
                                           const QStringList& tables) {
    ensureOpen();
    std::unique_ptr<LiveQuery> query(new LiveQuery(this, sql, params, tables));
    query->start();
    return query;
}

std::unique_ptr<LiveQuery> Database::watch(const KeyedQuery& keyed) {
    ensureOpen();
    std::unique_ptr<LiveQuery> query(new LiveQuery(this, keyed));
    query->start();
    return query;
}

} // namespace powersync
