/*
 * Implements ShoppingListService's static operations as coroutines over the ListStore that
 * AppServices selects. Each operation asks for that store once and keeps the shared_ptr in a local
 * for its whole run, so the store stays alive across every suspension. Identity comes from the
 * backend client's current session, and operations that need a user get it through _requireUserId
 * before they touch the store. The signed-in user's profile is cached in AppServices under that
 * user's id. _fetchProfile fills the cache; addItem either awaits that fetch or, with a local
 * store, starts it detached, and a shared set of running fetches keeps a user from having two at
 * once.
 */
#include "services/shopping_list_service.h"

#include "platform/supabase/client.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/list_store_provider.h"
#include "services/service_error.h"
#include "stores/list_store.h"
#include "utils/log.h"
#include "utils/timestamp.h"
#include "utils/uuid.h"

#include <QSet>
#include <exception>
#include <memory>

// Tasks are awaited as named values where a braced list or a lambda would sit in the co_await
// expression: GCC 12 mishandles those.

using namespace Qt::StringLiterals;

namespace {

// Returns a reference to the one cache slot in AppServices, so assigning or resetting through it
// changes the cache for every caller.
std::optional<AppServices::CachedProfile>& cachedProfileEntry() {
    return AppServices::current().cachedProfile();
}

// Used only to build the toggle log lines.
QString boolText(bool value) {
    return value ? u"true"_s : u"false"_s;
}

} // namespace

// ---- store selection and identity ----

std::shared_ptr<ListStore> ShoppingListService::_store() {
    // Each call asks the provider again; callers keep the result for the rest of their operation.
    return AppServices::current().listStores().store();
}

// Gives nothing when no backend client is installed, when there is no session, or when the
// session's user id is empty, so an empty id is never returned.
std::optional<QString> ShoppingListService::currentUserId() {
    AppServices& services = AppServices::current();
    if (!services.hasBackendClient()) {
        return std::nullopt;
    }
    const auto& session = services.backendClient().currentSession();
    if (!session || session->user.id.isEmpty()) {
        return std::nullopt;
    }
    return session->user.id;
}

// Throws before any store call is made, so a signed-out caller causes no write.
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
    const std::shared_ptr<ListStore> store = _store();

    // The adder's profile goes into the local profiles table so that the new item shows who
    // added it. A local write must not wait on the network for that: the fetch runs on its own
    // and the items query picks the profile up when it lands.
    if (!cachedProfile()) {
        if (store->isLocal()) {
            _startBackgroundProfileFetch(userId);
        } else {
            // With a direct store the fetch is awaited, so the profile can be in place before the
            // item is written; if it fails, the failure is only logged and the item is still
            // added.
            try {
                (void)co_await getCurrentUserProfile();
            } catch (const std::exception& error) {
                brelo::log(brelo::tags::profiles,
                           u"Could not sync current user profile: "_s + errorText(error));
            }
        }
    }

    // The same timestamp is used for the write and for both createdAt and updatedAt of the
    // returned item, so the returned copy matches the stored row.
    NewItem item{Uuid::v4(), listId, name, quantity, unit, userId, Timestamp::now()};
    // The store chooses the position and reports it. The returned ShoppingItem is then built from
    // the values sent, not read back from the store.
    const qint64 position = co_await store->addItem(item);

    ShoppingItem::Fields fields;
    fields.id = item.id;
    fields.listId = listId;
    fields.name = name;
    fields.quantity = quantity;
    fields.unit = unit;
    fields.isChecked = false;
    fields.addedBy = userId;
    fields.position = position;
    fields.createdAt = item.now.dateTime();
    fields.updatedAt = item.now.dateTime();
    co_return ShoppingItem(std::move(fields));
}

QCoro::Task<> ShoppingListService::updateItem(QString itemId, QString name,
                                              std::optional<qint64> quantity,
                                              std::optional<QString> unit) {
    co_await _store()->updateItem(std::move(itemId), std::move(name), quantity, std::move(unit),
                                  Timestamp::now());
}

QCoro::Task<> ShoppingListService::toggleItem(QString itemId, bool isChecked) {
    // Unlike addItem, this does not require a signed-in user. When nobody is signed in, ticking
    // still goes ahead without a checker.
    const std::optional<QString> userId = currentUserId();
    const Timestamp now = Timestamp::now();
    const std::shared_ptr<ListStore> store = _store();
    const bool usesPowerSync = store->isLocal();
    brelo::log(brelo::tags::toggle, u"itemId=%1 isChecked=%2 userId=%3 usesPowerSync=%4"_s.arg(
                                        itemId, boolText(isChecked), userId.value_or(u"null"_s),
                                        boolText(usesPowerSync)));
    const std::optional<QString> checkedBy = isChecked ? userId : std::nullopt;
    brelo::log(brelo::tags::toggle, usesPowerSync ? u"Using PowerSync local write"_s
                                                  : u"Using direct Supabase path (no PowerSync)"_s);
    co_await store->setItemChecked(itemId, isChecked, checkedBy, now);
    brelo::log(brelo::tags::toggle, usesPowerSync ? u"PowerSync local write complete"_s
                                                  : u"Direct Supabase update complete"_s);
}

QCoro::Task<> ShoppingListService::deleteItem(QString itemId) {
    co_await _store()->deleteItem(std::move(itemId));
}

QCoro::Task<int> ShoppingListService::deleteCheckedItems(QString listId) {
    // The flag is the only difference between deleteCheckedItems (true) and deleteAllItems
    // (false).
    co_return co_await _store()->deleteItems(std::move(listId), true);
}

QCoro::Task<int> ShoppingListService::deleteAllItems(QString listId) {
    co_return co_await _store()->deleteItems(std::move(listId), false);
}

QCoro::Task<> ShoppingListService::updateItemPositions(ItemPositions positions) {
    // An empty map returns at once, without reading the clock or touching the store.
    if (positions.isEmpty()) {
        co_return;
    }
    co_await _store()->updateItemPositions(std::move(positions), Timestamp::now());
}

// ---- lists ----

QCoro::Task<QList<ShoppingList>> ShoppingListService::getUserLists() {
    const QString userId = _requireUserId();
    co_return co_await _store()->userLists(userId);
}

QCoro::Task<std::optional<ShoppingList>> ShoppingListService::getOrCreateDefaultList() {
    const QString userId = _requireUserId();
    co_return co_await _store()->getOrCreateDefaultList(userId);
}

QCoro::Task<ShoppingList> ShoppingListService::createList(QString name) {
    const QString userId = _requireUserId();
    const NewList list{Uuid::v4(), name, userId, Timestamp::now()};
    // The store assigns the new list's position; the returned ShoppingList is built from the
    // values sent plus that position.
    const qint64 position = co_await _store()->createList(list);

    ShoppingList::Fields fields;
    fields.id = list.id;
    fields.name = name;
    fields.ownerId = userId;
    fields.position = position;
    fields.createdAt = list.now.dateTime();
    co_return ShoppingList(std::move(fields));
}

QCoro::Task<> ShoppingListService::renameList(QString listId, QString name) {
    co_await _store()->renameList(std::move(listId), std::move(name), Timestamp::now());
}

QCoro::Task<> ShoppingListService::updateListPosition(QString listId, qint64 position) {
    co_await _store()->updateListPosition(std::move(listId), position, Timestamp::now());
}

QCoro::Task<> ShoppingListService::deleteList(QString listId) {
    co_await _store()->deleteList(std::move(listId));
}

QCoro::Task<> ShoppingListService::leaveList(QString listId) {
    const QString userId = _requireUserId();
    // Memberships are decided by the backend; the local rows go with the next download.
    co_await _store()->leaveList(std::move(listId), userId);
}

// ---- sharing, members and profiles ----

std::optional<UserProfile> ShoppingListService::cachedProfile() {
    const auto userId = currentUserId();
    const auto& entry = cachedProfileEntry();
    // The cache is used only when it belongs to whoever is signed in now. Example: the entry holds
    // user A's profile and B is signed in, so this gives nothing, and the entry stays until it is
    // cleared or overwritten.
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
    // Only a successful fetch fills the cache, so until one succeeds each call fetches again.
    if (auto cached = cachedProfile()) {
        co_return cached;
    }
    co_return co_await _fetchProfile(*userId);
}

QCoro::Task<std::optional<UserProfile>> ShoppingListService::_fetchProfile(QString userId) {
    const std::shared_ptr<ListStore> store = _store();
    try {
        UserProfile profile = co_await store->profile(userId);
        // When nobody is signed in, the optional is empty and compares unequal to `userId`, so
        // nothing is cached.
        if (currentUserId() != userId) {
            // Another user signed in (or nobody is) while this fetch ran: the profile is
            // neither theirs to cache nor to store in their local database.
            co_return std::nullopt;
        }
        // The cache is set before the local save. If saveProfile then throws, the error is logged
        // and the cache still holds the profile, and the final line returns it as long as the same
        // user is still signed in.
        cachedProfileEntry() = AppServices::CachedProfile{userId, profile};
        co_await store->saveProfile(profile);
        co_return profile;
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::profiles, u"Failed to fetch profile: "_s + errorText(error));
    }
    // After a failed fetch, this falls back to whatever the cache holds for the current user,
    // which is usually nothing.
    co_return cachedProfile();
}

void ShoppingListService::_startBackgroundProfileFetch(QString userId) {
    QSet<QString>& running = AppServices::current().profileFetchesRunning();
    // A second addItem for the same user while a fetch is running starts no new fetch.
    if (running.contains(userId)) {
        return;
    }
    running.insert(userId);
    // Not awaited: the task runs on by itself and frees itself when it ends.
    [[maybe_unused]] QCoro::Task<> task = _backgroundProfileFetch(std::move(userId));
}

// The fetch is for whoever is signed in when it runs; `userId` serves only as the key that is
// removed from the running set at the end.
QCoro::Task<> ShoppingListService::_backgroundProfileFetch(QString userId) {
    try {
        (void)co_await getCurrentUserProfile();
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::profiles,
                   u"Could not sync current user profile: "_s + errorText(error));
    }
    // The key is removed after success and after a logged failure alike, so a later addItem can
    // start a new fetch if the profile is still not cached.
    AppServices::current().profileFetchesRunning().remove(userId);
}

QCoro::Task<QString> ShoppingListService::getInviteCode(QString listId) {
    (void)_requireUserId();
    const std::optional<QString> code = co_await _store()->inviteCode(std::move(listId));
    if (!code) {
        throw ServiceError(u"This list does not have an invite code yet"_s);
    }
    co_return *code;
}

QCoro::Task<ShoppingList> ShoppingListService::joinByInviteCode(QString code) {
    const QString userId = _requireUserId();
    const std::shared_ptr<ListStore> store = _store();

    // The checks run in this order. An unknown code gives "Invalid invite code". The caller's own
    // list gives "You already own this list" even though the store reported a result. A result not
    // marked as newly joined gives "already a member".
    const std::optional<JoinedList> found = co_await store->joinByInviteCode(code.trimmed());
    if (!found) {
        throw ServiceError(u"Invalid invite code"_s);
    }
    if (found->list.ownerId() == userId) {
        throw ServiceError(u"You already own this list"_s);
    }
    if (!found->joined) {
        throw ServiceError(u"You are already a member of this list"_s);
    }
    co_return found->list;
}

QCoro::Task<QList<UserProfile>> ShoppingListService::getListMembers(QString listId) {
    const std::shared_ptr<ListStore> store = _store();
    const QList<UserProfile> members = co_await store->listMembers(std::move(listId));
    // Profiles are saved one at a time in the backend's order; a failing save throws and leaves
    // the earlier ones saved.
    for (const UserProfile& member : members) {
        co_await store->saveProfile(member);
    }
    co_return members;
}

QCoro::Task<> ShoppingListService::syncListProfiles(QString listId) {
    const std::shared_ptr<ListStore> store = _store();
    // One try covers the fetch and every save, so a failure at any row skips the rows after it.
    try {
        const QList<QVariantMap> rows = co_await store->profilesInvolvedIn(std::move(listId));
        for (const QVariantMap& row : rows) {
            co_await store->saveProfile(UserProfile::fromJson(row));
        }
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::profiles, u"Failed to sync list profiles: "_s + errorText(error));
    }
}

QCoro::Task<> ShoppingListService::_syncProfileToLocal(UserProfile profile) {
    co_await _store()->saveProfile(std::move(profile));
}
