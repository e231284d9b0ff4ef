#pragma once

#include "platform/sync/backend_connector.h"
#include "platform/sync/committed_changes.h"
#include "platform/sync/crud.h"
#include "platform/sync/database_error.h"
#include "platform/sync/guarded_future.h"
#include "platform/sync/keyed_query.h"
#include "platform/sync/query_result.h"
#include "platform/sync/schema.h"
#include "platform/sync/sync_status.h"
#include "platform/sync/transaction.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcorofuture.h>
#include <qcorotask.h>
#include <type_traits>

namespace sqlite {
class Connection;
}

namespace powersync {

class LiveQuery;
class SyncClient;
class ConnectionWorker;
class RowChangeCapture;

// Where the sync core extension is: beside the program when it ships there (libpowersync.so,
// powersync.dll on Windows), otherwise where the build puts it: the verified copy in a
// development build, the installed one in a release build.
[[nodiscard]] QString defaultCoreExtensionPath();

struct DatabaseOptions {
    // The database file; created when missing.
    QString path;
    Schema schema;
    QString coreExtensionPath = defaultCoreExtensionPath();
    // Reader connections for queries and live queries (at least one).
    int readerCount = 2;
};

struct SyncOptions {
    // Client parameters for the service's sync rules.
    QVariantMap parameters;
    // Wait before reconnecting after an error, and before retrying a failed upload (±10 %).
    std::chrono::milliseconds retryDelay{5000};
    // At most one upload round per this interval when local changes keep coming. Rounds never
    // overlap, and changes made while one runs are taken up by it, so bursts are batched even
    // without a delay; a delay here only postpones what the other members see.
    std::chrono::milliseconds crudThrottle{0};
};

// A local SQLite database kept in step with the sync service by the sync core extension.
//
// Threads: the object lives on the thread that creates it (the UI thread) and every call,
// signal and coroutine resumes there. SQLite work never runs there: the writer connection
// (local writes, upload-queue bookkeeping and every sync core call, including applying
// downloads) lives on a worker thread of its own, and queries and live queries run on reader
// connections on further worker threads (WAL mode, so readers never wait for the writer). The
// HTTP stream is read on the owning thread, which only splits it into lines and hands them to
// the writer thread in batches.
class Database : public QObject {
    Q_OBJECT

public:
    // Starts opening at once (file, extension, schema, readers); waitForReady() reports the
    // outcome, and every other operation waits for it first.
    explicit Database(DatabaseOptions options, QObject* parent = nullptr);
    // Prefer close(): it stops syncing and lets queued work finish.
    ~Database() override;

    // Completes when the database is open and the schema applied; throws the opening error.
    QCoro::Task<> waitForReady();

    [[nodiscard]] QString path() const;

    // A statement on the writer (any SQL: writes, RETURNING, reads that must see every write).
    QCoro::Task<QueryResult> execute(QString sql, QVariantList params = {});
    // Queries on a reader connection.
    QCoro::Task<QList<QVariantMap>> getAll(QString sql, QVariantList params = {});
    QCoro::Task<std::optional<QVariantMap>> getOptional(QString sql, QVariantList params = {});
    // The first row; throws DatabaseError when there is none.
    QCoro::Task<QVariantMap> get(QString sql, QVariantList params = {});

    // Runs fn(Transaction&) on the writer's thread inside one transaction, committed when fn
    // returns and rolled back when it throws (the exception then reaches the caller). fn must
    // not touch objects of the owning thread. Returns what fn returns.
    // With GCC 12, a lambda that captures by value must be a named local, not a temporary inside
    // a co_await expression: the compiler destroys such a temporary twice. Capturing by
    // reference is safe either way.
    template <typename Fn>
    requires std::is_invocable_v<Fn, Transaction&>
        QCoro::Task<std::invoke_result_t<Fn, Transaction&>> writeTransaction(Fn fn);

    // The first local transaction still waiting for upload, if any.
    QCoro::Task<std::optional<CrudTransaction>> getNextCrudTransaction();
    // Number of changes waiting for upload.
    QCoro::Task<qlonglong> pendingUploadCount();

    // Starts syncing with this connector (stopping an earlier connection first) and returns
    // once it started: connecting, downloading and uploading go on in the background.
    QCoro::Task<> connect(std::shared_ptr<BackendConnector> connector, SyncOptions options = {});
    // Stops syncing; completes when the stream and the upload loop have stopped.
    QCoro::Task<> disconnect();
    // Stops syncing and closes every connection; the object is unusable afterwards.
    QCoro::Task<> close();

    [[nodiscard]] SyncStatus currentStatus() const;

    // A live query: emits the rows now and again after every committed transaction that
    // changes a table it reads (found with EXPLAIN, or the given table names).
    [[nodiscard]] std::unique_ptr<LiveQuery>
    watch(const QString& sql, const QVariantList& params = {}, const QStringList& tables = {});
    // A live query over the rows of one table: the same rows, values and order as
    // watch(query.sql(), query.params), but a change to some rows of the key table re-reads only
    // those rows and merges them into the last result. Other changes re-run the whole query.
    [[nodiscard]] std::unique_ptr<LiveQuery> watch(const KeyedQuery& query);

signals:
    void statusChanged(const powersync::SyncStatus& status);
    // The application tables (schema names) changed by one committed transaction, by a local
    // write or by a download.
    void tablesChanged(const QSet<QString>& tables);
    // The same event with the ids of the changed rows of the tables whose rows were tracked.
    void changesCommitted(const powersync::CommittedChanges& changes);

private:
    friend class CrudTransaction;
    friend class SyncClient;
    friend class LiveQuery;

    struct Private;

    // What the transactions committed on the writer since the last call changed.
    struct WriterChanges {
        CommittedChanges changes;
        bool uploadQueueChanged = false;
    };

    QFuture<void> submitWrite(std::function<void(Transaction&)> work);
    QFuture<QList<QVariantMap>> submitRead(QString sql, QVariantList params);
    // On the writer's thread, after a transaction ended (committed or not): takes the changes
    // the core and the capture recorded, and hands them to the owning thread.
    static void takeAndPostChanges(QPointer<Database> database, sqlite::Connection& writer,
                                   RowChangeCapture& capture);
    [[nodiscard]] std::shared_ptr<RowChangeCapture> rowChangeCapture() const;
    void publishChanges(const WriterChanges& changes);
    void setStatus(const SyncStatus& status);
    [[nodiscard]] ConnectionWorker& writer();
    [[nodiscard]] ConnectionWorker& reader();
    void ensureOpen() const;

    std::unique_ptr<Private> d;
};

template <typename Fn>
requires std::is_invocable_v<Fn, Transaction&> QCoro::Task<std::invoke_result_t<Fn, Transaction&>>
Database::writeTransaction(Fn fn) {
    using Result = std::invoke_result_t<Fn, Transaction&>;
    co_await waitForReady();
    // Closures are named locals here: see the note on the declaration.
    if constexpr (std::is_void_v<Result>) {
        std::function<void(Transaction&)> work = [fn = std::move(fn)](Transaction& tx) mutable {
            fn(tx);
        };
        const QFuture<void> done = submitWrite(std::move(work));
        co_await guarded(this, done);
    } else {
        auto result = std::make_shared<std::optional<Result>>();
        std::function<void(Transaction&)> work =
            [fn = std::move(fn), result](Transaction& tx) mutable { result->emplace(fn(tx)); };
        const QFuture<void> done = submitWrite(std::move(work));
        co_await guarded(this, done);
        co_return std::move(**result);
    }
}

} // namespace powersync
