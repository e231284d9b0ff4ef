#pragma once

#include "platform/sync/crud.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

namespace powersync {
class Database;
}

// A queued local change that the backend refused for good, set aside so that the changes
// after it could still be uploaded. Kept in the local table `rejected_changes` (created by
// LocalMigrations) and never uploaded or deleted by the application.
struct RejectedChange {
    // The change's position in the upload queue; a change is set aside once.
    qlonglong queueId = 0;
    // "put", "patch" or "delete".
    QString operation;
    QString table;
    QString rowId;
    // The written columns as compact JSON; absent for a delete.
    std::optional<QString> data;
    // The backend's answer.
    QString errorCode;
    QString errorMessage;
    QString errorDetails;
    QString errorHint;
    int httpStatus = 0;
    // Local time at which the change was set aside, in the application's timestamp form.
    QString rejectedAt;

    friend bool operator==(const RejectedChange&, const RejectedChange&) = default;
};

class RejectedChanges {
public:
    RejectedChanges() = delete;

    // The change as it will be stored, from the queue entry and the backend's answer.
    [[nodiscard]] static RejectedChange
    fromEntry(const powersync::CrudEntry& entry, const QString& errorCode,
              const QString& errorMessage, const QString& errorDetails, const QString& errorHint,
              int httpStatus, const QString& rejectedAt);

    // Stores the changes in one transaction (creating the table first when needed). A change
    // stored before, from an earlier attempt at the same queue entry, is kept as it was.
    static QCoro::Task<> store(powersync::Database& database, QList<RejectedChange> changes);

    // Every stored change, oldest first.
    static QCoro::Task<QList<RejectedChange>> all(powersync::Database& database);
};
