/*
 * Sets aside upload-queue changes the backend refused, in the local table rejected_changes, and
 * later lists, summarises, marks, retries or forgets them. fromEntry turns a queue entry and the
 * backend's answer into a RejectedChange, which storeIn or store inserts; all and summaryQuery
 * read records back through the shared column list kColumns and changeFromRow. Every method that
 * takes a Database first awaits LocalMigrations::apply, so the table exists before any SQL touches
 * it. retry writes the change again through the local tables, after checking its table and columns
 * against the local schema, and deletes the record in the same write transaction. reasonText maps
 * a record's error code and HTTP status to a sentence for the user.
 */
#include "services/rejected_changes.h"

#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/transaction.h"
#include "services/local_migrations.h"
#include "services/sync_issue_notifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Stored as empty texts rather than nulls: an answer without a hint has an empty hint.
QString nonNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// An absent text binds as SQL NULL (a delete carries no data), which optionalText reads back as
// nullopt.
QVariant nullable(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant(QMetaType::fromType<std::nullptr_t>());
}

// Only a NULL column gives nullopt; an empty text stays an empty string.
std::optional<QString> optionalText(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional(value.toString());
}

// The synced table a stored change names, or an error: table and column names are put into
// SQL text, so only those of the local schema are accepted.
const powersync::Table& syncedTable(const QString& name) {
    // Unknown names and local-only tables both throw, so only table names from the local schema
    // are pasted into SQL.
    const powersync::Table* table = localSchema().table(name);
    if (!table || table->localOnly) {
        throw powersync::DatabaseError(
            QStringLiteral("A change of the table \"%1\" cannot be sent again").arg(name));
    }
    return *table;
}

// Every key of the change must be a column of the table; the first unknown key throws before any
// SQL is built.
void requireColumns(const powersync::Table& table, const QVariantMap& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!table.column(it.key())) {
            throw powersync::DatabaseError(
                QStringLiteral("A change of the column \"%1\" of \"%2\" cannot be sent again")
                    .arg(it.key(), table.name));
        }
    }
}

// Only these two variant types count as numbers; any other type falls through to the strict
// comparison in sameValue.
bool isNumber(const QVariant& value) {
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Double;
}

// Two SQLite values hold the same thing (an integer and a real compare by number).
bool sameValue(const QVariant& a, const QVariant& b) {
    // A null equals only another null.
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    // For example, a local 3 stored as an integer and a 3.0 from JSON compare equal, so that
    // column gets no assignment.
    if (isNumber(a) && isNumber(b)) {
        return a.toDouble() == b.toDouble();
    }
    // Other values must also share their type: the text "3" and the integer 3 differ.
    return a.typeId() == b.typeId() && a == b;
}

// The local write that makes the change again and queues it for upload (see retry()).
void queueAgain(powersync::Transaction& tx, powersync::UpdateType op, const QString& tableName,
                const QString& rowId, const std::optional<QJsonObject>& data) {
    // Table and columns are checked first, so a bad record throws before anything is written.
    const powersync::Table& table = syncedTable(tableName);
    // A delete has no data and gets an empty map.
    const QVariantMap values = data ? powersync::sqlValuesFromJson(*data) : QVariantMap();
    requireColumns(table, values);
    switch (op) {
    case powersync::UpdateType::Put: {
        // The whole row as it was written, replacing what the row holds now: the core's view
        // queues exactly this row as a put.
        QStringList columns{QStringLiteral("id")};
        QStringList marks{QStringLiteral("?")};
        QVariantList params{rowId};
        for (auto it = values.begin(); it != values.end(); ++it) {
            columns.append(it.key());
            marks.append(QStringLiteral("?"));
            params.append(it.value());
        }
        tx.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                       .arg(table.name, columns.join(u", "), marks.join(u", ")),
                   params);
        return;
    }
    case powersync::UpdateType::Patch: {
        // The current row is read so that only the columns whose value differs get assigned.
        const std::optional<QVariantMap> local = tx.getOptional(
            QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table.name), {rowId});
        QStringList assignments;
        QVariantList params;
        // When the row is gone, nothing is assigned and no UPDATE runs.
        if (local) {
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (!sameValue(local->value(it.key()), it.value())) {
                    assignments.append(it.key() + QStringLiteral(" = ?"));
                    params.append(it.value());
                }
            }
        }
        // Without this check an UPDATE with an empty SET list would be built; the row id is added
        // last to match the WHERE clause.
        if (!assignments.isEmpty()) {
            params.append(rowId);
            tx.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                           .arg(table.name, assignments.join(u", ")),
                       params);
        }
        // The view queues only the columns whose local value changes: when the row is gone or
        // already shows some of them, the change goes into the queue as it was recorded too.
        if (assignments.size() != values.size()) {
            powersync::queueChange(tx, op, table.name, rowId, data.value_or(QJsonObject()));
        }
        return;
    }
    case powersync::UpdateType::Delete: {
        // A view's rows changed count stays 0 (its triggers do the writing): look first.
        const QString row =
            QStringLiteral("SELECT 1 AS present FROM %1 WHERE id = ?").arg(table.name);
        // A present row is deleted through the view, whose triggers queue the delete; a missing
        // row gets the delete queued directly.
        if (tx.getOptional(row, {rowId})) {
            tx.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table.name), {rowId});
        } else {
            powersync::queueChange(tx, op, table.name, rowId, std::nullopt);
        }
        return;
    }
    }
}

// The stored name is matched against the name of each of the three kinds; any other text gives
// nullopt, which retry turns into an error.
std::optional<powersync::UpdateType> updateTypeFromName(const QString& name) {
    for (const powersync::UpdateType type :
         {powersync::UpdateType::Put, powersync::UpdateType::Patch,
          powersync::UpdateType::Delete}) {
        if (powersync::updateTypeName(type) == name) {
            return type;
        }
    }
    return std::nullopt;
}

// Reads the columns named in kColumns. A missing value becomes an empty text or 0, and seen is
// stored as the integer 0 or 1.
RejectedChange changeFromRow(const QVariantMap& row) {
    RejectedChange change;
    change.queueId = row.value(QStringLiteral("queue_id")).toLongLong();
    change.operation = row.value(QStringLiteral("operation")).toString();
    change.table = row.value(QStringLiteral("table_name")).toString();
    change.rowId = row.value(QStringLiteral("row_id")).toString();
    change.data = optionalText(row.value(QStringLiteral("data")));
    change.errorCode = row.value(QStringLiteral("error_code")).toString();
    change.errorMessage = row.value(QStringLiteral("error_message")).toString();
    change.errorDetails = row.value(QStringLiteral("error_details")).toString();
    change.errorHint = row.value(QStringLiteral("error_hint")).toString();
    change.httpStatus = row.value(QStringLiteral("http_status")).toInt();
    change.rejectedAt = row.value(QStringLiteral("rejected_at")).toString();
    change.seen = row.value(QStringLiteral("seen")).toLongLong() != 0;
    return change;
}

// Shared by all() and summaryQuery(), both with the alias r, so changeFromRow reads rows from
// either query.
const QString kColumns =
    QStringLiteral("r.queue_id, r.operation, r.table_name, r.row_id, r.data, r.error_code,"
                   " r.error_message, r.error_details, r.error_hint, r.http_status,"
                   " r.rejected_at, r.seen");

} // namespace

// The queue entry's clientId becomes the queue id. seen stays false, so a fresh record counts as
// unseen.
RejectedChange RejectedChanges::fromEntry(const powersync::CrudEntry& entry,
                                          const QString& errorCode, const QString& errorMessage,
                                          const QString& errorDetails, const QString& errorHint,
                                          int httpStatus, const QString& rejectedAt) {
    RejectedChange change;
    change.queueId = entry.clientId;
    change.operation = powersync::updateTypeName(entry.op);
    change.table = entry.table;
    change.rowId = entry.id;
    // The written columns are kept as compact JSON text; an entry without opData, such as a
    // delete, leaves data absent.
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

void RejectedChanges::storeIn(powersync::Transaction& transaction,
                              const QList<RejectedChange>& changes) {
    for (const RejectedChange& change : changes) {
        // A retried completion meets the same queue entry again: keep the first record.
        transaction.execute(
            QStringLiteral(
                "INSERT OR IGNORE INTO rejected_changes (queue_id, operation, table_name,"
                " row_id, data, error_code, error_message, error_details, error_hint,"
                " http_status, rejected_at, seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {change.queueId, change.operation, change.table, change.rowId, nullable(change.data),
             change.errorCode, change.errorMessage, change.errorDetails, change.errorHint,
             change.httpStatus, change.rejectedAt, change.seen ? 1 : 0});
    }
}

// All changes go into one write transaction.
QCoro::Task<> RejectedChanges::store(powersync::Database& database, QList<RejectedChange> changes) {
    // An empty list returns before migrations and without opening a transaction.
    if (changes.isEmpty()) {
        co_return;
    }
    // storeIn assumes the table exists, so migrations must run before the transaction.
    co_await LocalMigrations::apply(database);
    // Named, not built inside the co_await expression: GCC 12 destroys such a temporary closure
    // with non-trivial captures at a wrong address.
    auto insertAll = [changes = std::move(changes)](powersync::Transaction& tx) {
        storeIn(tx, changes);
    };
    co_await database.writeTransaction(std::move(insertAll));
}

// SQL texts and parameters are named locals, not built inside co_await expressions: GCC 12
// miscompiles some temporaries there.

QCoro::Task<QList<RejectedChange>> RejectedChanges::all(powersync::Database& database) {
    co_await LocalMigrations::apply(database);
    // On the writer: a reader might not see a record stored a moment ago yet.
    const QString sql = QStringLiteral("SELECT ") + kColumns +
                        QStringLiteral(" FROM rejected_changes r ORDER BY r.id");
    // Rows come back in r.id order, which gives the oldest first.
    const powersync::QueryResult result = co_await database.execute(sql);
    QList<RejectedChange> changes;
    changes.reserve(result.rows.size());
    for (const QVariantMap& row : result.rows) {
        changes.append(changeFromRow(row));
    }
    co_return changes;
}

// item_name is set only for items: the name in the change's data, else the local item's name.
// list_name is the name in the data for lists, else the name of the joined list. For example, a
// patch of an item with data {"qty": 2} takes its item name from i.name and its list from
// i.list_id. For any other table the CASE gives NULL, so no list is joined and both names stay
// null.
QString RejectedChanges::summaryQuery() {
    // The names come from the change itself where it carries them, otherwise from the local
    // rows it was about (gone when the backend's version has replaced them).
    return QStringLiteral("SELECT ") + kColumns +
           QStringLiteral(
               ", CASE r.table_name WHEN 'items'"
               " THEN coalesce(json_extract(r.data, '$.name'), i.name) END AS item_name,"
               " coalesce(CASE r.table_name WHEN 'lists' THEN json_extract(r.data, '$.name') END,"
               " l.name) AS list_name"
               " FROM rejected_changes r"
               " LEFT JOIN items i ON r.table_name = 'items' AND i.id = r.row_id"
               " LEFT JOIN list_members m ON r.table_name = 'list_members' AND m.id = r.row_id"
               " LEFT JOIN lists l ON l.id = CASE r.table_name"
               " WHEN 'lists' THEN r.row_id"
               " WHEN 'items' THEN coalesce(json_extract(r.data, '$.list_id'), i.list_id)"
               " WHEN 'list_members' THEN coalesce(json_extract(r.data, '$.list_id'), m.list_id)"
               " END"
               " ORDER BY r.id");
}

// Null names in the row become nullopt.
RejectedChangeSummary RejectedChanges::summaryFromRow(const QVariantMap& row) {
    return RejectedChangeSummary{changeFromRow(row),
                                 optionalText(row.value(QStringLiteral("item_name"))),
                                 optionalText(row.value(QStringLiteral("list_name")))};
}

// The notice is withdrawn only after the update has completed, and only for kSyncIssueMessage.
QCoro::Task<> RejectedChanges::markAllSeen(powersync::Database& database) {
    co_await LocalMigrations::apply(database);
    const QString sql = QStringLiteral("UPDATE rejected_changes SET seen = 1 WHERE seen = 0");
    co_await database.execute(sql);
    syncIssueNotifier()._withdraw(kSyncIssueMessage);
}

// EXISTS gives 0 or 1. An empty result would give an empty map, read as 0, so false.
QCoro::Task<bool> RejectedChanges::hasUnseen(powersync::Database& database) {
    co_await LocalMigrations::apply(database);
    const QString sql =
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM rejected_changes WHERE seen = 0) AS unseen");
    const powersync::QueryResult result = co_await database.execute(sql);
    co_return result.rows.value(0).value(QStringLiteral("unseen")).toLongLong() != 0;
}

// Looking up the record, queueing the change again and deleting the record all run inside one
// write transaction.
QCoro::Task<bool> RejectedChanges::retry(powersync::Database& database, qlonglong queueId) {
    co_await LocalMigrations::apply(database);
    auto queueAndForget = [queueId](powersync::Transaction& tx) {
        const std::optional<QVariantMap> row = tx.getOptional(
            QStringLiteral("SELECT operation, table_name, row_id, data FROM rejected_changes"
                           " WHERE queue_id = ?"),
            {queueId});
        // No record under this queue id: false, and nothing is written.
        if (!row) {
            return false;
        }
        const QString operation = row->value(QStringLiteral("operation")).toString();
        const std::optional<powersync::UpdateType> op = updateTypeFromName(operation);
        if (!op) {
            throw powersync::DatabaseError(
                QStringLiteral("A change of the kind \"%1\" cannot be sent again").arg(operation));
        }
        // Text that is not a JSON object gives an empty object rather than no data.
        std::optional<QJsonObject> data;
        if (const std::optional<QString> text = optionalText(row->value(QStringLiteral("data")))) {
            data = QJsonDocument::fromJson(text->toUtf8()).object();
        }
        // Only a delete may come without data.
        if (!data && *op != powersync::UpdateType::Delete) {
            throw powersync::DatabaseError(
                QStringLiteral("A change without its data cannot be sent again"));
        }
        queueAgain(tx, *op, row->value(QStringLiteral("table_name")).toString(),
                   row->value(QStringLiteral("row_id")).toString(), data);
        // The record is deleted only after queueAgain has written the change again.
        tx.execute(QStringLiteral("DELETE FROM rejected_changes WHERE queue_id = ?"), {queueId});
        return true;
    };
    co_return co_await database.writeTransaction(std::move(queueAndForget));
}

// Only the record goes; the local rows are not touched. rowsAffected tells whether a record
// existed.
QCoro::Task<bool> RejectedChanges::discard(powersync::Database& database, qlonglong queueId) {
    co_await LocalMigrations::apply(database);
    const QString sql = QStringLiteral("DELETE FROM rejected_changes WHERE queue_id = ?");
    const QVariantList params{queueId};
    const powersync::QueryResult result = co_await database.execute(sql, params);
    co_return result.rowsAffected > 0;
}

// The order of checks decides the sentence. ROW_MISSING comes first, then the permission cases,
// then the exact codes, then the prefixes. For example, "23502" matches no exact code and gets
// "did not accept its values".
QString RejectedChanges::reasonText(const RejectedChange& change) {
    const QString& code = change.errorCode;
    if (code == kRowMissingCode) {
        return QStringLiteral("It was deleted meanwhile, or you no longer have access to it.");
    }
    // A 403 status wins over any code not matched above, whatever the code.
    if (code == kRowReadOnlyCode || code == QLatin1String("42501") || change.httpStatus == 403) {
        return QStringLiteral("You are not allowed to make this change.");
    }
    if (code == QLatin1String("23505")) {
        return QStringLiteral("It clashes with data already on the server.");
    }
    if (code == QLatin1String("23503")) {
        return QStringLiteral("What it belongs to no longer exists.");
    }
    // These prefix checks come after the exact 23505 and 23503 checks, which would otherwise never
    // be reached.
    if (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"))) {
        return QStringLiteral("The server did not accept its values.");
    }
    if (code == QLatin1String("PGRST204") || code == QLatin1String("42703")) {
        return QStringLiteral("The server does not know one of its fields.");
    }
    // Without a code only the HTTP status can be shown, for example "(HTTP 500)".
    if (code.isEmpty()) {
        return QStringLiteral("The server refused it (HTTP %1).").arg(change.httpStatus);
    }
    return QStringLiteral("The server refused it (%1).").arg(code);
}
