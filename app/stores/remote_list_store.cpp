/*
 * Implements the list store against the backend's REST tables: each operation builds a query on
 * the client, awaits its JSON answer and turns the rows into models, with nothing kept locally.
 * Positions are worked out on the client before inserts: a new item goes just above the smallest
 * unchecked position, and a new list goes after every list the user sees. Operations with several
 * steps (deleting a list, reordering items, gathering the profiles involved in a list) send one
 * awaited request after another, so a failure leaves the earlier steps applied. Each request goes
 * through _client(), which throws while the client pointer is null.
 */
#include "stores/remote_list_store.h"

#include "models/record_error.h"
#include "platform/supabase/client.h"
#include "stores/web_items_source.h"
#include "utils/uuid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <stdexcept>

// Notes for the coroutines below, on GCC 12's coroutine bugs: a braced list inside a co_await
// expression does not compile ("array used as initializer"), and a capturing lambda created
// inside a co_await expression is destroyed twice when the awaited call throws. Request bodies
// are therefore named variables.

using namespace Qt::StringLiterals;

namespace {

// An absent value becomes JSON null, so the column is written as null instead of being left out of
// the object. An update therefore clears a quantity or unit the caller did not give.
QJsonValue jsonNullable(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
QJsonValue jsonNullable(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The rows of a REST answer: an array of objects, one object, or nothing.
QJsonArray rowsOf(const QJsonValue& answer) {
    if (answer.isArray()) {
        return answer.toArray();
    }
    // A single object, as a single() request returns, becomes a one-element array, so callers can
    // loop over any answer the same way.
    if (answer.isObject()) {
        return QJsonArray{answer};
    }
    // Null or any scalar answer gives an empty array, which callers read as no rows.
    return {};
}

// A row that is not an object gives an empty map, because toObject returns an empty object for any
// other JSON value.
QVariantMap toMap(const QJsonValue& row) {
    return row.toObject().toVariantMap();
}

// The profile columns others may read: the backend keeps each push token to its owner, so a
// request for every column (`*`) would be refused.
const QString kProfileColumns =
    u"id, email, display_name, avatar_url, color, created_at, updated_at"_s;

// A list without a position sorts as if it were at 0. For example, an unset position ties with a
// list at position 0, and creation time then decides the order.
qint64 positionOrZero(const ShoppingList& list) {
    return list.position().value_or(0);
}

} // namespace

RemoteListStore::RemoteListStore(supabase::Client* client, QObject* parent)
    : ListStore(parent)
    , _supabase(client) {}

supabase::Client& RemoteListStore::_client() const {
    // The check runs before every request, so a client that is gone surfaces as a logic_error from
    // the awaiting coroutine instead of a null dereference.
    if (!_supabase) {
        throw std::logic_error("The backend client has not been initialised");
    }
    return *_supabase;
}

// ---- items ----

QCoro::Task<qint64> RemoteListStore::addItem(NewItem item) {
    // Reads only the smallest position among the list's unchecked items. Checked items are
    // ignored, so their positions do not affect where a new item lands.
    const QJsonArray top = rowsOf(co_await _client()
                                      .from(u"items"_s)
                                      .select(u"position"_s)
                                      .eq(u"list_id"_s, item.listId)
                                      .eq(u"is_checked"_s, false)
                                      .order(u"position"_s, supabase::Ascending)
                                      .limit(1)
                                      .execute());
    const QJsonValue smallest = top.isEmpty() ? QJsonValue() : top.first()[u"position"];
    // The new item goes one below that smallest position: unchecked positions 3, 5 and 9 give 2. A
    // list with no unchecked items, or a first row whose position is null, gives 0.
    const qint64 position = smallest.isDouble() ? smallest.toInteger() - 1 : 0;
    const QJsonObject row{
        {u"id"_s, item.id},
        {u"list_id"_s, item.listId},
        {u"name"_s, item.name},
        {u"quantity"_s, jsonNullable(item.quantity)},
        {u"unit"_s, jsonNullable(item.unit)},
        {u"added_by"_s, item.addedBy},
        {u"position"_s, position},
        {u"is_checked"_s, false},
        {u"created_at"_s, item.now.text()},
        {u"updated_at"_s, item.now.text()},
    };
    co_await _client().from(u"items"_s).insert(row).execute();
    // The position is returned only after the insert has succeeded, so the caller can place the
    // item without reading it back.
    co_return position;
}

QCoro::Task<> RemoteListStore::updateItem(QString itemId, QString name,
                                          std::optional<qint64> quantity,
                                          std::optional<QString> unit, Timestamp now) {
    const QJsonObject values{
        {u"name"_s, name},
        {u"quantity"_s, jsonNullable(quantity)},
        {u"unit"_s, jsonNullable(unit)},
        {u"updated_at"_s, now.text()},
    };
    co_await _client().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
}

QCoro::Task<> RemoteListStore::setItemChecked(QString itemId, bool checked,
                                              std::optional<QString> checkedBy, Timestamp now) {
    // Unchecking writes checked_at as null. checked_by is written exactly as given, so a caller
    // that wants it cleared passes nullopt.
    const std::optional<QString> checkedAt =
        checked ? std::optional<QString>(now.text()) : std::nullopt;
    const QJsonObject values{
        {u"is_checked"_s, checked},
        {u"checked_by"_s, jsonNullable(checkedBy)},
        {u"checked_at"_s, jsonNullable(checkedAt)},
        {u"updated_at"_s, now.text()},
    };
    co_await _client().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
}

QCoro::Task<> RemoteListStore::deleteItem(QString itemId) {
    co_await _client().from(u"items"_s).delete_().eq(u"id"_s, itemId).execute();
}

QCoro::Task<int> RemoteListStore::deleteItems(QString listId, bool checkedOnly) {
    // The matching ids are fetched only to count them. The delete request is skipped when the
    // count is zero, and the same optional checked filter is applied to both requests.
    auto found = _client().from(u"items"_s).select(u"id"_s).eq(u"list_id"_s, listId);
    if (checkedOnly) {
        found.eq(u"is_checked"_s, true);
    }
    const int count = int(rowsOf(co_await found.execute()).size());
    if (count > 0) {
        auto removal = _client().from(u"items"_s).delete_().eq(u"list_id"_s, listId);
        if (checkedOnly) {
            removal.eq(u"is_checked"_s, true);
        }
        co_await removal.execute();
    }
    co_return count;
}

QCoro::Task<> RemoteListStore::updateItemPositions(ItemPositions positions, Timestamp now) {
    // One request per entry, in order; a failure stops here and earlier updates stay.
    for (const auto& [itemId, position] : positions) {
        const QJsonObject values{
            {u"position"_s, position},
            {u"updated_at"_s, now.text()},
        };
        co_await _client().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
    }
}

// ---- lists ----

QCoro::Task<QList<ShoppingList>> RemoteListStore::userLists(QString userId) {
    const QJsonArray owned =
        rowsOf(co_await _client()
                   .from(u"lists"_s)
                   .select(u"*"_s)
                   .eq(u"owner_id"_s, userId)
                   .order(u"position"_s, supabase::Descending, supabase::NullsLast)
                   .execute());
    // Joined lists arrive embedded under the key lists, one per membership row, through the select
    // lists(*).
    const QJsonArray memberships = rowsOf(co_await _client()
                                              .from(u"list_members"_s)
                                              .select(u"lists(*)"_s)
                                              .eq(u"user_id"_s, userId)
                                              .execute());

    // A list both owned and joined is listed once, as the owned copy.
    QList<ShoppingList> lists;
    QSet<QString> seen;
    for (const QJsonValue& row : owned) {
        lists.append(ShoppingList::fromJson(toMap(row)));
        seen.insert(lists.last().id());
    }
    for (const QJsonValue& membership : memberships) {
        const QJsonValue embedded = membership[u"lists"];
        // A membership row without an embedded list object is skipped.
        if (!embedded.isObject()) {
            continue;
        }
        ShoppingList list = ShoppingList::fromJson(toMap(embedded));
        if (!seen.contains(list.id())) {
            seen.insert(list.id());
            lists.append(std::move(list));
        }
    }
    // Sorts by ascending position, then by creation time. The sort is stable, so on equal keys
    // owned lists stay ahead of joined ones. For example, positions 2, null and 1 come out as null
    // (read as 0), then 1, then 2.
    std::stable_sort(lists.begin(), lists.end(), [](const ShoppingList& a, const ShoppingList& b) {
        if (positionOrZero(a) != positionOrZero(b)) {
            return positionOrZero(a) < positionOrZero(b);
        }
        return a.createdAt() < b.createdAt();
    });
    co_return lists;
}

QCoro::Task<std::optional<ShoppingList>> RemoteListStore::getOrCreateDefaultList(QString userId) {
    // The owned list with the highest position is preferred, so an existing list is always
    // returned before any new one is created.
    const QJsonArray owned =
        rowsOf(co_await _client()
                   .from(u"lists"_s)
                   .select(u"*"_s)
                   .eq(u"owner_id"_s, userId)
                   .order(u"position"_s, supabase::Descending, supabase::NullsLast)
                   .limit(1)
                   .execute());
    if (!owned.isEmpty()) {
        co_return ShoppingList::fromJson(toMap(owned.first()));
    }

    const QJsonArray memberships = rowsOf(co_await _client()
                                              .from(u"list_members"_s)
                                              .select(u"lists(*)"_s)
                                              .eq(u"user_id"_s, userId)
                                              .limit(1)
                                              .execute());
    // Otherwise one joined list is used; the request gives no order, so which one is not fixed.
    if (!memberships.isEmpty() && memberships.first()[u"lists"].isObject()) {
        co_return ShoppingList::fromJson(toMap(memberships.first()[u"lists"]));
    }

    // A new list is inserted only when the user neither owns nor has joined any list. It gets
    // position 0 and defaultListName.
    const QString listId = Uuid::v4();
    const Timestamp now = Timestamp::now();
    const QJsonObject list{
        {u"id"_s, listId},  {u"name"_s, defaultListName},  {u"owner_id"_s, userId},
        {u"position"_s, 0}, {u"created_at"_s, now.text()}, {u"updated_at"_s, now.text()},
    };
    co_await _client().from(u"lists"_s).insert(list).execute();
    // The returned model is built locally by newDefaultList; it is not read back from the backend.
    co_return newDefaultList(listId, userId, now);
}

QCoro::Task<qint64> RemoteListStore::createList(NewList list) {
    // After every list the user sees, joined ones included.
    const qint64 position = (co_await userLists(list.ownerId)).size();
    const QJsonObject row{
        {u"id"_s, list.id},
        {u"name"_s, list.name},
        {u"owner_id"_s, list.ownerId},
        {u"position"_s, position},
        {u"created_at"_s, list.now.text()},
        {u"updated_at"_s, list.now.text()},
    };
    co_await _client().from(u"lists"_s).insert(row).execute();
    co_return position;
}

QCoro::Task<> RemoteListStore::renameList(QString listId, QString name, Timestamp now) {
    const QJsonObject values{{u"name"_s, name}, {u"updated_at"_s, now.text()}};
    co_await _client().from(u"lists"_s).update(values).eq(u"id"_s, listId).execute();
}

QCoro::Task<> RemoteListStore::updateListPosition(QString listId, qint64 position, Timestamp now) {
    const QJsonObject values{{u"position"_s, position}, {u"updated_at"_s, now.text()}};
    co_await _client().from(u"lists"_s).update(values).eq(u"id"_s, listId).execute();
}

QCoro::Task<> RemoteListStore::deleteList(QString listId) {
    // Each request waits for the one before; a failure stops the sequence.
    co_await _client().from(u"items"_s).delete_().eq(u"list_id"_s, listId).execute();
    co_await _client().from(u"list_members"_s).delete_().eq(u"list_id"_s, listId).execute();
    co_await _client().from(u"lists"_s).delete_().eq(u"id"_s, listId).execute();
}

// ---- memberships, invite codes and profiles ----

QCoro::Task<> RemoteListStore::leaveList(QString listId, QString userId) {
    // Removes only the given user's membership row; the list and its items stay.
    co_await _client()
        .from(u"list_members"_s)
        .delete_()
        .eq(u"list_id"_s, listId)
        .eq(u"user_id"_s, userId)
        .execute();
}

QCoro::Task<std::optional<QString>> RemoteListStore::inviteCode(QString listId) {
    // single() makes the answer one object. A missing or null invite_code gives nullopt.
    const QJsonValue row = co_await _client()
                               .from(u"lists"_s)
                               .select(u"invite_code"_s)
                               .eq(u"id"_s, listId)
                               .single()
                               .execute();
    const QJsonValue code = row[u"invite_code"];
    if (!code.isString()) {
        co_return std::nullopt;
    }
    co_return code.toString();
}

QCoro::Task<std::optional<JoinedList>> RemoteListStore::joinByInviteCode(QString code) {
    // The backend's join function compares the whole code ignoring case, with no pattern
    // characters, adds the caller as a member, and reveals only the list whose code was typed:
    // other users' lists stay unreadable until joined.
    const QJsonObject args{{u"code"_s, code}};
    const QJsonArray found =
        rowsOf(co_await _client().rpc(u"join_list_by_invite_code"_s, args).execute());
    // No match gives an empty answer and therefore nullopt. Otherwise the first row carries the
    // list's columns plus a joined flag.
    if (found.isEmpty()) {
        co_return std::nullopt;
    }
    const QJsonObject row = found.first().toObject();
    // A missing joined key reads as false.
    co_return JoinedList{ShoppingList::fromJson(toMap(row)), row[u"joined"].toBool()};
}

QCoro::Task<QList<UserProfile>> RemoteListStore::listMembers(QString listId) {
    // Each membership row embeds the member's profile, limited to kProfileColumns.
    const QJsonArray rows = rowsOf(co_await _client()
                                       .from(u"list_members"_s)
                                       .select(u"user_id, profiles(%1)"_s.arg(kProfileColumns))
                                       .eq(u"list_id"_s, listId)
                                       .execute());
    QList<UserProfile> members;
    members.reserve(rows.size());
    for (const QJsonValue& row : rows) {
        const QJsonValue embedded = row[u"profiles"];
        // One member without an embedded profile object makes the whole call fail with
        // RecordError, so no partial member list is returned.
        if (!embedded.isObject()) {
            throw RecordError(u"List member %1 has no profile"_s.arg(row[u"user_id"].toString()));
        }
        members.append(UserProfile::fromJson(toMap(embedded)));
    }
    co_return members;
}

QCoro::Task<UserProfile> RemoteListStore::profile(QString userId) {
    const QJsonValue row = co_await _client()
                               .from(u"profiles"_s)
                               .select(kProfileColumns)
                               .eq(u"id"_s, userId)
                               .single()
                               .execute();
    co_return UserProfile::fromJson(toMap(row));
}

QCoro::Task<QList<QVariantMap>> RemoteListStore::profilesInvolvedIn(QString listId) {
    // Gathers everyone tied to the list (its owner, its members, and whoever added or checked an
    // item) and then loads all their profiles in one request.
    const QJsonValue list = co_await _client()
                                .from(u"lists"_s)
                                .select(u"owner_id"_s)
                                .eq(u"id"_s, listId)
                                .single()
                                .execute();
    QStringList userIds;
    if (list[u"owner_id"].isString()) {
        userIds.append(list[u"owner_id"].toString());
    }
    userIds += co_await _userIdsIn(u"list_members"_s, u"user_id"_s, listId);
    userIds += co_await _userIdsIn(u"items"_s, u"added_by, checked_by"_s, listId);
    // Duplicates are dropped before the in_ filter. For example, an owner who also added items is
    // requested only once.
    userIds.removeDuplicates();

    QList<supabase::FilterValue> ids;
    for (const QString& id : std::as_const(userIds)) {
        ids.append(id);
    }
    const QJsonArray profiles = rowsOf(
        co_await _client().from(u"profiles"_s).select(kProfileColumns).in_(u"id"_s, ids).execute());
    QList<QVariantMap> rows;
    rows.reserve(profiles.size());
    for (const QJsonValue& row : profiles) {
        rows.append(toMap(row));
    }
    co_return rows;
}

QCoro::Task<QStringList> RemoteListStore::_userIdsIn(QString table, QString columns,
                                                     QString listId) {
    const QJsonArray rows =
        rowsOf(co_await _client().from(table).select(columns).eq(u"list_id"_s, listId).execute());
    // The select string is split back into column names, so "added_by, checked_by" gives two keys
    // to read from each row.
    const QStringList names = columns.split(u", "_s);
    QStringList userIds;
    for (const QJsonValue& row : rows) {
        for (const QString& name : names) {
            // Null or missing ids, such as checked_by on an unchecked item, are skipped. Ids may
            // still repeat across rows.
            if (row[name].isString()) {
                userIds.append(row[name].toString());
            }
        }
    }
    co_return userIds;
}

QCoro::Task<> RemoteListStore::saveProfile(UserProfile) {
    co_return;
}

// ---- live data ----

std::unique_ptr<ItemsSource> RemoteListStore::watchItems(const QString& listId) {
    // Without a client this returns null; it does not throw as _client() would.
    if (!_supabase) {
        return nullptr;
    }
    return std::make_unique<WebItemsSource>(*_supabase, listId);
}
