/*
 * Moves local changes between the sync core's upload queue and typed values. parseCrudEntry()
 * reads a stored queue row's JSON into a CrudEntry, converting column values with
 * sqlValuesFromJson(). queueChange() writes a change into the queue through the powersync_crud
 * table inside the caller's transaction. CrudTransaction holds one local transaction's entries.
 * Its complete() deletes them from ps_crud in a single write transaction on the Database, together
 * with optional caller work, and tells the core a write checkpoint is pending. The Database is
 * held by QPointer, so complete() can detect a destroyed database.
 */
#include "platform/sync/crud.h"

#include "platform/sync/core_instructions.h"
#include "platform/sync/database.h"
#include "platform/sync/transaction.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace powersync {

QString updateTypeName(UpdateType type) {
    switch (type) {
    case UpdateType::Put:
        return QStringLiteral("put");
    case UpdateType::Patch:
        return QStringLiteral("patch");
    case UpdateType::Delete:
        return QStringLiteral("delete");
    }
    // Reached only for a value outside the enum.
    return {};
}

// JSON numbers that are whole come back as qlonglong (SQLite integers), others as double.
QVariantMap sqlValuesFromJson(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isDouble()) {
            const double number = value.toDouble();
            // toInteger returns the qint64 minimum as its default when the double is not an exact
            // qint64. The next test tells that sentinel apart from a real minimum. So 3.0 becomes
            // qlonglong 3, 2.5 yields the sentinel and stays a double, and -9223372036854775808.0
            // equals double(whole) and becomes a qlonglong.
            const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
            if (whole != std::numeric_limits<qint64>::min() || number == double(whole)) {
                map.insert(it.key(), QVariant(qlonglong(whole)));
            } else {
                map.insert(it.key(), QVariant(number));
            }
        } else if (value.isNull() || value.isUndefined()) {
            map.insert(it.key(), QVariant(QMetaType::fromType<std::nullptr_t>()));
        } else if (value.isString()) {
            map.insert(it.key(), QVariant(value.toString()));
        } else if (value.isBool()) {
            // SQLite has no boolean type; booleans are stored as integers.
            map.insert(it.key(), QVariant(qlonglong(value.toBool() ? 1 : 0)));
        } else {
            // Nested JSON does not come from SQLite columns; keep its text form.
            map.insert(it.key(),
                       QVariant(QString::fromUtf8(
                           value.isArray()
                               ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))));
        }
    }
    return map;
}

CrudEntry parseCrudEntry(qlonglong clientId, qlonglong transactionId, const QString& json) {
    // Malformed JSON gives an empty object, so op is empty and the entry is rejected below with
    // the raw text in the message.
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    CrudEntry entry;
    entry.clientId = clientId;
    entry.transactionId = transactionId;
    const QString op = object.value(QLatin1String("op")).toString();
    if (op == QLatin1String("PUT")) {
        entry.op = UpdateType::Put;
    } else if (op == QLatin1String("PATCH")) {
        entry.op = UpdateType::Patch;
    } else if (op == QLatin1String("DELETE")) {
        entry.op = UpdateType::Delete;
    } else {
        throw DatabaseError(QStringLiteral("unknown operation in the upload queue: %1").arg(json));
    }
    // "type" holds the table name and "id" the row id. A missing field gives an empty string.
    entry.table = object.value(QLatin1String("type")).toString();
    entry.id = object.value(QLatin1String("id")).toString();
    // A null or absent "data" or "old" leaves the optional empty, as for a delete.
    if (object.value(QLatin1String("data")).isObject()) {
        entry.opData = sqlValuesFromJson(object.value(QLatin1String("data")).toObject());
    }
    if (object.value(QLatin1String("old")).isObject()) {
        entry.previousValues = sqlValuesFromJson(object.value(QLatin1String("old")).toObject());
    }
    // A non-string metadata value is ignored.
    if (object.value(QLatin1String("metadata")).isString()) {
        entry.metadata = object.value(QLatin1String("metadata")).toString();
    }
    return entry;
}

void queueChange(Transaction& transaction, UpdateType op, const QString& table, const QString& id,
                 const std::optional<QJsonObject>& data) {
    // The queue expects upper-case names, unlike the lower-case ones from updateTypeName().
    const QString kind = op == UpdateType::Put     ? QStringLiteral("PUT")
                         : op == UpdateType::Patch ? QStringLiteral("PATCH")
                                                   : QStringLiteral("DELETE");
    // Absent data is stored as SQL NULL; otherwise it is stored as compact JSON text.
    const QVariant json =
        data ? QVariant(QString::fromUtf8(QJsonDocument(*data).toJson(QJsonDocument::Compact)))
             : QVariant(QMetaType::fromType<std::nullptr_t>());
    // Written through the caller's transaction, so the queued change commits or rolls back with
    // that transaction's other writes.
    transaction.execute(
        QStringLiteral("INSERT INTO powersync_crud (op, id, type, data) VALUES (?, ?, ?, ?)"),
        {kind, id, table, json});
}

CrudTransaction::CrudTransaction(Database* database, qlonglong transactionId,
                                 QList<CrudEntry> operations)
    : m_database(database)
    , m_transactionId(transactionId)
    , m_operations(std::move(operations)) {}

QCoro::Task<> CrudTransaction::complete() {
    // An empty std::function means there is no extra work.
    co_await complete(std::function<void(Transaction&)>());
}

QCoro::Task<> CrudTransaction::complete(std::function<void(Transaction&)> alongside) {
    // The QPointer turns null once the Database is destroyed.
    if (m_database.isNull()) {
        throw DatabaseError(QStringLiteral("The database is closed"));
    }
    // With nothing to delete and no extra work, no write transaction is started. With extra work
    // but no operations, the transaction still runs.
    if (m_operations.isEmpty() && !alongside) {
        co_return;
    }
    const std::optional<qlonglong> lastId =
        m_operations.isEmpty() ? std::nullopt : std::optional(m_operations.back().clientId);
    auto removeFromQueue = [lastId, alongside = std::move(alongside)](Transaction& transaction) {
        if (alongside) {
            alongside(transaction);
        }
        // With no operations, only `alongside` runs and the core gets no checkpoint request.
        if (!lastId) {
            return;
        }
        // Runs after `alongside`; if either throws, the whole transaction rolls back and the
        // entries stay queued.
        transaction.execute(QStringLiteral("DELETE FROM ps_crud WHERE id <= ?"), {*lastId});
        // Keep the download gate closed until the write checkpoint of this upload is known.
        transaction.execute(QStringLiteral("SELECT powersync_control(?, ?)"),
                            {QStringLiteral("target_checkpoint_request_id"),
                             QString::number(core::kPendingCheckpointTarget)});
    };
    // The lambda runs as one write transaction, so the deletion, the `alongside` writes and the
    // checkpoint request commit together.
    co_await m_database->writeTransaction(std::move(removeFromQueue));
}

} // namespace powersync
