/*
 * Checks the result of a chaos run in two ways: it compares each device's synced tables with the
 * backend rows its user can see, and it decides for each operation record whether that operation's
 * effect is still on the backend. judge() first records, per device, a failed integrity check,
 * queued uploads and table differences. It then builds a Judge, whose Evidence merges every user's
 * backend view into one set of tables and maps item ids to list ids. judgeReturned sorts each
 * returned operation into kept, overwritten, set aside or lost, and judgeProvenance reports names
 * that no operation wrote and names that two rows share. Values are compared only after
 * normalizedValue, so differences in type or timestamp format between device and backend do not
 * count.
 */
#include "chaos_checks.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace chaos {

namespace {

// For each table, the columns that are compared. Rows are keyed by id, so id is not listed, and
// any other column is ignored. A table missing from the map normalizes to an empty object. The map
// is a function-local static, built once.
const QHash<QString, QStringList>& syncedColumns() {
    static const QHash<QString, QStringList> columns{
        {u"lists"_s,
         {u"name"_s, u"owner_id"_s, u"position"_s, u"invite_code"_s, u"created_at"_s,
          u"updated_at"_s}},
        {u"list_members"_s, {u"list_id"_s, u"user_id"_s, u"created_at"_s}},
        {u"items"_s,
         {u"list_id"_s, u"name"_s, u"quantity"_s, u"unit"_s, u"added_by"_s, u"checked_by"_s,
          u"position"_s, u"is_checked"_s, u"checked_at"_s, u"created_at"_s, u"updated_at"_s}},
    };
    return columns;
}

// Null and undefined both become null, so a column that is absent compares equal to one that is
// explicitly null.
QJsonValue normalizedValue(const QString& column, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) {
        return QJsonValue();
    }
    if (column == u"is_checked"_s) {
        // Accepts a bool or a number: 1 gives true and 0 gives false.
        return value.isBool() ? value.toBool() : value.toInteger() != 0;
    }
    if (column == u"position"_s || column == u"quantity"_s) {
        // The string "5" and the number 5 both become 5.
        return value.isString() ? QJsonValue(value.toString().toLongLong())
                                : QJsonValue(value.toInteger());
    }
    // The space between date and time becomes 'T'. A short offset such as "+00" in the last three
    // characters is widened to "+00:00", so both the backend's and the device's forms parse with
    // milliseconds.
    if (column.endsWith(u"_at"_s) && value.isString()) {
        QString text = value.toString();
        text.replace(u' ', u'T');
        // "+00" as PostgreSQL may write it: ISO 8601 wants "+00:00".
        if (text.size() > 3 &&
            (text.at(text.size() - 3) == u'+' || text.at(text.size() - 3) == u'-')) {
            text += u":00"_s;
        }
        QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (instant.isValid()) {
            // A time with no offset parses as local time and is read as UTC instead, so the result
            // does not depend on the machine's zone.
            if (instant.timeSpec() == Qt::LocalTime) {
                instant.setTimeSpec(Qt::UTC);
            }
            // Becomes milliseconds since the epoch, as a string, so "Z" and "+00:00" forms of the
            // same instant compare equal.
            return QString::number(instant.toMSecsSinceEpoch());
        }
    }
    // Unparsable timestamps and all other columns are returned unchanged.
    return value;
}

QString rowText(const QJsonObject& row) {
    return QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
}

// The differences of one party's tables from another's, at most a few lines per table.
void compareTables(const QString& who, const Tables& device, const Tables& backend,
                   QStringList& divergent, QStringList& foreign) {
    // The lists the backend lets this user see; a device row of any other list is reported as
    // foreign.
    const QMap<QString, QJsonObject> visibleLists = backend.value(u"lists"_s);
    for (const QString& table : {u"lists"_s, u"list_members"_s, u"items"_s}) {
        const QMap<QString, QJsonObject> mine = device.value(table);
        const QMap<QString, QJsonObject> theirs = backend.value(table);
        // The counter is shared by both kinds of report within one table, so at most five lines
        // per table reach either list and the rest are dropped.
        int shown = 0;
        auto report = [&](QStringList& into, const QString& text) {
            if (shown++ < 5) {
                into.append(who + u": "_s + table + u" "_s + text);
            }
        };
        for (auto it = mine.begin(); it != mine.end(); ++it) {
            // A lists row is its own list; list_members and items rows name theirs in list_id.
            const QString listId =
                table == u"lists"_s ? it.key() : it.value().value(u"list_id"_s).toString();
            const QJsonObject row = normalizedRow(table, it.value());
            if (!theirs.contains(it.key())) {
                if (!visibleLists.contains(listId)) {
                    report(foreign, it.key() + u" of a list its user may not see"_s);
                } else {
                    report(divergent, it.key() + u" only on the device: "_s + rowText(row));
                }
            } else if (row != normalizedRow(table, theirs.value(it.key()))) {
                report(divergent, it.key() + u" differs: device "_s + rowText(row) +
                                      u" backend "_s +
                                      rowText(normalizedRow(table, theirs.value(it.key()))));
            }
        }
        // Every backend row the device lacks counts as divergent, whatever its list.
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            if (!mine.contains(it.key())) {
                report(divergent, it.key() + u" missing on the device"_s);
            }
        }
    }
}

// A value that is not an array gives an empty list; entries that are not strings become empty
// strings.
QStringList stringList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& entry : value.toArray()) {
        list.append(entry.toString());
    }
    return list;
}

// Formats the record as "c", the device number, a space and the compact command JSON, for report
// lines.
QString recordText(const OperationRecord& record) {
    return u"c"_s + QString::number(record.device) + u" "_s + rowText(record.command);
}

// What the records say about each row, and the backend's rows all users together see.
class Evidence {
public:
    // Keeps references to records and devices, so both must outlive it; Judge builds it from
    // judge()'s own arguments.
    Evidence(const QList<OperationRecord>& records, const QList<DeviceState>& devices,
             const QHash<QString, Tables>& backendByUser)
        : _records(records)
        , _devices(devices) {
        // A row that several users can see is stored once; which view's copy is kept follows QHash
        // iteration order.
        for (const Tables& view : backendByUser) {
            for (auto table = view.begin(); table != view.end(); ++table) {
                for (auto row = table.value().begin(); row != table.value().end(); ++row) {
                    _all[table.key()].insert(row.key(), row.value());
                }
            }
        }
        // Maps item ids to lists from the records, including items the backend no longer has, so
        // itemDeleted can still find their list.
        for (const OperationRecord& record : records) {
            const QString op = record.command.value(u"op"_s).toString();
            const QString list = record.command.value(u"list"_s).toString();
            if (op == u"add"_s && record.effect.contains(u"id"_s)) {
                _itemList.insert(record.effect.value(u"id"_s).toString(), list);
            } else if (!list.isEmpty() && (op == u"edit"_s || op == u"tick"_s ||
                                           op == u"untick"_s || op == u"delete"_s)) {
                // Also an item whose add never returned (its device was killed meanwhile).
                _itemList.insert(record.command.value(u"id"_s).toString(), list);
            }
        }
        // Inserted last, so the list_id of a backend row replaces the list a record gave for it.
        for (auto row = _all[u"items"_s].begin(); row != _all[u"items"_s].end(); ++row) {
            _itemList.insert(row.key(), row.value().value(u"list_id"_s).toString());
        }
    }

    [[nodiscard]] const Tables& all() const { return _all; }
    [[nodiscard]] std::optional<QJsonObject> row(const QString& table, const QString& id) const {
        const auto rows = _all.value(table);
        return rows.contains(id) ? std::optional(rows.value(id)) : std::nullopt;
    }

    // Whether some operation (whatever its outcome) deleted the list.
    [[nodiscard]] bool listDeleted(const QString& listId) const {
        return any([&](const QString& op, const OperationRecord& r) {
            return op == u"delete_list"_s && r.command.value(u"list"_s).toString() == listId;
        });
    }

    // Whether some operation (whatever its outcome) deleted the item.
    [[nodiscard]] bool itemDeleted(const QString& id) const {
        // The item's list, so that deleting the whole list also counts as deleting the item.
        const QString listId = _itemList.value(id);
        return listDeleted(listId) || any([&](const QString& op, const OperationRecord& r) {
                   if (op == u"delete"_s) {
                       return r.command.value(u"id"_s).toString() == id;
                   }
                   if (op != u"clear_ticked"_s && op != u"clear_all"_s) {
                       return false;
                   }
                   // A clear that did not return may have removed any item of its list.
                   if (r.outcome != OperationRecord::Outcome::Returned) {
                       // Which rows it took is not known.
                       return r.command.value(u"list"_s).toString() == listId;
                   }
                   // A returned clear removed only the ids it reported.
                   return stringList(r.effect.value(u"ids"_s)).contains(id);
               });
    }

    // The reason the device set a change of this row aside, if it did.
    [[nodiscard]] std::optional<QString> setAside(int device, const QString& table,
                                                  const QString& id) const {
        // Looks only at the given device's rejected changes and returns the code of the first one
        // that matches table and row.
        for (const DeviceState& state : _devices) {
            if (state.device != device) {
                continue;
            }
            for (const QJsonObject& change : state.rejected) {
                if (change.value(u"table"_s).toString() == table &&
                    change.value(u"row_id"_s).toString() == id) {
                    return change.value(u"code"_s).toString();
                }
            }
        }
        return std::nullopt;
    }

    // Whether an operation other than `self` wrote `value` into the column of the row.
    [[nodiscard]] bool writtenByAnother(const OperationRecord* self, const QString& table,
                                        const QString& id, const QString& column,
                                        const QJsonValue& value) const {
        // With a null self, every record is considered.
        for (const OperationRecord& r : _records) {
            // A device uploads its changes in the order it made them: its own earlier changes
            // cannot land over a later one.
            if (&r == self ||
                (self && r.device == self->device && r.returnedAt < self->returnedAt)) {
                continue;
            }
            const auto written = valueWritten(r, table, id, column);
            if (written && normalizedValue(column, *written) == normalizedValue(column, value)) {
                return true;
            }
        }
        return false;
    }

    // The value the operation wrote into the column of the row, if it wrote one.
    static std::optional<QJsonValue> valueWritten(const OperationRecord& r, const QString& table,
                                                  const QString& id, const QString& column) {
        const QString op = r.command.value(u"op"_s).toString();
        const QJsonObject& c = r.command;
        if (table == u"items"_s) {
            // An add that did not return has no known id, so it is treated as possibly having
            // created this item.
            const bool added =
                op == u"add"_s && (r.effect.value(u"id"_s).toString() == id ||
                                   (r.outcome != OperationRecord::Outcome::Returned));
            if ((added || (op == u"edit"_s && c.value(u"id"_s).toString() == id)) &&
                (column == u"name"_s || column == u"quantity"_s || column == u"unit"_s)) {
                return c.value(column);
            }
            // A new item starts unticked.
            if (added && column == u"is_checked"_s) {
                return QJsonValue(false);
            }
            if ((op == u"tick"_s || op == u"untick"_s) && c.value(u"id"_s).toString() == id &&
                column == u"is_checked"_s) {
                return QJsonValue(op == u"tick"_s);
            }
            // The position is the index in the order list: for ["x", "y"], y gets 1.
            if (op == u"reorder"_s && column == u"position"_s) {
                const qsizetype at = stringList(c.value(u"order"_s)).indexOf(id);
                if (at >= 0) {
                    return QJsonValue(static_cast<qint64>(at));
                }
            }
        } else if (table == u"lists"_s && column == u"name"_s) {
            // For lists, only the name is traced back to operations.
            if ((op == u"create_list"_s && (r.effect.value(u"id"_s).toString() == id ||
                                            r.outcome != OperationRecord::Outcome::Returned)) ||
                (op == u"rename"_s && c.value(u"list"_s).toString() == id)) {
                return c.value(u"name"_s);
            }
        }
        return std::nullopt;
    }

private:
    [[nodiscard]] bool
    any(const std::function<bool(const QString&, const OperationRecord&)>& test) const {
        for (const OperationRecord& r : _records) {
            if (test(r.command.value(u"op"_s).toString(), r)) {
                return true;
            }
        }
        return false;
    }

    // References to judge()'s arguments, not copies.
    const QList<OperationRecord>& _records;
    const QList<DeviceState>& _devices;
    Tables _all;
    // Item id to list id, filled by the constructor.
    QHash<QString, QString> _itemList;
};

class Judge {
public:
    Judge(const QList<OperationRecord>& records, const QList<DeviceState>& devices,
          const QHash<QString, Tables>& backendByUser, Verdict& verdict)
        : _records(records)
        , _evidence(records, devices, backendByUser)
        , _verdict(verdict) {}

    // Only returned operations are judged, since the others have no known effect to look for.
    void judgeReturned() {
        for (const OperationRecord& record : _records) {
            if (record.outcome == OperationRecord::Outcome::Returned) {
                judge(record);
            }
        }
    }

    // Values on the backend that no operation wrote, and one operation's row twice.
    void judgeProvenance() {
        // idOfName is rebuilt for each table, so an item and a list with the same name are not
        // reported.
        for (const QString& table : {u"items"_s, u"lists"_s}) {
            QHash<QString, QString> idOfName;
            const auto rows = _evidence.all().value(table);
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                const QJsonValue name = it.value().value(u"name"_s);
                // A null self means any operation may have written the name.
                if (!_evidence.writtenByAnother(nullptr, table, it.key(), u"name"_s, name)) {
                    _verdict.twice.append(table + u" "_s + it.key() +
                                          u" has a name no operation wrote: "_s + name.toString());
                }
                // The map keeps the most recent id, so a third row with the same name is reported
                // against the second.
                const QString previous = idOfName.value(name.toString());
                if (!previous.isEmpty()) {
                    _verdict.twice.append(table + u" "_s + name.toString() + u" is in "_s +
                                          previous + u" and "_s + it.key());
                }
                idOfName.insert(name.toString(), it.key());
            }
        }
    }

private:
    // Declared from best to worst; columns keeps the worst fate by comparing with std::max.
    enum class Fate { Kept, Overwritten, SetAside, Lost };

    void count(const OperationRecord& record, Fate fate, const QString& why,
               const QString& reason = {}) {
        switch (fate) {
        case Fate::Kept:
            ++_verdict.kept;
            break;
        case Fate::Overwritten:
            ++_verdict.overwritten;
            break;
        case Fate::SetAside:
            // Set-aside changes are counted per rejection code.
            ++_verdict.setAside[reason];
            break;
        case Fate::Lost:
            // Only lost operations keep a text, naming the record and the reason.
            _verdict.lost.append(recordText(record) + u": "_s + why);
            break;
        }
    }

    // One column the operation wrote into a row.
    Fate column(const OperationRecord& record, const QString& table, const QString& id,
                const QString& name, const QJsonValue& mine, QString& why, QString& reason) {
        const std::optional<QJsonObject> row = _evidence.row(table, id);
        // If the device set this change aside and the backend lacks the value, it is SetAside. If
        // the backend holds the value anyway, the normal checks below still run.
        if (const auto aside = _evidence.setAside(record.device, table, id)) {
            reason = *aside;
            if (!row || normalizedValue(name, row->value(name)) != normalizedValue(name, mine)) {
                return Fate::SetAside;
            }
        }
        // A missing row counts as overwritten if some operation deleted it, and as lost otherwise.
        if (!row) {
            const bool gone =
                table == u"items"_s ? _evidence.itemDeleted(id) : _evidence.listDeleted(id);
            why = table + u" "_s + id + u" is not on the backend"_s;
            return gone ? Fate::Overwritten : Fate::Lost;
        }
        const QJsonValue theirs = row->value(name);
        if (normalizedValue(name, theirs) == normalizedValue(name, mine)) {
            return Fate::Kept;
        }
        why = name + u" is "_s + rowText({{name, theirs}});
        // If another operation wrote the backend's value, the change was overwritten; if none did,
        // it was lost.
        return _evidence.writtenByAnother(&record, table, id, name, theirs) ? Fate::Overwritten
                                                                            : Fate::Lost;
    }

    void columns(const OperationRecord& record, const QString& table, const QString& id,
                 const QStringList& names) {
        Fate worst = Fate::Kept;
        QString why;
        QString reason;
        for (const QString& name : names) {
            // A column the operation did not write is compared against null.
            const auto written = Evidence::valueWritten(record, table, id, name);
            const Fate fate =
                column(record, table, id, name, written.value_or(QJsonValue()), why, reason);
            worst = std::max(worst, fate);
            // Stopping at the first lost column keeps why describing that column.
            if (fate == Fate::Lost) {
                break;
            }
        }
        count(record, worst, why, reason);
    }

    // The row must be gone from the backend.
    void gone(const OperationRecord& record, const QString& table, const QString& id) {
        // The row is absent, so the deletion stands.
        if (!_evidence.row(table, id)) {
            count(record, Fate::Kept, {});
        } else if (const auto aside = _evidence.setAside(record.device, table, id)) {
            count(record, Fate::SetAside, {}, *aside);
        } else if (table == u"items"_s &&
                   leftList(record.user,
                            _evidence.row(table, id)->value(u"list_id"_s).toString())) {
            _verdict.droppedOnLeave.append(recordText(record) + u": "_s + id);
        } else {
            count(record, Fate::Lost, table + u" "_s + id + u" is still on the backend"_s);
        }
    }

    // Whether the user left the list by some operation (whatever its outcome) and is not a
    // member now.
    bool leftList(const QString& user, const QString& listId) const {
        if (member(listId, user)) {
            return false;
        }
        for (const OperationRecord& r : _records) {
            if (r.user == user && r.command.value(u"op"_s).toString() == u"leave"_s &&
                r.command.value(u"list"_s).toString() == listId) {
                return true;
            }
        }
        return false;
    }

    // Searches the merged list_members rows of all users.
    bool member(const QString& listId, const QString& user) const {
        const auto rows = _evidence.all().value(u"list_members"_s);
        for (const QJsonObject& row : rows) {
            if (row.value(u"list_id"_s).toString() == listId &&
                row.value(u"user_id"_s).toString() == user) {
                return true;
            }
        }
        return false;
    }

    // Whether the user joined or left the list by an operation returned after `record`, or
    // whose outcome is unknown.
    bool changedMembershipLater(const OperationRecord& record, const QString& listId) const {
        for (const OperationRecord& r : _records) {
            const QString op = r.command.value(u"op"_s).toString();
            // Skips the record itself, other users, and operations other than join and leave.
            if (&r == &record || r.user != record.user || (op != u"join"_s && op != u"leave"_s)) {
                continue;
            }
            // A join names its list in the effect, a leave in the command.
            const QString target = op == u"join"_s ? r.effect.value(u"list"_s).toString()
                                                   : r.command.value(u"list"_s).toString();
            // A join or leave whose outcome is unknown counts for any list; a known one counts
            // only for this list, and also when it returned at the same time.
            if (r.outcome == OperationRecord::Outcome::Unknown ||
                (target == listId && r.returnedAt >= record.returnedAt)) {
                return true;
            }
        }
        return false;
    }

    void judge(const OperationRecord& record) {
        const QString op = record.command.value(u"op"_s).toString();
        const QJsonObject& c = record.command;
        const QString id = c.value(u"id"_s).toString();
        const QString listId = c.value(u"list"_s).toString();
        if (op == u"add"_s) {
            // The added item's id comes from the effect, since the command does not carry one.
            columns(record, u"items"_s, record.effect.value(u"id"_s).toString(),
                    {u"name"_s, u"quantity"_s, u"unit"_s});
        } else if (op == u"edit"_s) {
            columns(record, u"items"_s, id, {u"name"_s, u"quantity"_s, u"unit"_s});
        } else if (op == u"tick"_s || op == u"untick"_s) {
            columns(record, u"items"_s, id, {u"is_checked"_s});
        } else if (op == u"reorder"_s) {
            // Each item in the order is judged, and counted, separately.
            for (const QString& item : stringList(c.value(u"order"_s))) {
                columns(record, u"items"_s, item, {u"position"_s});
            }
        } else if (op == u"delete"_s) {
            gone(record, u"items"_s, id);
        } else if (op == u"clear_ticked"_s || op == u"clear_all"_s) {
            // Only the ids the clear reported are checked.
            for (const QString& item : stringList(record.effect.value(u"ids"_s))) {
                gone(record, u"items"_s, item);
            }
        } else if (op == u"create_list"_s) {
            columns(record, u"lists"_s, record.effect.value(u"id"_s).toString(), {u"name"_s});
        } else if (op == u"rename"_s) {
            columns(record, u"lists"_s, listId, {u"name"_s});
        } else if (op == u"delete_list"_s) {
            gone(record, u"lists"_s, listId);
        } else if (op == u"join"_s) {
            const QString joined = record.effect.value(u"list"_s).toString();
            if (member(joined, record.user)) {
                count(record, Fate::Kept, {});
            } else if (changedMembershipLater(record, joined) || _evidence.listDeleted(joined)) {
                count(record, Fate::Overwritten, {});
            } else {
                count(record, Fate::Lost, u"no membership on the backend"_s);
            }
        } else if (op == u"leave"_s) {
            if (!member(listId, record.user)) {
                count(record, Fate::Kept, {});
            } else if (changedMembershipLater(record, listId)) {
                count(record, Fate::Overwritten, {});
            } else {
                count(record, Fate::Lost, u"still a member on the backend"_s);
            }
        }
    }

    const QList<OperationRecord>& _records;
    Evidence _evidence;
    Verdict& _verdict;
};

} // namespace

QStringList Verdict::problems() const {
    QStringList all;
    // Joins the failing categories in this order; kept, overwritten, setAside and droppedOnLeave
    // are not problems.
    for (const QStringList* list : {&lost, &divergent, &integrity, &foreign, &queued, &twice}) {
        all += *list;
    }
    return all;
}

// Keeps only synced columns; a column the row lacks becomes null.
QJsonObject normalizedRow(const QString& table, const QJsonObject& row) {
    QJsonObject normalized;
    for (const QString& column : syncedColumns().value(table)) {
        normalized.insert(column, normalizedValue(column, row.value(column)));
    }
    return normalized;
}

// A lighter check: differing and foreign rows go into one list, and integrity is not looked at.
QStringList disagreements(const QList<DeviceState>& devices,
                          const QHash<QString, Tables>& backendByUser) {
    QStringList problems;
    for (const DeviceState& device : devices) {
        const QString who = u"c"_s + QString::number(device.device);
        if (device.pendingUploads != 0) {
            problems.append(who + u": "_s + QString::number(device.pendingUploads) +
                            u" changes still queued for upload"_s);
        }
        // A user missing from backendByUser gets empty tables, so every device row of that user is
        // reported as foreign.
        compareTables(who, device.tables, backendByUser.value(device.user), problems, problems);
    }
    return problems;
}

Verdict judge(const QList<OperationRecord>& records, const QList<DeviceState>& devices,
              const QHash<QString, Tables>& backendByUser) {
    Verdict verdict;
    for (const DeviceState& device : devices) {
        const QString who = u"c"_s + QString::number(device.device);
        // Any integrity text other than "ok" is reported as given.
        if (device.integrity != u"ok"_s) {
            verdict.integrity.append(who + u": "_s + device.integrity);
        }
        if (device.pendingUploads != 0) {
            verdict.queued.append(who + u": "_s + QString::number(device.pendingUploads) +
                                  u" changes still queued for upload"_s);
        }
        compareTables(who, device.tables, backendByUser.value(device.user), verdict.divergent,
                      verdict.foreign);
    }
    // The per-device table checks above run first; then each operation is judged, and finally the
    // names are traced back to operations.
    Judge judge(records, devices, backendByUser, verdict);
    judge.judgeReturned();
    judge.judgeProvenance();
    return verdict;
}

} // namespace chaos
