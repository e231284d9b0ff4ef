#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <qcorotask.h>

namespace powersync {

class Database;
class Transaction;

// The kind of a queued local change.
enum class UpdateType {
    Put,    // insert or replace of the whole row
    Patch,  // update of the listed columns
    Delete, // removal of the row
};

// "put", "patch" or "delete".
[[nodiscard]] QString updateTypeName(UpdateType type);

// One queued change of one row.
struct CrudEntry {
    // Position in the upload queue (increasing).
    qlonglong clientId = 0;
    // The local transaction this change belongs to.
    qlonglong transactionId = 0;
    UpdateType op = UpdateType::Put;
    // The table name of the schema (never a view or internal name).
    QString table;
    // The row id.
    QString id;
    // The written columns: the whole row for a put, the changed columns for a patch, absent for
    // a delete. Values are SQLite values: qlonglong, double, QString or null.
    std::optional<QVariantMap> opData;
    // Previous values, for tables that ask for them.
    std::optional<QVariantMap> previousValues;
    // Metadata written with the change, for tables that ask for it.
    std::optional<QString> metadata;

    friend bool operator==(const CrudEntry&, const CrudEntry&) = default;
};

// Every queued change of one local transaction, in order. complete() removes them from the
// queue: call it only once the backend has accepted them (or they were set aside for good).
class CrudTransaction {
public:
    CrudTransaction(Database* database, qlonglong transactionId, QList<CrudEntry> operations);

    [[nodiscard]] qlonglong transactionId() const { return m_transactionId; }
    [[nodiscard]] const QList<CrudEntry>& operations() const { return m_operations; }

    // Removes these changes from the upload queue. Throws when the database was closed.
    QCoro::Task<> complete();
    // The same, with `alongside` run on the writer in the same SQLite transaction: either the
    // changes leave the queue and what `alongside` wrote is kept, or neither happens (also when
    // the process dies halfway). `alongside` runs on the writer's thread; when it throws,
    // nothing is committed and the exception reaches the caller.
    QCoro::Task<> complete(std::function<void(Transaction&)> alongside);

private:
    QPointer<Database> m_database;
    qlonglong m_transactionId = 0;
    QList<CrudEntry> m_operations;
};

// An entry of the upload queue from its stored JSON form.
[[nodiscard]] CrudEntry parseCrudEntry(qlonglong clientId, qlonglong transactionId,
                                       const QString& json);

// The values of a JSON object as SQLite gives them back: whole numbers as qlonglong, other
// numbers as double, booleans as 0 or 1, null as a null QVariant, nested JSON as its text.
[[nodiscard]] QVariantMap sqlValuesFromJson(const QJsonObject& object);

// Queues a change for upload without writing any row, through the sync core's own queue
// interface (the `powersync_crud` table its views' triggers write to): for a change that must be
// sent exactly as it was recorded. `data` is absent for a delete. Only inside a write
// transaction; the change joins that transaction's upload.
void queueChange(Transaction& transaction, UpdateType op, const QString& table, const QString& id,
                 const std::optional<QJsonObject>& data);

} // namespace powersync
