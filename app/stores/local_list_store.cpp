#include "stores/local_list_store.h"

#include "platform/sync/database.h"
#include "services/power_sync_repository.h"
#include "stores/local_items_source.h"
#include "utils/log.h"
#include "utils/uuid.h"

#include <QDeadlineTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <qcorosignal.h>

// Notes for the coroutines below, on GCC 12's coroutine bugs: a braced list inside a co_await
// expression does not compile ("array used as initializer"), and a capturing lambda created
// inside a co_await expression is destroyed twice when the awaited call throws. Statement
// parameters and transaction functions are therefore named variables.

using namespace Qt::StringLiterals;

namespace {

QVariant nullable(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}
QVariant nullable(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

// How long leaving a list waits for the user's queued changes to reach the backend.
constexpr std::chrono::milliseconds kLeaveUploadWait{10'000};

// Waits until the upload queue is empty or the time is up; true when it emptied. Looks again
// after every change of the sync status (an upload round ends with one) and at least every
// quarter second.
QCoro::Task<bool> waitForUploads(std::shared_ptr<powersync::Database> database,
                                 std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (co_await database->pendingUploadCount() > 0) {
        if (deadline.hasExpired()) {
            co_return false;
        }
        const std::chrono::milliseconds look = std::min(
            std::chrono::milliseconds(250), std::chrono::milliseconds(deadline.remainingTime()));
        (void)co_await qCoro(database.get(), &powersync::Database::statusChanged, look);
    }
    co_return true;
}

} // namespace

LocalListStore::LocalListStore(std::shared_ptr<powersync::Database> database,
                               DatabaseAccess openDatabase, std::shared_ptr<ListStore> backend,
                               QObject* parent)
    : ListStore(parent)
    , _database(std::move(database))
    , _openDatabase(std::move(openDatabase))
    , _backend(std::move(backend))
    , _hasSynced(_database->currentStatus().hasSynced) {
    // The sync client folds a burst of changes into one event.
    connect(_database.get(), &powersync::Database::tablesChanged, this,
            [this](const QSet<QString>& tables) {
                if (tables.contains(u"lists"_s) || tables.contains(u"list_members"_s)) {
                    emit listsChanged();
                }
            });
    connect(_database.get(), &powersync::Database::statusChanged, this, &LocalListStore::_onStatus);
}

LocalListStore::~LocalListStore() = default;

namespace {

SyncActivity activityOf(const powersync::SyncStatus& status) {
    return {status.connected, status.downloading, status.uploading, status.hasSynced};
}

} // namespace

void LocalListStore::_onStatus(const powersync::SyncStatus& status) {
    if (!_hasSynced && status.hasSynced) {
        _hasSynced = true;
        emit firstSyncCompleted();
    }
    emit syncActivityChanged(activityOf(status));
}

SyncActivity LocalListStore::syncActivity() const {
    return activityOf(_database->currentStatus());
}

QCoro::Task<> LocalListStore::restartSync() {
    co_await PowerSyncRepository().reconnect();
}

QCoro::Task<bool> LocalListStore::waitForSync(std::chrono::milliseconds timeout) {
    co_return co_await PowerSyncRepository().waitForFirstSync(timeout);
}

// ---- items ----

QCoro::Task<qint64> LocalListStore::addItem(NewItem item) {
    const QVariantList listParams{item.listId};
    const QVariantMap row = co_await _db()->get(
        u"SELECT MIN(position) as min_pos FROM items WHERE list_id = ? AND is_checked = 0"_s,
        listParams);
    const QVariant minPos = row.value(u"min_pos"_s);
    const qint64 position = (minPos.isNull() ? 1 : minPos.toLongLong()) - 1;
    const QVariantList params{
        item.id,      item.listId, item.name,       nullable(item.quantity), nullable(item.unit),
        item.addedBy, position,    item.now.text(), item.now.text()};
    co_await _db()->execute(
        u"INSERT INTO items (id, list_id, name, quantity, unit, added_by, position, "
        "is_checked, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_s,
        params);
    co_return position;
}

QCoro::Task<> LocalListStore::updateItem(QString itemId, QString name,
                                         std::optional<qint64> quantity,
                                         std::optional<QString> unit, Timestamp now) {
    const QVariantList params{name, nullable(quantity), nullable(unit), now.text(), itemId};
    co_await _db()->execute(
        u"UPDATE items SET name = ?, quantity = ?, unit = ?, updated_at = ? WHERE id = ?"_s,
        params);
}

QCoro::Task<> LocalListStore::setItemChecked(QString itemId, bool checked,
                                             std::optional<QString> checkedBy, Timestamp now) {
    const std::optional<QString> checkedAt =
        checked ? std::optional<QString>(now.text()) : std::nullopt;
    const QVariantList params{checked ? 1 : 0, nullable(checkedBy), nullable(checkedAt), now.text(),
                              itemId};
    co_await _db()->execute(u"UPDATE items SET is_checked = ?, checked_by = ?, "
                            "checked_at = ?, updated_at = ? WHERE id = ?"_s,
                            params);
}

QCoro::Task<> LocalListStore::deleteItem(QString itemId) {
    const QVariantList params{itemId};
    co_await _db()->execute(u"DELETE FROM items WHERE id = ?"_s, params);
}

QCoro::Task<int> LocalListStore::deleteItems(QString listId, bool checkedOnly) {
    // Count and delete are two statements: a concurrent change may make them differ.
    const QString filter =
        checkedOnly ? u" WHERE list_id = ? AND is_checked = 1"_s : u" WHERE list_id = ?"_s;
    const QVariantList params{listId};
    const QVariantMap row =
        co_await _db()->get(u"SELECT COUNT(*) as cnt FROM items"_s + filter, params);
    const int count = row.value(u"cnt"_s).toInt();
    co_await _db()->execute(u"DELETE FROM items"_s + filter, params);
    co_return count;
}

QCoro::Task<> LocalListStore::updateItemPositions(ItemPositions positions, Timestamp now) {
    auto writeAll = [positions, stamp = now.text()](powersync::Transaction& tx) {
        for (const auto& [itemId, position] : positions) {
            const QVariantList params{position, stamp, itemId};
            tx.execute(u"UPDATE items SET position = ?, updated_at = ? WHERE id = ?"_s, params);
        }
    };
    co_await _db()->writeTransaction(std::move(writeAll));
}

// ---- lists ----

QCoro::Task<QList<ShoppingList>> LocalListStore::userLists(QString userId) {
    const QVariantList params{userId, userId};
    const QList<QVariantMap> rows = co_await _db()->getAll(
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

QCoro::Task<std::optional<ShoppingList>> LocalListStore::getOrCreateDefaultList(QString userId) {
    // Decided once, up front: a sync that completes during the call does not change it.
    const bool hasSynced = _db()->currentStatus().hasSynced;
    const QString ownedListSql = u"SELECT * FROM lists WHERE owner_id = ? LIMIT 1"_s;
    const QVariantList userParams{userId};

    if (const auto owned = co_await _db()->getOptional(ownedListSql, userParams)) {
        co_return ShoppingList::fromJson(*owned);
    }

    if (!hasSynced) {
        // The user's own lists may still be on their way: create nothing yet.
        const auto joined = co_await _db()->getOptional(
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
    co_await _db()->execute(u"INSERT OR IGNORE INTO lists (id, name, owner_id, position, "
                            "created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?)"_s,
                            params);
    if (const auto owned = co_await _db()->getOptional(ownedListSql, userParams)) {
        co_return ShoppingList::fromJson(*owned);
    }
    co_return newDefaultList(listId, userId, now);
}

QCoro::Task<qint64> LocalListStore::createList(NewList list) {
    const QVariantList userParams{list.ownerId};
    const QVariantMap row = co_await _db()->get(
        u"SELECT MAX(position) as max_pos FROM lists WHERE owner_id = ?"_s, userParams);
    const QVariant maxPos = row.value(u"max_pos"_s);
    const qint64 position = (maxPos.isNull() ? -1 : maxPos.toLongLong()) + 1;
    const QVariantList params{list.id,  list.name,       list.ownerId,
                              position, list.now.text(), list.now.text()};
    co_await _db()->execute(u"INSERT INTO lists (id, name, owner_id, position, "
                            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"_s,
                            params);
    co_return position;
}

QCoro::Task<> LocalListStore::renameList(QString listId, QString name, Timestamp now) {
    const QVariantList params{name, now.text(), listId};
    co_await _db()->execute(u"UPDATE lists SET name = ?, updated_at = ? WHERE id = ?"_s, params);
}

QCoro::Task<> LocalListStore::updateListPosition(QString listId, qint64 position, Timestamp now) {
    const QVariantList params{position, now.text(), listId};
    co_await _db()->execute(u"UPDATE lists SET position = ?, updated_at = ? WHERE id = ?"_s,
                            params);
}

QCoro::Task<> LocalListStore::deleteList(QString listId) {
    auto deleteAll = [listId](powersync::Transaction& tx) {
        const QVariantList params{listId};
        tx.execute(u"DELETE FROM items WHERE list_id = ?"_s, params);
        tx.execute(u"DELETE FROM list_members WHERE list_id = ?"_s, params);
        tx.execute(u"DELETE FROM lists WHERE id = ?"_s, params);
    };
    co_await _db()->writeTransaction(std::move(deleteAll));
}

// ---- memberships, invite codes and profiles: the backend's ----

QCoro::Task<> LocalListStore::leaveList(QString listId, QString userId) {
    // What the user changed as a member goes first: once the membership ends the backend no
    // longer shows them the list's rows, and a delete still queued would change nothing and
    // count as done. The wait is bounded (nothing uploads while the network is down); the
    // membership ends either way.
    try {
        (void)co_await waitForUploads(_database, kLeaveUploadWait);
    } catch (const std::exception& error) {
        qCWarning(brelo::lcLists, "Leaving without waiting for uploads: %s", error.what());
    }
    // Nothing is written locally: the rows leave with the next download.
    co_await _backend->leaveList(std::move(listId), std::move(userId));
}

QCoro::Task<std::optional<QString>> LocalListStore::inviteCode(QString listId) {
    co_return co_await _backend->inviteCode(std::move(listId));
}

QCoro::Task<std::optional<JoinedList>> LocalListStore::joinByInviteCode(QString code) {
    // The joined list's rows arrive with the next download.
    co_return co_await _backend->joinByInviteCode(std::move(code));
}

QCoro::Task<QList<UserProfile>> LocalListStore::listMembers(QString listId) {
    co_return co_await _backend->listMembers(std::move(listId));
}

QCoro::Task<UserProfile> LocalListStore::profile(QString userId) {
    co_return co_await _backend->profile(std::move(userId));
}

QCoro::Task<QList<QVariantMap>> LocalListStore::profilesInvolvedIn(QString listId) {
    co_return co_await _backend->profilesInvolvedIn(std::move(listId));
}

QCoro::Task<> LocalListStore::saveProfile(UserProfile profile) {
    const QVariantList params{profile.id(),
                              nullable(profile.email()),
                              nullable(profile.displayName()),
                              nullable(profile.avatarUrl()),
                              profile.color(),
                              Timestamp::toText(profile.createdAt())};
    co_await _db()->execute(u"INSERT OR REPLACE INTO profiles (id, email, display_name, "
                            "avatar_url, color, created_at) VALUES (?, ?, ?, ?, ?, ?)"_s,
                            params);
}

// ---- live data ----

std::unique_ptr<ItemsSource> LocalListStore::watchItems(const QString& listId) {
    return std::make_unique<LocalItemsSource>(*_database, listId);
}
