/*
 * Turns the runner's JSON commands into calls on the shopping list services and the local sync
 * database, and answers with what each call did. start must finish before any command runs: it
 * builds the backend client, insists on a stored user, initializes the repository and begins
 * forwarding sync status changes as "status" events, but only when the flags change. perform
 * handles state, offline and online itself. For any other command it expands "random" into a
 * concrete command, emits a "performing" event and passes the command to performWrite, which calls
 * the matching service and returns an "effect". Every answer carries ok, the concrete command and
 * returned_at, whether the call succeeded or threw.
 */
#include "operation_driver.h"

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "platform/sync/database.h"
#include "random_command.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "services/shopping_list_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Only a JSON number counts as a quantity; null, a missing key or a string all become "no
// quantity".
std::optional<qint64> optionalNumber(const QJsonValue& value) {
    return value.isDouble() ? std::optional<qint64>(value.toInteger()) : std::nullopt;
}
// Only a JSON string counts as a unit; random commands send null for "no unit", which ends up here
// as nullopt.
std::optional<QString> optionalText(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Each row becomes one JSON object keyed by its column names, in the order the query returned
// them.
QJsonArray rowsJson(const QList<QVariantMap>& rows) {
    QJsonArray array;
    for (const QVariantMap& row : rows) {
        array.append(QJsonObject::fromVariantMap(row));
    }
    return array;
}

// Every call asks a new PowerSyncRepository for its database handle; nothing in this file keeps
// the handle.
std::shared_ptr<powersync::Database> database() {
    return PowerSyncRepository().db();
}

// Parameters are taken by value so the coroutine frame owns them across the await. The single
// placeholder in `sql` is bound to listId, and no rows give an empty array.
QCoro::Task<QJsonArray> itemIds(QString sql, QString listId) {
    const QVariantList params{listId};
    const QList<QVariantMap> rows = co_await database()->getAll(std::move(sql), params);
    QJsonArray ids;
    for (const QVariantMap& row : rows) {
        ids.append(row.value(u"id"_s).toString());
    }
    co_return ids;
}

// Operations that always go to the backend cannot be made without a network.
bool needsBackend(const QString& op) {
    // Only join and leave are refused while offline; every other operation still runs against the
    // local database.
    return op == u"join"_s || op == u"leave"_s;
}

} // namespace

OperationDriver::OperationDriver(QString label, QObject* parent)
    : QObject(parent)
    , _label(std::move(label)) {}

// The current status is pushed once right after connecting, so the runner gets a first status line
// even if no change signal ever fires.
QCoro::Task<> OperationDriver::start() {
    AppServices& services = AppServices::current();
    services.initializeBackendClient(EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
                                     std::make_shared<supabase::SettingsPreferenceStore>(), {});
    // The exception ends start before any syncing begins; driver_main prints it and exits with
    // code 1.
    if (!ShoppingListService::currentUserId()) {
        throw std::runtime_error("no stored session: sign in first (--session)");
    }
    co_await PowerSyncRepository().initialize();
    const std::shared_ptr<powersync::Database> db = database();
    connect(db.get(), &powersync::Database::statusChanged, this, &OperationDriver::onStatus);
    onStatus(db->currentStatus());
}

// Only connected, uploading and downloading are compared, so a change in any other status field
// alone emits nothing.
void OperationDriver::onStatus(const powersync::SyncStatus& status) {
    const QJsonObject flags{{u"event"_s, u"status"_s},
                            {u"connected"_s, status.connected},
                            {u"uploading"_s, status.uploading},
                            {u"downloading"_s, status.downloading}};
    // _lastStatus starts empty, so the first call always emits. Two calls that both report
    // connected with no transfer emit one event.
    if (flags != _lastStatus) {
        _lastStatus = flags;
        emit event(flags);
    }
}

QCoro::Task<QJsonObject> OperationDriver::perform(QJsonObject command) {
    const QString op = command.value(u"op"_s).toString();
    QJsonObject result;
    try {
        if (op == u"state"_s) {
            result = co_await state();
        } else if (op == u"offline"_s) {
            // The flag only gates join and leave in performWrite; the disconnect itself stops
            // syncing.
            _offline = true;
            co_await PowerSyncRepository().disconnect();
        } else if (op == u"online"_s) {
            _offline = false;
            co_await PowerSyncRepository().reconnect();
        } else {
            // A random command is expanded from the local data as it is now, so the same pick can
            // give different commands on different devices.
            if (op == u"random"_s) {
                QStringList codes;
                for (const QJsonValue& code : command.value(u"codes"_s).toArray()) {
                    codes.append(code.toString());
                }
                // Unique across restarts too: the runner numbers its commands for the device's
                // whole life.
                const QJsonValue seq = command.value(u"seq"_s);
                // With label "c1" and seq 7 the name is "c1 #7". Without a numeric seq the
                // per-process counter is used instead, and it starts again from 1 after every
                // restart.
                const QString name =
                    _label + u" #"_s +
                    QString::number(seq.isDouble() ? seq.toInteger() : ++_generated);
                // start refused to finish without a user, so the user id is present by the time
                // any command runs.
                command = co_await randomCommand(*database(), *ShoppingListService::currentUserId(),
                                                 command.value(u"pick"_s).toInteger(), codes, name);
                // The runner's seq is copied into the generated command, so the echoed command
                // carries the runner's number.
                command.insert(u"seq"_s, seq);
            }
            // Announced first: a device killed from here on may or may not have written it.
            emit event(QJsonObject{{u"event"_s, u"performing"_s}, {u"command"_s, command}});
            result = co_await performWrite(command);
        }
        // For state the result holds the snapshot; for offline and online it holds only ok,
        // command and returned_at.
        result.insert(u"ok"_s, true);
    } catch (const std::exception& error) {
        result.insert(u"ok"_s, false);
        result.insert(u"error"_s, errorText(error));
    }
    // Attached after the try, so even a failed random expansion echoes a command: the original
    // random one, since the assignment never happened.
    result.insert(u"command"_s, command);
    result.insert(u"returned_at"_s, QDateTime::currentMSecsSinceEpoch());
    co_return result;
}

QCoro::Task<QJsonObject> OperationDriver::performWrite(QJsonObject command) {
    const QString op = command.value(u"op"_s).toString();
    // Checked before any field is read, so an offline join fails even when its code is empty.
    if (_offline && needsBackend(op)) {
        throw std::runtime_error("offline");
    }
    // Missing fields read as empty strings and reach the services unchanged.
    const QString id = command.value(u"id"_s).toString();
    const QString list = command.value(u"list"_s).toString();
    const QString name = command.value(u"name"_s).toString();
    QJsonObject effect;
    if (op == u"add"_s) {
        const ShoppingItem item = co_await ShoppingListService::addItem(
            list, name, optionalNumber(command.value(u"quantity"_s)),
            optionalText(command.value(u"unit"_s)));
        // The runner never chooses item ids, so the id the service made is the only link between
        // this add and later commands on the item.
        effect.insert(u"id"_s, item.id());
    } else if (op == u"edit"_s) {
        co_await ShoppingListService::updateItem(id, name,
                                                 optionalNumber(command.value(u"quantity"_s)),
                                                 optionalText(command.value(u"unit"_s)));
    } else if (op == u"tick"_s || op == u"untick"_s) {
        co_await ShoppingListService::toggleItem(id, op == u"tick"_s);
    } else if (op == u"delete"_s) {
        co_await ShoppingListService::deleteItem(id);
    } else if (op == u"reorder"_s) {
        // Positions are indices in the given order: ["b", "a"] gives b position 0 and a position
        // 1.
        ItemPositions positions;
        const QJsonArray order = command.value(u"order"_s).toArray();
        for (qsizetype i = 0; i < order.size(); ++i) {
            positions.append({order.at(i).toString(), i});
        }
        co_await ShoppingListService::updateItemPositions(positions);
    } else if (op == u"clear_ticked"_s || op == u"clear_all"_s) {
        const bool tickedOnly = op == u"clear_ticked"_s;
        // The rows this device saw go; rows another device adds meanwhile may stay.
        effect.insert(
            u"ids"_s,
            co_await itemIds(tickedOnly
                                 ? u"SELECT id FROM items WHERE list_id = ? AND is_checked = 1"_s
                                 : u"SELECT id FROM items WHERE list_id = ?"_s,
                             list));
        // The ids seen beforehand and the count the service reports go into the effect side by
        // side.
        int count = 0;
        if (tickedOnly) {
            count = co_await ShoppingListService::deleteCheckedItems(list);
        } else {
            count = co_await ShoppingListService::deleteAllItems(list);
        }
        effect.insert(u"count"_s, count);
    } else if (op == u"create_list"_s) {
        const ShoppingList created = co_await ShoppingListService::createList(name);
        effect.insert(u"id"_s, created.id());
    } else if (op == u"rename"_s) {
        co_await ShoppingListService::renameList(list, name);
    } else if (op == u"join"_s) {
        const ShoppingList joined =
            co_await ShoppingListService::joinByInviteCode(command.value(u"code"_s).toString());
        effect.insert(u"list"_s, joined.id());
    } else if (op == u"leave"_s) {
        co_await ShoppingListService::leaveList(list);
    } else if (op == u"delete_list"_s) {
        // Read before the list is deleted, so the effect names the items the list held at that
        // moment.
        effect.insert(u"ids"_s,
                      co_await itemIds(u"SELECT id FROM items WHERE list_id = ?"_s, list));
        co_await ShoppingListService::deleteList(list);
    } else {
        // perform turns this into ok false, with the unknown command still echoed.
        throw std::invalid_argument("unknown command: " + op.toStdString());
    }
    // Edits, ticks, deletes, reorders, renames and leaves answer with an empty effect.
    co_return QJsonObject{{u"effect"_s, effect}};
}

QCoro::Task<QJsonObject> OperationDriver::state() {
    const std::shared_ptr<powersync::Database> db = database();
    QJsonObject state;
    state.insert(u"user"_s, *ShoppingListService::currentUserId());
    // A fixed table order, with rows sorted by id, makes two devices' snapshots comparable row by
    // row whatever order the rows synced in.
    static const QStringList tables{u"lists"_s, u"list_members"_s, u"items"_s};
    for (const QString& table : tables) {
        const QList<QVariantMap> rows =
            co_await db->getAll(u"SELECT * FROM "_s + table + u" ORDER BY id"_s);
        state.insert(table, rowsJson(rows));
    }
    // Local changes not yet uploaded, so the runner can tell "not yet sent" from "sent".
    state.insert(u"pending"_s, co_await db->pendingUploadCount());
    QJsonArray rejected;
    const QList<RejectedChange> changes = co_await RejectedChanges::all(*db);
    for (const RejectedChange& change : changes) {
        rejected.append(QJsonObject{{u"queue_id"_s, change.queueId},
                                    {u"operation"_s, change.operation},
                                    {u"table"_s, change.table},
                                    {u"row_id"_s, change.rowId},
                                    {u"code"_s, change.errorCode},
                                    {u"message"_s, change.errorMessage},
                                    {u"status"_s, change.httpStatus}});
    }
    state.insert(u"rejected"_s, rejected);
    QStringList integrity;
    // SQLite answers one row "ok" when the file is sound, or one row per problem found; they are
    // joined into one string.
    const QList<QVariantMap> checked = co_await db->getAll(u"PRAGMA integrity_check"_s);
    for (const QVariantMap& row : checked) {
        integrity.append(row.first().toString());
    }
    state.insert(u"integrity"_s, integrity.join(u"; "_s));
    const powersync::SyncStatus status = db->currentStatus();
    state.insert(u"connected"_s, status.connected);
    state.insert(u"downloading"_s, status.downloading);
    state.insert(u"uploading"_s, status.uploading);
    state.insert(u"has_synced"_s, status.hasSynced);
    state.insert(u"last_synced_at"_s, status.lastSyncedAt.toMSecsSinceEpoch());
    co_return QJsonObject{{u"state"_s, state}};
}
