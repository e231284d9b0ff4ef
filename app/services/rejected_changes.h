#pragma once

#include "platform/sync/crud.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcorotask.h>

namespace powersync {
class Database;
class Transaction;
} // namespace powersync

// A queued local change that the backend refused for good, set aside so that the changes
// after it could still be uploaded. Kept in the local table `rejected_changes` (created by
// LocalMigrations) until the user discards it or sends it again.
struct RejectedChange {
    // The change's position in the upload queue; a change is set aside once.
    qlonglong queueId = 0;
    // "put", "patch" or "delete".
    QString operation;
    QString table;
    QString rowId;
    // The written columns as compact JSON; absent for a delete.
    std::optional<QString> data;
    // The backend's answer; for a write that changed no row, one of the codes below.
    QString errorCode;
    QString errorMessage;
    QString errorDetails;
    QString errorHint;
    int httpStatus = 0;
    // Local time at which the change was set aside, in the application's timestamp form.
    QString rejectedAt;
    // Whether the user has been shown the change since it was set aside.
    bool seen = false;

    friend bool operator==(const RejectedChange&, const RejectedChange&) = default;
};

// A set-aside change as the "Changes not saved" panel lists it.
struct RejectedChangeSummary {
    RejectedChange change;
    // The name of the item or list the change was about, where the change or the local
    // database knows it.
    std::optional<QString> itemName;
    std::optional<QString> listName;

    friend bool operator==(const RejectedChangeSummary&, const RejectedChangeSummary&) = default;
};

class RejectedChanges {
public:
    RejectedChanges() = delete;

    // A patch or delete that the backend answered without error but that changed no row.
    // The row is not there for the user: deleted meanwhile, or hidden from them.
    static inline const QString kRowMissingCode = QStringLiteral("ROW_MISSING");
    // The row is there for the user, but they may not change it.
    static inline const QString kRowReadOnlyCode = QStringLiteral("ROW_READ_ONLY");

    // What the sync-issue notifier says while set-aside changes have not been seen.
    static inline const QString kSyncIssueMessage =
        QStringLiteral("Some changes were rejected by the server and set aside.");

    // The change as it will be stored, from the queue entry and the backend's answer.
    [[nodiscard]] static RejectedChange
    fromEntry(const powersync::CrudEntry& entry, const QString& errorCode,
              const QString& errorMessage, const QString& errorDetails, const QString& errorHint,
              int httpStatus, const QString& rejectedAt);

    // Stores the changes inside `transaction` (the table must exist: LocalMigrations). A change
    // stored before, from an earlier attempt at the same queue entry, is kept as it was.
    static void storeIn(powersync::Transaction& transaction, const QList<RejectedChange>& changes);
    // The same in a transaction of its own, creating the table first when needed.
    static QCoro::Task<> store(powersync::Database& database, QList<RejectedChange> changes);

    // Every stored change, oldest first.
    static QCoro::Task<QList<RejectedChange>> all(powersync::Database& database);

    // The query behind summaries (a live query re-runs it when `rejected_changes` changes),
    // and one row of its result as a summary.
    [[nodiscard]] static QString summaryQuery();
    [[nodiscard]] static RejectedChangeSummary summaryFromRow(const QVariantMap& row);

    // Marks every stored change as seen, and withdraws the notice about them from the
    // sync-issue notifier when it is what the notifier shows.
    static QCoro::Task<> markAllSeen(powersync::Database& database);
    // Whether a stored change has not been seen yet.
    static QCoro::Task<bool> hasUnseen(powersync::Database& database);

    // Queues the change again through the local tables, as the user's own write: a put writes
    // the whole row again, a patch sets its columns again, a delete deletes the row again. The
    // local row shows the change at once, and the upload queue sends it as it was first sent.
    // The record goes in the same transaction. False when no change is stored under `queueId`.
    static QCoro::Task<bool> retry(powersync::Database& database, qlonglong queueId);
    // Forgets the change; the local rows follow the backend with the next download. False when
    // no change is stored under `queueId`.
    static QCoro::Task<bool> discard(powersync::Database& database, qlonglong queueId);

    // A short sentence for the user: why the backend would not take the change.
    [[nodiscard]] static QString reasonText(const RejectedChange& change);
};
