#pragma once

// A ListStore held in memory, and the stores of a process made of two of them, for fast tests
// of the screens over the real ShoppingListService: no database, no backend.

#include "platform/supabase/client.h"
#include "services/list_store_provider.h"
#include "stores/list_store.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

namespace testing_support {

// Lists, items, memberships, profiles and invite codes as plain records, changed by the
// operations as the local SQL or the REST requests would change them. Its items sources emit
// like the live query (on the event loop: once at start, then after every change to the list's
// items or to a profile); the sources of a store that is not local report each "fetch" to the
// sync chip as the polling source does. Tests read and change the records freely and announce
// their own changes with itemsChanged() and listsChangedElsewhere().
class InMemoryListStore final : public ListStore {
    Q_OBJECT

public:
    // `local`: it stands for the local database (list changes announced, profiles stored);
    // otherwise for the backend. `synced`: whether it holds a complete sync.
    explicit InMemoryListStore(bool local, bool synced = true);

    // ---- the records ----

    QList<ShoppingList> lists;
    QList<ShoppingItem> items;
    // (list id, user id)
    QList<std::pair<QString, QString>> members;
    // The backend's profiles by user id.
    QHash<QString, UserProfile> profiles;
    // The local copy written by saveProfile.
    QHash<QString, UserProfile> savedProfiles;
    // List id to invite code.
    QHash<QString, QString> inviteCodes;
    // Who joinByInviteCode joins (the backend knows the caller by the session).
    QString caller;
    // Where a local store sends what the backend alone decides (memberships, invite codes,
    // profiles), as the local database's store does; unset, it answers them itself.
    std::shared_ptr<InMemoryListStore> backend;

    // ---- steering ----

    // Every operation called, by its name ("userLists", "addItem", ...), in order.
    QStringList calls;
    // How many times its items sources have emitted (results and failures).
    int emissions = 0;
    // Operations that fail with a ServiceError of this text, for as long as they are listed.
    // "watchItems" makes the sources' fetches fail (not local) or their results fail (local).
    QHash<QString, QString> failures;
    // Operations that wait, once called, until release().
    QSet<QString> held;
    void release();

    // The store completes its first sync.
    void completeFirstSync();
    // The sync client reports what it is doing now (a local store's status event).
    void reportActivity(const SyncActivity& next);
    // What the sync client does now; set by reportActivity().
    SyncActivity activity;
    // What waitForSync answers (after "waitForSync" is released, when held).
    bool syncCompletes = false;
    // The lists changed elsewhere (as a download would bring): a local store announces it.
    void listsChangedElsewhere();
    // The items of `listId` changed: its sources emit again.
    void itemsChanged(const QString& listId);

    // Adds a list, or an item (position and times as given), without announcing it.
    ShoppingList& addList(const QString& id, const QString& name, const QString& ownerId,
                          qint64 position);
    ShoppingItem& addItemRecord(const QString& id, const QString& listId, const QString& name,
                                qint64 position, bool checked = false);
    [[nodiscard]] const ShoppingItem* item(const QString& id) const;
    // The list's items in the order the items query gives, with the known profiles attached.
    [[nodiscard]] QList<ShoppingItem> shownItems(const QString& listId) const;

    // ---- ListStore ----

    QCoro::Task<qint64> addItem(NewItem item) override;
    QCoro::Task<> updateItem(QString itemId, QString name, std::optional<qint64> quantity,
                             std::optional<QString> unit, Timestamp now) override;
    QCoro::Task<> setItemChecked(QString itemId, bool checked, std::optional<QString> checkedBy,
                                 Timestamp now) override;
    QCoro::Task<> deleteItem(QString itemId) override;
    QCoro::Task<int> deleteItems(QString listId, bool checkedOnly) override;
    QCoro::Task<> updateItemPositions(ItemPositions positions, Timestamp now) override;

    QCoro::Task<QList<ShoppingList>> userLists(QString userId) override;
    QCoro::Task<std::optional<ShoppingList>> getOrCreateDefaultList(QString userId) override;
    QCoro::Task<qint64> createList(NewList list) override;
    QCoro::Task<> renameList(QString listId, QString name, Timestamp now) override;
    QCoro::Task<> updateListPosition(QString listId, qint64 position, Timestamp now) override;
    QCoro::Task<> deleteList(QString listId) override;

    QCoro::Task<> leaveList(QString listId, QString userId) override;
    QCoro::Task<std::optional<QString>> inviteCode(QString listId) override;
    QCoro::Task<std::optional<JoinedList>> joinByInviteCode(QString code) override;
    QCoro::Task<QList<UserProfile>> listMembers(QString listId) override;
    QCoro::Task<UserProfile> profile(QString userId) override;
    QCoro::Task<QList<QVariantMap>> profilesInvolvedIn(QString listId) override;
    QCoro::Task<> saveProfile(UserProfile profile) override;

    [[nodiscard]] bool isLocal() const override { return _local; }
    [[nodiscard]] bool hasSynced() const override { return _synced; }
    [[nodiscard]] std::unique_ptr<ItemsSource> watchItems(const QString& listId) override;
    [[nodiscard]] SyncActivity syncActivity() const override { return activity; }
    // Recorded as "restartSync"; fails while listed in `failures`.
    QCoro::Task<> restartSync() override;
    // Recorded as "waitForSync"; answers `syncCompletes`, never fails.
    QCoro::Task<bool> waitForSync(std::chrono::milliseconds timeout) override;

signals:
    void released();
    // For the items sources.
    void itemsTouched(const QString& listId);
    void profilesTouched();

private:
    // Records the call, waits while it is held, and throws while it is failing.
    [[nodiscard]] QCoro::Task<> _enter(QString operation);
    void _listsTouched();
    void _replaceItem(const QString& id, const std::function<void(ShoppingItem::Fields&)>& change);
    [[nodiscard]] QList<ShoppingList> _listsOf(const QString& userId) const;

    bool _local;
    // The last item shown for each record (id → record, shown item): an unchanged record with
    // unchanged profiles is shown as the same item, as the local items source does.
    mutable QHash<QString, std::pair<ShoppingItem, ShoppingItem>> _shown;
    bool _synced;
};

// The stores of the process: the backend's, and the local database's once opened.
class InMemoryListStores final : public ListStoreProvider {
    Q_OBJECT

public:
    InMemoryListStores();

    std::shared_ptr<InMemoryListStore> backend;
    // Null until openLocal().
    std::shared_ptr<InMemoryListStore> local;

    // A local database opens (with the given sync state) and becomes the store in use.
    InMemoryListStore& openLocal(bool synced);
    // The local database closes; the backend's store is in use again.
    void closeLocal();

    [[nodiscard]] std::shared_ptr<ListStore> store() override;
    [[nodiscard]] std::shared_ptr<ListStore> backendStore() override { return backend; }
};

// A backend client that is never contacted, signed in as `userId` (the services read the signed-in
// user from it).
[[nodiscard]] std::unique_ptr<supabase::Client> offlineClientSignedInAs(const QString& userId);

// Puts fresh stores (no local database yet) and a backend client signed in as `userId` into the
// process's services, which own them; answers the stores.
InMemoryListStores& installInMemoryStores(const QString& userId);

} // namespace testing_support
