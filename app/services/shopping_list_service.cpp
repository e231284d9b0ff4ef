#include "services/shopping_list_service.h"

#include "models/record_error.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/power_sync_repository.h"
#include "services/service_error.h"
#include "utils/log.h"
#include "utils/timestamp.h"
#include "utils/uuid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <exception>
#include <memory>

// Notes for the coroutines below, on GCC 12's coroutine bugs: a braced list inside a co_await
// expression does not compile ("array used as initializer"), and a capturing lambda created
// inside a co_await expression is destroyed twice when the awaited call throws. Statement
// parameters, request bodies and transaction functions are therefore named variables.

using namespace Qt::StringLiterals;

namespace {

const QString defaultListName = u"Groceries"_s;

std::optional<AppServices::CachedProfile>& cachedProfileEntry() {
    return AppServices::current().cachedProfile();
}

// The open local database, asked for again by every statement: when the database is closed
// between two statements of one operation, the next one fails with the holder's error.
std::shared_ptr<powersync::Database> localDb() {
    return PowerSyncRepository().db();
}

QVariant nullable(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}
QVariant nullable(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}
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
    if (answer.isObject()) {
        return QJsonArray{answer};
    }
    return {};
}

QVariantMap toMap(const QJsonValue& row) {
    return row.toObject().toVariantMap();
}

// The profile columns others may read: the backend keeps each push token to its owner, so a
// request for every column (`*`) would be refused.
const QString kProfileColumns =
    u"id, email, display_name, avatar_url, color, created_at, updated_at"_s;

qint64 positionOrZero(const ShoppingList& list) {
    return list.position().value_or(0);
}

QString boolText(bool value) {
    return value ? u"true"_s : u"false"_s;
}

} // namespace

// ---- path selection and identity ----

bool ShoppingListService::_usesPowerSync() {
    return PowerSyncRepository().isPowerSyncInitialized();
}

supabase::Client& ShoppingListService::_supabase() {
    return AppServices::current().backendClient();
}

std::optional<QString> ShoppingListService::currentUserId() {
    if (!AppServices::current().hasBackendClient()) {
        return std::nullopt;
    }
    const auto& session = AppServices::current().backendClient().currentSession();
    if (!session || session->user.id.isEmpty()) {
        return std::nullopt;
    }
    return session->user.id;
}

QString ShoppingListService::_requireUserId() {
    const auto userId = currentUserId();
    if (!userId) {
        throw ServiceError(u"Not authenticated"_s);
    }
    return *userId;
}

// ---- items ----

QCoro::Task<ShoppingItem> ShoppingListService::addItem(QString listId, QString name,
                                                       std::optional<qint64> quantity,
                                                       std::optional<QString> unit) {
    const QString userId = _requireUserId();

    // The adder's profile goes into the local profiles table so that the new item shows who
    // added it. A local write must not wait on the network for that: the fetch runs on its own
    // and the items query picks the profile up when it lands.
    if (!cachedProfile()) {
        if (_usesPowerSync()) {
            _startBackgroundProfileFetch(userId);
        } else {
            try {
                (void)co_await getCurrentUserProfile();
            } catch (const std::exception& error) {
                brelo::log(u"", u"Could not sync current user profile: "_s + errorText(error));
            }
        }
    }

    const QString itemId = Uuid::v4();
    const Timestamp now = Timestamp::now();
    qint64 position = 0;

    if (_usesPowerSync()) {
        const QVariantList listParams{listId};
        const QVariantMap row = co_await localDb()->get(
            u"SELECT MIN(position) as min_pos FROM items WHERE list_id = ? AND is_checked = 0"_s,
            listParams);
        const QVariant minPos = row.value(u"min_pos"_s);
        position = (minPos.isNull() ? 1 : minPos.toLongLong()) - 1;
        const QVariantList params{itemId, listId,   name,       nullable(quantity), nullable(unit),
                                  userId, position, now.text(), now.text()};
        co_await localDb()->execute(
            u"INSERT INTO items (id, list_id, name, quantity, unit, added_by, position, "
            "is_checked, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_s,
            params);
    } else {
        const QJsonArray top = rowsOf(co_await _supabase()
                                          .from(u"items"_s)
                                          .select(u"position"_s)
                                          .eq(u"list_id"_s, listId)
                                          .eq(u"is_checked"_s, false)
                                          .order(u"position"_s, supabase::Ascending)
                                          .limit(1)
                                          .execute());
        const QJsonValue smallest = top.isEmpty() ? QJsonValue() : top.first()[u"position"];
        position = smallest.isDouble() ? smallest.toInteger() - 1 : 0;
        const QJsonObject item{
            {u"id"_s, itemId},
            {u"list_id"_s, listId},
            {u"name"_s, name},
            {u"quantity"_s, jsonNullable(quantity)},
            {u"unit"_s, jsonNullable(unit)},
            {u"added_by"_s, userId},
            {u"position"_s, position},
            {u"is_checked"_s, false},
            {u"created_at"_s, now.text()},
            {u"updated_at"_s, now.text()},
        };
        co_await _supabase().from(u"items"_s).insert(item).execute();
    }

    ShoppingItem::Fields fields;
    fields.id = itemId;
    fields.listId = listId;
    fields.name = name;
    fields.quantity = quantity;
    fields.unit = unit;
    fields.isChecked = false;
    fields.addedBy = userId;
    fields.position = position;
    fields.createdAt = now.dateTime();
    fields.updatedAt = now.dateTime();
    co_return ShoppingItem(std::move(fields));
}

QCoro::Task<> ShoppingListService::updateItem(QString itemId, QString name,
                                              std::optional<qint64> quantity,
                                              std::optional<QString> unit) {
    const Timestamp now = Timestamp::now();
    if (_usesPowerSync()) {
        const QVariantList params{name, nullable(quantity), nullable(unit), now.text(), itemId};
        co_await localDb()->execute(
            u"UPDATE items SET name = ?, quantity = ?, unit = ?, updated_at = ? WHERE id = ?"_s,
            params);
        co_return;
    }
    const QJsonObject values{
        {u"name"_s, name},
        {u"quantity"_s, jsonNullable(quantity)},
        {u"unit"_s, jsonNullable(unit)},
        {u"updated_at"_s, now.text()},
    };
    co_await _supabase().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
}

QCoro::Task<> ShoppingListService::toggleItem(QString itemId, bool isChecked) {
    const std::optional<QString> userId = currentUserId();
    const Timestamp now = Timestamp::now();
    const bool usesPowerSync = _usesPowerSync();
    brelo::log(u"TOGGLE: ", u"itemId=%1 isChecked=%2 userId=%3 usesPowerSync=%4"_s.arg(
                                itemId, boolText(isChecked), userId.value_or(u"null"_s),
                                boolText(usesPowerSync)));

    const std::optional<QString> checkedBy = isChecked ? userId : std::nullopt;
    const std::optional<QString> checkedAt =
        isChecked ? std::optional<QString>(now.text()) : std::nullopt;

    if (usesPowerSync) {
        brelo::log(u"TOGGLE: ", u"Using PowerSync local write");
        const QVariantList params{isChecked ? 1 : 0, nullable(checkedBy), nullable(checkedAt),
                                  now.text(), itemId};
        co_await localDb()->execute(u"UPDATE items SET is_checked = ?, checked_by = ?, "
                                    "checked_at = ?, updated_at = ? WHERE id = ?"_s,
                                    params);
        brelo::log(u"TOGGLE: ", u"PowerSync local write complete");
        co_return;
    }
    brelo::log(u"TOGGLE: ", u"Using direct Supabase path (no PowerSync)");
    const QJsonObject values{
        {u"is_checked"_s, isChecked},
        {u"checked_by"_s, jsonNullable(checkedBy)},
        {u"checked_at"_s, jsonNullable(checkedAt)},
        {u"updated_at"_s, now.text()},
    };
    co_await _supabase().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
    brelo::log(u"TOGGLE: ", u"Direct Supabase update complete");
}

QCoro::Task<> ShoppingListService::deleteItem(QString itemId) {
    if (_usesPowerSync()) {
        const QVariantList params{itemId};
        co_await localDb()->execute(u"DELETE FROM items WHERE id = ?"_s, params);
        co_return;
    }
    co_await _supabase().from(u"items"_s).delete_().eq(u"id"_s, itemId).execute();
}

QCoro::Task<int> ShoppingListService::deleteCheckedItems(QString listId) {
    co_return co_await _deleteItems(std::move(listId), true);
}

QCoro::Task<int> ShoppingListService::deleteAllItems(QString listId) {
    co_return co_await _deleteItems(std::move(listId), false);
}

QCoro::Task<int> ShoppingListService::_deleteItems(QString listId, bool checkedOnly) {
    if (_usesPowerSync()) {
        // Count and delete are two statements: a concurrent change may make them differ.
        const QString filter =
            checkedOnly ? u" WHERE list_id = ? AND is_checked = 1"_s : u" WHERE list_id = ?"_s;
        const QVariantList params{listId};
        const QVariantMap row =
            co_await localDb()->get(u"SELECT COUNT(*) as cnt FROM items"_s + filter, params);
        const int count = row.value(u"cnt"_s).toInt();
        co_await localDb()->execute(u"DELETE FROM items"_s + filter, params);
        co_return count;
    }

    auto found = _supabase().from(u"items"_s).select(u"id"_s).eq(u"list_id"_s, listId);
    if (checkedOnly) {
        found.eq(u"is_checked"_s, true);
    }
    const int count = int(rowsOf(co_await found.execute()).size());
    if (count > 0) {
        auto removal = _supabase().from(u"items"_s).delete_().eq(u"list_id"_s, listId);
        if (checkedOnly) {
            removal.eq(u"is_checked"_s, true);
        }
        co_await removal.execute();
    }
    co_return count;
}

QCoro::Task<> ShoppingListService::updateItemPositions(ItemPositions positions) {
    if (positions.isEmpty()) {
        co_return;
    }
    const Timestamp now = Timestamp::now();
    if (_usesPowerSync()) {
        // All rows or none: one write transaction.
        auto writeAll = [positions, stamp = now.text()](powersync::Transaction& tx) {
            for (const auto& [itemId, position] : positions) {
                const QVariantList params{position, stamp, itemId};
                tx.execute(u"UPDATE items SET position = ?, updated_at = ? WHERE id = ?"_s, params);
            }
        };
        co_await localDb()->writeTransaction(std::move(writeAll));
        co_return;
    }
    // One request per entry, in order; a failure stops here and earlier updates stay.
    for (const auto& [itemId, position] : positions) {
        const QJsonObject values{
            {u"position"_s, position},
            {u"updated_at"_s, now.text()},
        };
        co_await _supabase().from(u"items"_s).update(values).eq(u"id"_s, itemId).execute();
    }
}

// ---- lists ----

QCoro::Task<QList<ShoppingList>> ShoppingListService::getUserLists() {
    const QString userId = _requireUserId();
    if (!_usesPowerSync()) {
        co_return co_await _getUserListsWeb(userId);
    }
    const QVariantList params{userId, userId};
    const QList<QVariantMap> rows = co_await localDb()->getAll(
        u"SELECT DISTINCT l.* FROM lists l LEFT JOIN list_members lm ON lm.list_id = l.id "
        "WHERE l.owner_id = ? OR lm.user_id = ? ORDER BY l.position ASC, l.created_at ASC"_s,
        params);
    QList<ShoppingList> lists;
    lists.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        lists.append(ShoppingList::fromJson(row));
    }
    co_return lists;
}

QCoro::Task<QList<ShoppingList>> ShoppingListService::_getUserListsWeb(QString userId) {
    const QJsonArray owned =
        rowsOf(co_await _supabase()
                   .from(u"lists"_s)
                   .select(u"*"_s)
                   .eq(u"owner_id"_s, userId)
                   .order(u"position"_s, supabase::Descending, supabase::NullsLast)
                   .execute());
    const QJsonArray memberships = rowsOf(co_await _supabase()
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
        if (!embedded.isObject()) {
            continue;
        }
        ShoppingList list = ShoppingList::fromJson(toMap(embedded));
        if (!seen.contains(list.id())) {
            seen.insert(list.id());
            lists.append(std::move(list));
        }
    }
    std::stable_sort(lists.begin(), lists.end(), [](const ShoppingList& a, const ShoppingList& b) {
        if (positionOrZero(a) != positionOrZero(b)) {
            return positionOrZero(a) < positionOrZero(b);
        }
        return a.createdAt() < b.createdAt();
    });
    co_return lists;
}

QCoro::Task<std::optional<ShoppingList>> ShoppingListService::getOrCreateDefaultList() {
    const QString userId = _requireUserId();
    if (!_usesPowerSync()) {
        co_return co_await _getOrCreateDefaultListWeb(userId);
    }
    co_return co_await _getOrCreateDefaultListLocal(userId);
}

QCoro::Task<std::optional<ShoppingList>>
ShoppingListService::_getOrCreateDefaultListLocal(QString userId) {
    // Decided once, up front: a sync that completes during the call does not change it.
    const bool hasSynced = localDb()->currentStatus().hasSynced;
    const QString ownedListSql = u"SELECT * FROM lists WHERE owner_id = ? LIMIT 1"_s;
    const QVariantList userParams{userId};

    if (const auto owned = co_await localDb()->getOptional(ownedListSql, userParams)) {
        co_return ShoppingList::fromJson(*owned);
    }

    if (!hasSynced) {
        // The user's own lists may still be on their way: create nothing yet.
        const auto joined = co_await localDb()->getOptional(
            u"SELECT l.* FROM lists l INNER JOIN list_members lm ON lm.list_id = l.id "
            "WHERE lm.user_id = ? LIMIT 1"_s,
            userParams);
        if (joined) {
            co_return ShoppingList::fromJson(*joined);
        }
        co_return std::nullopt;
    }

    const QString listId = Uuid::v4();
    const Timestamp now = Timestamp::now();
    const QVariantList params{listId, defaultListName, userId, now.text(), now.text()};
    co_await localDb()->execute(u"INSERT OR IGNORE INTO lists (id, name, owner_id, position, "
                                "created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?)"_s,
                                params);
    if (const auto owned = co_await localDb()->getOptional(ownedListSql, userParams)) {
        co_return ShoppingList::fromJson(*owned);
    }
    ShoppingList::Fields fields;
    fields.id = listId;
    fields.name = defaultListName;
    fields.ownerId = userId;
    fields.createdAt = now.dateTime();
    co_return ShoppingList(std::move(fields));
}

QCoro::Task<std::optional<ShoppingList>>
ShoppingListService::_getOrCreateDefaultListWeb(QString userId) {
    const QJsonArray owned =
        rowsOf(co_await _supabase()
                   .from(u"lists"_s)
                   .select(u"*"_s)
                   .eq(u"owner_id"_s, userId)
                   .order(u"position"_s, supabase::Descending, supabase::NullsLast)
                   .limit(1)
                   .execute());
    if (!owned.isEmpty()) {
        co_return ShoppingList::fromJson(toMap(owned.first()));
    }

    const QJsonArray memberships = rowsOf(co_await _supabase()
                                              .from(u"list_members"_s)
                                              .select(u"lists(*)"_s)
                                              .eq(u"user_id"_s, userId)
                                              .limit(1)
                                              .execute());
    if (!memberships.isEmpty() && memberships.first()[u"lists"].isObject()) {
        co_return ShoppingList::fromJson(toMap(memberships.first()[u"lists"]));
    }

    const QString listId = Uuid::v4();
    const Timestamp now = Timestamp::now();
    const QJsonObject list{
        {u"id"_s, listId},  {u"name"_s, defaultListName},  {u"owner_id"_s, userId},
        {u"position"_s, 0}, {u"created_at"_s, now.text()}, {u"updated_at"_s, now.text()},
    };
    co_await _supabase().from(u"lists"_s).insert(list).execute();
    ShoppingList::Fields fields;
    fields.id = listId;
    fields.name = defaultListName;
    fields.ownerId = userId;
    fields.createdAt = now.dateTime();
    co_return ShoppingList(std::move(fields));
}

QCoro::Task<ShoppingList> ShoppingListService::createList(QString name) {
    const QString userId = _requireUserId();
    const QString listId = Uuid::v4();
    const Timestamp now = Timestamp::now();
    qint64 position = 0;

    if (_usesPowerSync()) {
        // Only owned lists count: joined lists keep their owners' positions.
        const QVariantList userParams{userId};
        const QVariantMap row = co_await localDb()->get(
            u"SELECT MAX(position) as max_pos FROM lists WHERE owner_id = ?"_s, userParams);
        const QVariant maxPos = row.value(u"max_pos"_s);
        position = (maxPos.isNull() ? -1 : maxPos.toLongLong()) + 1;
        const QVariantList params{listId, name, userId, position, now.text(), now.text()};
        co_await localDb()->execute(u"INSERT INTO lists (id, name, owner_id, position, "
                                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"_s,
                                    params);
    } else {
        position = (co_await getUserLists()).size();
        const QJsonObject list{
            {u"id"_s, listId},
            {u"name"_s, name},
            {u"owner_id"_s, userId},
            {u"position"_s, position},
            {u"created_at"_s, now.text()},
            {u"updated_at"_s, now.text()},
        };
        co_await _supabase().from(u"lists"_s).insert(list).execute();
    }

    ShoppingList::Fields fields;
    fields.id = listId;
    fields.name = name;
    fields.ownerId = userId;
    fields.position = position;
    fields.createdAt = now.dateTime();
    co_return ShoppingList(std::move(fields));
}

QCoro::Task<> ShoppingListService::renameList(QString listId, QString name) {
    const Timestamp now = Timestamp::now();
    if (_usesPowerSync()) {
        const QVariantList params{name, now.text(), listId};
        co_await localDb()->execute(u"UPDATE lists SET name = ?, updated_at = ? WHERE id = ?"_s,
                                    params);
        co_return;
    }
    const QJsonObject values{{u"name"_s, name}, {u"updated_at"_s, now.text()}};
    co_await _supabase().from(u"lists"_s).update(values).eq(u"id"_s, listId).execute();
}

QCoro::Task<> ShoppingListService::updateListPosition(QString listId, qint64 position) {
    const Timestamp now = Timestamp::now();
    if (_usesPowerSync()) {
        const QVariantList params{position, now.text(), listId};
        co_await localDb()->execute(u"UPDATE lists SET position = ?, updated_at = ? WHERE id = ?"_s,
                                    params);
        co_return;
    }
    const QJsonObject values{{u"position"_s, position}, {u"updated_at"_s, now.text()}};
    co_await _supabase().from(u"lists"_s).update(values).eq(u"id"_s, listId).execute();
}

QCoro::Task<> ShoppingListService::deleteList(QString listId) {
    if (_usesPowerSync()) {
        // The list with its items and memberships, or nothing.
        auto deleteAll = [listId](powersync::Transaction& tx) {
            const QVariantList params{listId};
            tx.execute(u"DELETE FROM items WHERE list_id = ?"_s, params);
            tx.execute(u"DELETE FROM list_members WHERE list_id = ?"_s, params);
            tx.execute(u"DELETE FROM lists WHERE id = ?"_s, params);
        };
        co_await localDb()->writeTransaction(std::move(deleteAll));
        co_return;
    }
    // Each request waits for the one before; a failure stops the sequence.
    co_await _supabase().from(u"items"_s).delete_().eq(u"list_id"_s, listId).execute();
    co_await _supabase().from(u"list_members"_s).delete_().eq(u"list_id"_s, listId).execute();
    co_await _supabase().from(u"lists"_s).delete_().eq(u"id"_s, listId).execute();
}

QCoro::Task<> ShoppingListService::leaveList(QString listId) {
    const QString userId = _requireUserId();
    // Memberships are decided by the backend; the local rows go with the next download.
    co_await _supabase()
        .from(u"list_members"_s)
        .delete_()
        .eq(u"list_id"_s, listId)
        .eq(u"user_id"_s, userId)
        .execute();
}

// ---- sharing, members and profiles ----

std::optional<UserProfile> ShoppingListService::cachedProfile() {
    const auto userId = currentUserId();
    const auto& entry = cachedProfileEntry();
    if (!entry || !userId || entry->userId != *userId) {
        return std::nullopt;
    }
    return entry->profile;
}

void ShoppingListService::clearCachedProfile() {
    cachedProfileEntry().reset();
}

QCoro::Task<std::optional<UserProfile>> ShoppingListService::getCurrentUserProfile() {
    const auto userId = currentUserId();
    if (!userId) {
        co_return std::nullopt;
    }
    if (auto cached = cachedProfile()) {
        co_return cached;
    }
    co_return co_await _fetchProfile(*userId);
}

QCoro::Task<std::optional<UserProfile>> ShoppingListService::_fetchProfile(QString userId) {
    try {
        const QJsonValue row = co_await _supabase()
                                   .from(u"profiles"_s)
                                   .select(kProfileColumns)
                                   .eq(u"id"_s, userId)
                                   .single()
                                   .execute();
        UserProfile profile = UserProfile::fromJson(toMap(row));
        if (currentUserId() != userId) {
            // Another user signed in (or nobody is) while this fetch ran: the profile is
            // neither theirs to cache nor to store in their local database.
            co_return std::nullopt;
        }
        cachedProfileEntry() = AppServices::CachedProfile{userId, profile};
        co_await _syncProfileToLocal(profile);
        co_return profile;
    } catch (const std::exception& error) {
        brelo::log(u"", u"Failed to fetch profile: "_s + errorText(error));
    }
    co_return cachedProfile();
}

void ShoppingListService::_startBackgroundProfileFetch(QString userId) {
    QSet<QString>& running = AppServices::current().profileFetchesRunning();
    if (running.contains(userId)) {
        return;
    }
    running.insert(userId);
    // Not awaited: the task runs on by itself and frees itself when it ends.
    [[maybe_unused]] QCoro::Task<> task = _backgroundProfileFetch(std::move(userId));
}

QCoro::Task<> ShoppingListService::_backgroundProfileFetch(QString userId) {
    try {
        (void)co_await getCurrentUserProfile();
    } catch (const std::exception& error) {
        brelo::log(u"", u"Could not sync current user profile: "_s + errorText(error));
    }
    AppServices::current().profileFetchesRunning().remove(userId);
}

QCoro::Task<QString> ShoppingListService::getInviteCode(QString listId) {
    (void)_requireUserId();
    const QJsonValue row = co_await _supabase()
                               .from(u"lists"_s)
                               .select(u"invite_code"_s)
                               .eq(u"id"_s, listId)
                               .single()
                               .execute();
    const QJsonValue code = row[u"invite_code"];
    if (!code.isString()) {
        throw ServiceError(u"This list does not have an invite code yet"_s);
    }
    co_return code.toString();
}

QCoro::Task<ShoppingList> ShoppingListService::joinByInviteCode(QString code) {
    const QString userId = _requireUserId();

    // The backend's join function compares the whole code ignoring case, with no pattern
    // characters, and adds the caller as a member itself: memberships cannot be made any other
    // way. It answers the list with `joined` false for its owner and for an existing member.
    const QJsonObject args{{u"code"_s, code.trimmed()}};
    const QJsonArray found =
        rowsOf(co_await _supabase().rpc(u"join_list_by_invite_code"_s, args).execute());
    if (found.isEmpty()) {
        throw ServiceError(u"Invalid invite code"_s);
    }
    const QJsonObject row = found.first().toObject();
    const ShoppingList list = ShoppingList::fromJson(toMap(row));
    if (list.ownerId() == userId) {
        throw ServiceError(u"You already own this list"_s);
    }
    if (!row[u"joined"].toBool()) {
        throw ServiceError(u"You are already a member of this list"_s);
    }
    co_return list;
}

QCoro::Task<QList<UserProfile>> ShoppingListService::getListMembers(QString listId) {
    const QJsonArray rows = rowsOf(co_await _supabase()
                                       .from(u"list_members"_s)
                                       .select(u"user_id, profiles(%1)"_s.arg(kProfileColumns))
                                       .eq(u"list_id"_s, listId)
                                       .execute());
    QList<UserProfile> members;
    members.reserve(rows.size());
    for (const QJsonValue& row : rows) {
        const QJsonValue embedded = row[u"profiles"];
        if (!embedded.isObject()) {
            throw RecordError(u"List member %1 has no profile"_s.arg(row[u"user_id"].toString()));
        }
        members.append(UserProfile::fromJson(toMap(embedded)));
    }
    for (const UserProfile& member : std::as_const(members)) {
        co_await _syncProfileToLocal(member);
    }
    co_return members;
}

QCoro::Task<> ShoppingListService::syncListProfiles(QString listId) {
    try {
        const QJsonValue list = co_await _supabase()
                                    .from(u"lists"_s)
                                    .select(u"owner_id"_s)
                                    .eq(u"id"_s, listId)
                                    .single()
                                    .execute();
        QStringList userIds;
        const auto add = [&userIds](const QJsonValue& value) {
            if (value.isString() && !userIds.contains(value.toString())) {
                userIds.append(value.toString());
            }
        };
        add(list[u"owner_id"]);

        const QJsonArray members = rowsOf(co_await _supabase()
                                              .from(u"list_members"_s)
                                              .select(u"user_id"_s)
                                              .eq(u"list_id"_s, listId)
                                              .execute());
        for (const QJsonValue& member : members) {
            add(member[u"user_id"]);
        }

        const QJsonArray items = rowsOf(co_await _supabase()
                                            .from(u"items"_s)
                                            .select(u"added_by, checked_by"_s)
                                            .eq(u"list_id"_s, listId)
                                            .execute());
        for (const QJsonValue& item : items) {
            add(item[u"added_by"]);
            add(item[u"checked_by"]);
        }

        QList<supabase::FilterValue> ids;
        for (const QString& id : std::as_const(userIds)) {
            ids.append(id);
        }
        const QJsonArray profiles = rowsOf(co_await _supabase()
                                               .from(u"profiles"_s)
                                               .select(kProfileColumns)
                                               .in_(u"id"_s, ids)
                                               .execute());
        for (const QJsonValue& row : profiles) {
            co_await _syncProfileToLocal(UserProfile::fromJson(toMap(row)));
        }
    } catch (const std::exception& error) {
        brelo::log(u"", u"Failed to sync list profiles: "_s + errorText(error));
    }
}

QCoro::Task<> ShoppingListService::_syncProfileToLocal(UserProfile profile) {
    if (!_usesPowerSync()) {
        co_return;
    }
    const QVariantList params{profile.id(),
                              nullable(profile.email()),
                              nullable(profile.displayName()),
                              nullable(profile.avatarUrl()),
                              profile.color(),
                              Timestamp::toText(profile.createdAt())};
    co_await localDb()->execute(u"INSERT OR REPLACE INTO profiles (id, email, display_name, "
                                "avatar_url, color, created_at) VALUES (?, ?, ?, ?, ?, ?)"_s,
                                params);
}
