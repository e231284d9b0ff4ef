#pragma once

#include "platform/supabase/client.h"
#include "stores/list_store.h"

#include <QPointer>

// The backend's tables through its REST interface (PostgREST), where row-level security decides
// what the signed-in user may read and change. Nothing is kept locally: profiles are not stored,
// and the items of a list are polled (WebItemsSource).
class RemoteListStore final : public ListStore {
    Q_OBJECT

public:
    // Works through `client` while it exists; every operation fails with std::logic_error once
    // it is gone, or when none is given.
    explicit RemoteListStore(supabase::Client* client, QObject* parent = nullptr);

    [[nodiscard]] supabase::Client* client() const { return _supabase.data(); }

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

    // Nothing is stored locally.
    QCoro::Task<> saveProfile(UserProfile profile) override;

    [[nodiscard]] bool isLocal() const override { return false; }
    [[nodiscard]] bool hasSynced() const override { return true; }
    // The polling source; null without a client.
    [[nodiscard]] std::unique_ptr<ItemsSource> watchItems(const QString& listId) override;

private:
    [[nodiscard]] supabase::Client& _client() const;
    // The user ids in `columns` (named as in a select, ", " between them) of the rows of
    // `table` that belong to the list.
    [[nodiscard]] QCoro::Task<QStringList> _userIdsIn(QString table, QString columns,
                                                      QString listId);

    QPointer<supabase::Client> _supabase;
};
