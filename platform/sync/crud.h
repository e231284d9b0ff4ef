#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcorotask.h>

namespace powersync {

class Database;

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

private:
    QPointer<Database> m_database;
    qlonglong m_transactionId = 0;
    QList<CrudEntry> m_operations;
};

// An entry of the upload queue from its stored JSON form.
[[nodiscard]] CrudEntry parseCrudEntry(qlonglong clientId, qlonglong transactionId,
                                       const QString& json);

} // namespace powersync
