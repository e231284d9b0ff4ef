#pragma once

// The verdict of a chaos run, from what the devices said they did, what they hold at the end
// and what the backend holds. Pure: no process, database or network here.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace chaos {

// One operation a device was told to perform.
struct OperationRecord {
    enum class Outcome {
        Returned, // the service call returned: its effect must last or be explained
        Failed,   // the service call threw
        Unknown,  // the device was killed while performing it
    };
    int device = 0;
    QString user;
    QJsonObject command; // the concrete command (op, ids, values)
    QJsonObject effect;  // what the driver recorded: new ids, ids it deleted
    Outcome outcome = Outcome::Returned;
    qint64 returnedAt = 0;
};

// The synchronised tables as one party sees them: table name -> row id -> row.
using Tables = QMap<QString, QMap<QString, QJsonObject>>;

struct DeviceState {
    int device = 0;
    QString user;
    Tables tables;
    qint64 pendingUploads = 0;
    // Set-aside changes: {operation, table, row_id, code, message}.
    QList<QJsonObject> rejected;
    QString integrity;
};

struct Verdict {
    QStringList lost;      // returned operations whose effect is gone without explanation
    QStringList divergent; // a device's rows differ from the backend's for its user
    QStringList integrity; // integrity_check not "ok"
    QStringList foreign;   // a device holds rows its user may not see
    QStringList queued;    // uploads still queued
    QStringList twice;   // one operation's row found more than once, or a value no operation wrote
    int kept = 0;        // returned operations whose effect is in the backend's state
    int overwritten = 0; // returned operations explained by another operation
    QMap<QString, int> setAside; // returned operations set aside, by reason code
    // Deletes of items in a list their user left before the delete was uploaded: the backend
    // no longer shows the user the row, and the upload counts the delete as done.
    QStringList droppedOnLeave;

    [[nodiscard]] bool clean() const {
        return lost.isEmpty() && divergent.isEmpty() && integrity.isEmpty() && foreign.isEmpty() &&
               queued.isEmpty() && twice.isEmpty();
    }
    [[nodiscard]] QStringList problems() const;
};

// The rows of a party in one comparable form: timestamps as instants, ticks as booleans,
// whole numbers as numbers, only the synchronised columns.
[[nodiscard]] QJsonObject normalizedRow(const QString& table, const QJsonObject& row);

// Only the devices' agreement with `backend` (each device against its user's view) and their
// empty upload queues: what the drain waits for.
[[nodiscard]] QStringList disagreements(const QList<DeviceState>& devices,
                                        const QHash<QString, Tables>& backendByUser);

// Everything: `backendByUser` is each user's view of the backend (row-level security applied).
[[nodiscard]] Verdict judge(const QList<OperationRecord>& records,
                            const QList<DeviceState>& devices,
                            const QHash<QString, Tables>& backendByUser);

} // namespace chaos
