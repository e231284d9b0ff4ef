#pragma once

#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"
#include "utils/timestamp.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <utility>

class ItemsSource;

// The new positions of a list's items, item id to position, in the order the caller built it.
using ItemPositions = QList<std::pair<QString, qint64>>;

// An item to add: everything but its position, which the store finds.
struct NewItem {
    QString id;
    QString listId;
    QString name;
    std::optional<qint64> quantity;
    std::optional<QString> unit;
    QString addedBy;
    Timestamp now;
};

// A list to create: everything but its position, which the store finds.
struct NewList {
    QString id;
    QString name;
    QString ownerId;
    Timestamp now;
};

// What the sync client of a local store is doing. A store without one (the backend's) reports
// nothing.
struct SyncActivity {
    bool connected = false;
    bool downloading = false;
    bool uploading = false;
    // A complete sync has been applied at least once.
    bool hasSynced = false;

    friend bool operator==(const SyncActivity&, const SyncActivity&) = default;
};

// The answer to joining by invite code.
struct JoinedList {
    ShoppingList list;
    // False when the caller was already the list's owner or a member.
    bool joined = false;
};

// Where the signed-in user's lists, items, memberships and profiles are read and written: the
// local database while one is open (LocalListStore: SQL, queued for upload by the sync client),
// the backend's REST interface otherwise (RemoteListStore). Memberships, invite codes and
// profiles are the backend's on every store. ShoppingListService picks a store for each
// operation; the main screen takes its live data from the store in use.
//
// Operations run as coroutines on the UI event loop. Failures are the database's or the backend
// client's own errors, unchanged; nothing is logged or retried here. Times come from the caller,
// one per operation.
class ListStore : public QObject {
    Q_OBJECT

public:
    // The list every user gets when they have none.
    static inline const QString defaultListName = QStringLiteral("Groceries");

    // The record of a default list just created for `ownerId`: no position, no invite code.
    [[nodiscard]] static ShoppingList newDefaultList(const QString& id, const QString& ownerId,
                                                     const Timestamp& now) {
        ShoppingList::Fields fields;
        fields.id = id;
        fields.name = defaultListName;
        fields.ownerId = ownerId;
        fields.createdAt = now.dateTime();
        return ShoppingList(std::move(fields));
    }

    using QObject::QObject;

    // ---- items ----

    // Adds the item, unticked, above the list's unticked items (one less than their smallest
    // position, 0 for the first) and returns the position it got.
    [[nodiscard]] virtual QCoro::Task<qint64> addItem(NewItem item) = 0;
    // An absent quantity or unit clears the column.
    [[nodiscard]] virtual QCoro::Task<> updateItem(QString itemId, QString name,
                                                   std::optional<qint64> quantity,
                                                   std::optional<QString> unit, Timestamp now) = 0;
    // Ticked: who ticked it and when; unticked: neither.
    [[nodiscard]] virtual QCoro::Task<> setItemChecked(QString itemId, bool checked,
                                                       std::optional<QString> checkedBy,
                                                       Timestamp now) = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteItem(QString itemId) = 0;
    // Deletes the list's items (only the ticked ones when `checkedOnly`) and returns how many
    // it found to delete.
    [[nodiscard]] virtual QCoro::Task<int> deleteItems(QString listId, bool checkedOnly) = 0;
    [[nodiscard]] virtual QCoro::Task<> updateItemPositions(ItemPositions positions,
                                                            Timestamp now) = 0;

    // ---- lists ----

    // Every list `userId` owns or has joined, by position, then by creation time.
    [[nodiscard]] virtual QCoro::Task<QList<ShoppingList>> userLists(QString userId) = 0;
    // A list to show for `userId`: an owned one, or a new "Groceries" list; the local store
    // creates nothing before its first complete sync and offers a joined list instead.
    [[nodiscard]] virtual QCoro::Task<std::optional<ShoppingList>>
    getOrCreateDefaultList(QString userId) = 0;
    // Creates the list after the owner's lists and returns the position it got.
    [[nodiscard]] virtual QCoro::Task<qint64> createList(NewList list) = 0;
    [[nodiscard]] virtual QCoro::Task<> renameList(QString listId, QString name, Timestamp now) = 0;
    [[nodiscard]] virtual QCoro::Task<> updateListPosition(QString listId, qint64 position,
                                                           Timestamp now) = 0;
    // Deletes the list with its items and memberships.
    [[nodiscard]] virtual QCoro::Task<> deleteList(QString listId) = 0;

    // ---- memberships, invite codes and profiles (the backend's) ----

    // Removes `userId`'s membership; a local copy follows with the next download.
    [[nodiscard]] virtual QCoro::Task<> leaveList(QString listId, QString userId) = 0;
    // The list's invite code; none when it has none yet. A missing list fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> inviteCode(QString listId) = 0;
    // Makes the caller a member of the list whose invite code is `code` (ignoring case, every
    // character taken literally) and answers that list; none when no list has the code. The
    // backend adds the membership itself: memberships cannot be made any other way. `joined` is
    // false when the caller already owned the list or was a member.
    [[nodiscard]] virtual QCoro::Task<std::optional<JoinedList>> joinByInviteCode(QString code) = 0;
    // The profiles of the list's members in the backend's order; a member without a profile
    // fails the whole call.
    [[nodiscard]] virtual QCoro::Task<QList<UserProfile>> listMembers(QString listId) = 0;
    // The profile of `userId`; fails when there is none.
    [[nodiscard]] virtual QCoro::Task<UserProfile> profile(QString userId) = 0;
    // The profile rows of everyone involved in the list: its owner, its members, and who added
    // and ticked its items. Unparsed, so that each is parsed as it is stored.
    [[nodiscard]] virtual QCoro::Task<QList<QVariantMap>> profilesInvolvedIn(QString listId) = 0;

    // ---- the local copy of profiles ----

    // Stores the profile for the items' joins, replacing an earlier copy; a store without a
    // local copy does nothing.
    [[nodiscard]] virtual QCoro::Task<> saveProfile(UserProfile profile) = 0;

    // ---- live data ----

    // Whether this store is a local database: its changes are announced by listsChanged and
    // its items are live.
    [[nodiscard]] virtual bool isLocal() const = 0;
    // Whether the store holds a complete sync of the user's data (always, on the backend).
    [[nodiscard]] virtual bool hasSynced() const = 0;
    // A live source of the items of `listId`, in display order; null when none can be made.
    [[nodiscard]] virtual std::unique_ptr<ItemsSource> watchItems(const QString& listId) = 0;

    // ---- synchronisation ----

    // What the sync client is doing now (nothing on a store without one).
    [[nodiscard]] virtual SyncActivity syncActivity() const { return {}; }
    // Restarts synchronisation with the backend (and clears the sync issue); nothing to restart
    // on a store without a sync client.
    [[nodiscard]] virtual QCoro::Task<> restartSync() { co_return; }
    // Waits at most `timeout` for a complete sync that finishes after the call; true when one
    // did. False at once on a store without a sync client. Never throws.
    [[nodiscard]] virtual QCoro::Task<bool> waitForSync(std::chrono::milliseconds timeout) {
        Q_UNUSED(timeout);
        co_return false;
    }

signals:
    // The lists or memberships changed (the store coalesces a burst into one event).
    void listsChanged();
    // The store has completed its first sync (hasSynced() turned true).
    void firstSyncCompleted();
    // Every status event of the sync client.
    void syncActivityChanged(const SyncActivity& activity);
};
