#include "services/rejected_changes.h"

#include "platform/sync/database.h"
#include "services/local_migrations.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Stored as empty texts rather than nulls: an answer without a hint has an empty hint.
QString nonNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

RejectedChange RejectedChanges::fromEntry(const powersync::CrudEntry& entry,
                                          const QString& errorCode, const QString& errorMessage,
                                          const QString& errorDetails, const QString& errorHint,
                                          int httpStatus, const QString& rejectedAt) {
    RejectedChange change;
    change.queueId = entry.clientId;
    change.operation = powersync::updateTypeName(entry.op);
    change.table = entry.table;
    change.rowId = entry.id;
    if (entry.opData) {
        change.data = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*entry.opData))
                                            .toJson(QJsonDocument::Compact));
    }
    change.errorCode = nonNull(errorCode);
    change.errorMessage = nonNull(errorMessage);
    change.errorDetails = nonNull(errorDetails);
    change.errorHint = nonNull(errorHint);
    change.httpStatus = httpStatus;
    change.rejectedAt = rejectedAt;
    return change;
}

QCoro::Task<> RejectedChanges::store(powersync::Database& database, QList<RejectedChange> changes) {
    if (changes.isEmpty()) {
        co_return;
    }
    co_await LocalMigrations::apply(database);
    // Named, not built inside the co_await expression: GCC 12 destroys such a temporary closure
    // with non-trivial captures at a wrong address.
    auto insertAll = [changes = std::move(changes)](powersync::Transaction& tx) {
        for (const RejectedChange& change : changes) {
            // A retried completion meets the same queue entry again: keep the first record.
            tx.execute(
                QStringLiteral(
                    "INSERT OR IGNORE INTO rejected_changes (queue_id, operation, table_name,"
                    " row_id, data, error_code, error_message, error_details, error_hint,"
                    " http_status, rejected_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {change.queueId, change.operation, change.table, change.rowId,
                 change.data ? QVariant(*change.data)
                             : QVariant(QMetaType::fromType<std::nullptr_t>()),
                 change.errorCode, change.errorMessage, change.errorDetails, change.errorHint,
                 change.httpStatus, change.rejectedAt});
        }
    };
    co_await database.writeTransaction(std::move(insertAll));
}

QCoro::Task<QList<RejectedChange>> RejectedChanges::all(powersync::Database& database) {
    co_await LocalMigrations::apply(database);
    // On the writer: a reader might not see a record stored a moment ago yet.
    const powersync::QueryResult result = co_await database.execute(QStringLiteral(
        "SELECT queue_id, operation, table_name, row_id, data, error_code, error_message,"
        " error_details, error_hint, http_status, rejected_at FROM rejected_changes ORDER BY id"));
    QList<RejectedChange> changes;
    changes.reserve(result.rows.size());
    for (const QVariantMap& row : result.rows) {
        RejectedChange change;
        change.queueId = row.value(QStringLiteral("queue_id")).toLongLong();
        change.operation = row.value(QStringLiteral("operation")).toString();
        change.table = row.value(QStringLiteral("table_name")).toString();
        change.rowId = row.value(QStringLiteral("row_id")).toString();
        const QVariant data = row.value(QStringLiteral("data"));
        if (!data.isNull()) {
            change.data = data.toString();
        }
        change.errorCode = row.value(QStringLiteral("error_code")).toString();
        change.errorMessage = row.value(QStringLiteral("error_message")).toString();
        change.errorDetails = row.value(QStringLiteral("error_details")).toString();
        change.errorHint = row.value(QStringLiteral("error_hint")).toString();
        change.httpStatus = row.value(QStringLiteral("http_status")).toInt();
        change.rejectedAt = row.value(QStringLiteral("rejected_at")).toString();
        changes.append(std::move(change));
    }
    co_return changes;
}
