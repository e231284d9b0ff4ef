#pragma once

#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"
#include "stores/list_store.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

// Every change to lists, items, memberships and profiles goes through here. Each operation
// picks its store once, from the installation (AppServices): with the signed-in user's local
// database open it runs SQL on that database (the sync client queues the writes for upload),
// otherwise it talks to the backend's REST interface directly. Leaving a list, invite codes,
// joining and members always go to the backend.
//
// Everything runs as coroutines on the UI event loop. Failures are exceptions: ServiceError
// with its fixed message, or the database's or backend client's own error, unchanged. Every
// write of one operation carries the same timestamp.
class ShoppingListService {
public:
    ShoppingListService() = delete;

    // ---- items ----

    // Adds an unticked item above the list's unticked items (one less than their smallest
    // position, 0 for the first). Throws "Not authenticated" when nobody is signed in.
    [[nodiscard]] static QCoro::Task<ShoppingItem> addItem(QString listId, QString name,
                                                           std::optional<qint64> quantity = {},
                                                           std::optional<QString> unit = {});
    // An absent quantity or unit clears the column.
    [[nodiscard]] static QCoro::Task<> updateItem(QString itemId, QString name,
                                                  std::optional<qint64> quantity,
                                                  std::optional<QString> unit);
    // Ticking records who and when; unticking clears both.
    [[nodiscard]] static QCoro::Task<> toggleItem(QString itemId, bool isChecked);
    [[nodiscard]] static QCoro::Task<> deleteItem(QString itemId);
    // Both return how many items they found to delete.
    [[nodiscard]] static QCoro::Task<int> deleteCheckedItems(QString listId);
    [[nodiscard]] static QCoro::Task<int> deleteAllItems(QString listId);
    // Locally all rows change in one transaction or none; directly one request per entry,
    // stopping at the first failure.
    [[nodiscard]] static QCoro::Task<> updateItemPositions(ItemPositions positions);

    // ---- lists ----

    // Every list the user owns or has joined, by position, then by creation time.
    [[nodiscard]] static QCoro::Task<QList<ShoppingList>> getUserLists();
    // A list to show: an owned one, or a new "Groceries" list. Locally, before the first
    // complete sync, nothing is created (the user's lists may still be on their way) and a
    // joined list is returned instead, if any.
    [[nodiscard]] static QCoro::Task<std::optional<ShoppingList>> getOrCreateDefaultList();
    [[nodiscard]] static QCoro::Task<ShoppingList> createList(QString name);
    [[nodiscard]] static QCoro::Task<> renameList(QString listId, QString name);
    [[nodiscard]] static QCoro::Task<> updateListPosition(QString listId, qint64 position);
    // Deletes the list with its items and memberships.
    [[nodiscard]] static QCoro::Task<> deleteList(QString listId);
    // Removes the user's membership on the backend; the local rows leave with the next download.
    [[nodiscard]] static QCoro::Task<> leaveList(QString listId);

    // ---- sharing, members and profiles ----

    // The signed-in user's id, or none.
    [[nodiscard]] static std::optional<QString> currentUserId();
    // The signed-in user's profile, fetched once per sign-in and cached; none when signed out
    // or when the fetch fails (logged). Never throws.
    [[nodiscard]] static QCoro::Task<std::optional<UserProfile>> getCurrentUserProfile();
    // The cached profile of the signed-in user, if it has been fetched.
    [[nodiscard]] static std::optional<UserProfile> cachedProfile();
    // Forgets the cached profile (sign-out).
    static void clearCachedProfile();
    [[nodiscard]] static QCoro::Task<QString> getInviteCode(QString listId);
    // Joins the list whose invite code equals `code` (surrounding white space removed) ignoring
    // case; every character counts literally.
    [[nodiscard]] static QCoro::Task<ShoppingList> joinByInviteCode(QString code);
    // The profiles of the list's members in the backend's order, also stored locally.
    [[nodiscard]] static QCoro::Task<QList<UserProfile>> getListMembers(QString listId);
    // Copies the profiles of the list's owner, members, adders and tickers into the local
    // profiles table. Never throws: failures are logged.
    [[nodiscard]] static QCoro::Task<> syncListProfiles(QString listId);
    // Stores the profile in the local profiles table, replacing an earlier copy; does nothing
    // without a local database.
    [[nodiscard]] static QCoro::Task<> _syncProfileToLocal(UserProfile profile);

private:
    // The store that holds the user's data now.
    [[nodiscard]] static std::shared_ptr<ListStore> _store();
    [[nodiscard]] static QString _requireUserId();
    // Fetches the profile for `userId` and caches it if that user is still signed in.
    [[nodiscard]] static QCoro::Task<std::optional<UserProfile>> _fetchProfile(QString userId);
    // Starts a fetch of the signed-in user's profile that nobody waits for.
    static void _startBackgroundProfileFetch(QString userId);
    [[nodiscard]] static QCoro::Task<> _backgroundProfileFetch(QString userId);
};
