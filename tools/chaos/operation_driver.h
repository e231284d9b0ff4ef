#pragma once

// One device of the chaos run: the signed-in user's real local database, sync client and
// upload connector, driven one operation at a time through the same services the screens call.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <qcorotask.h>

namespace powersync {
struct SyncStatus;
}

class OperationDriver : public QObject {
    Q_OBJECT

public:
    // `label` names the device in generated item and list names ("c1").
    explicit OperationDriver(QString label, QObject* parent = nullptr);

    // Makes the backend client (its session restored from the settings store), opens the
    // user's local database and starts syncing. Throws when there is no stored session.
    QCoro::Task<> start();

    // Performs one command (a JSON object with "op") and answers with what happened: "ok",
    // "error", "returned_at" (milliseconds since the epoch) and, for writes, "effect": the
    // concrete rows and values written. Commands:
    //   add {list, name, quantity?, unit?}     edit {id, name, quantity?, unit?}
    //   tick {id}  untick {id}  delete {id}     reorder {list, order: [item ids]}
    //   clear_ticked {list}  clear_all {list}   create_list {name}  rename {list, name}
    //   join {code}  leave {list}  delete_list {list}
    //   random {pick, codes?}: one of the above, chosen from the local state by `pick`
    //   offline  online  state  quit
    QCoro::Task<QJsonObject> perform(QJsonObject command);

signals:
    // Connection, upload and download flags as they change: {"event": "status", ...}.
    void event(const QJsonObject& event);

private:
    QCoro::Task<QJsonObject> performWrite(QJsonObject command);
    QCoro::Task<QJsonObject> state();
    void onStatus(const powersync::SyncStatus& status);

    QString _label;
    int _generated = 0;
    bool _offline = false;
    QJsonObject _lastStatus;
};
