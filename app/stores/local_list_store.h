#pragma once

#include "stores/list_store.h"

#include <functional>

namespace powersync {
class Database;
struct SyncStatus;
} // namespace powersync

// The signed-in user's local database, kept in step with the backend by the sync client: lists
// and items are read and written there with SQL (the sync client queues every write for upload
// in the same transaction), and the items of a list come from a live query. What the backend
// alone decides (memberships, invite codes, profiles) goes to the backend store; profiles are
// also copied into the local profiles table for the items' joins.
class LocalListStore final : public ListStore {
    Q_OBJECT

public:
    // The open database, asked for anew by every statement: when the database is closed between
    // two statements of one operation, the next one fails with the holder's error.
    using DatabaseAccess = std::function<std::shared_ptr<powersync::Database>()>;

    // Follows the changes, the sync status and the items of `database`.
    LocalListStore(std::shared_ptr<powersync::Database> database, DatabaseAccess openDatabase,
                   std::shared_ptr<ListStore> backend, QObject* parent = nullptr);
    ~LocalListStore() override;

    [[nodiscard]] powersync::Database* database() const { return _database.get(); }

    QCoro::Task<qint64> addItem(NewItem item) override;
    QCoro::Task<> updateItem(QString itemId, QString name, std::optional<qint64> quantity,
                             std::optional<QString> unit, Timestamp now) override;
    QCoro::Task<> setItemChecked(QString itemId, bool checked, std::optional<QString> checkedBy,
                                 Timestamp now) override;
    QCoro::Task<> deleteItem(QString itemId) override;
    QCoro::Task<int> deleteItems(QString listId, bool checkedOnly) override;
    // All rows or none, in one write transaction.
    QCoro::Task<> updateItemPositions(ItemPositions positions, Timestamp now) override;

    QCoro::Task<QList<ShoppingList>> userLists(QString userId) override;
    QCoro::Task<std::optional<ShoppingList>> getOrCreateDefaultList(QString userId) override;
    // After the lists the user owns (joined lists keep their owners' positions).
    QCoro::Task<qint64> createList(NewList list) override;
    QCoro::Task<> renameList(QString listId, QString name, Timestamp now) override;
    QCoro::Task<> updateListPosition(QString listId, qint64 position, Timestamp now) override;
    // All three deletes or none, in one write transaction.
    QCoro::Task<> deleteList(QString listId) override;

    // Lets the user's queued changes reach the backend first (waiting at most ten seconds):
    // after leaving, the backend no longer takes changes to the list's rows from them.
    QCoro::Task<> leaveList(QString listId, QString userId) override;
    QCoro::Task<std::optional<QString>> inviteCode(QString listId) override;
    QCoro::Task<std::optional<JoinedList>> joinByInviteCode(QString code) override;
    QCoro::Task<QList<UserProfile>> listMembers(QString listId) override;
    QCoro::Task<UserProfile> profile(QString userId) override;
    QCoro::Task<QList<QVariantMap>> profilesInvolvedIn(QString listId) override;

    QCoro::Task<> saveProfile(UserProfile profile) override;

    [[nodiscard]] bool isLocal() const override { return true; }
    [[nodiscard]] bool hasSynced() const override { return _hasSynced; }
    // The items query as a live query of the followed database.
    [[nodiscard]] std::unique_ptr<ItemsSource> watchItems(const QString& listId) override;

    // The followed database's current status.
    [[nodiscard]] SyncActivity syncActivity() const override;
    // Through PowerSyncRepository: a fresh upload connector, the sync issue cleared.
    QCoro::Task<> restartSync() override;
    QCoro::Task<bool> waitForSync(std::chrono::milliseconds timeout) override;

private:
    [[nodiscard]] std::shared_ptr<powersync::Database> _db() const { return _openDatabase(); }
    void _onStatus(const powersync::SyncStatus& status);

    std::shared_ptr<powersync::Database> _database;
    DatabaseAccess _openDatabase;
    std::shared_ptr<ListStore> _backend;
    bool _hasSynced = false;
};
