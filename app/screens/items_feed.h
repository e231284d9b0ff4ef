#pragma once

#include "models/shopping_item.h"
#include "screens/sync_state.h"
#include "stores/list_store.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class ItemsSource;
class ListStoreProvider;

// The live items of the main screen's current list. It follows the store the installation
// hands out: the local database's live query while one is open, the backend's polling source
// while none is. A database that opens behind the screen is bound at once for its list changes;
// when it has never completed a sync its items are taken up after its first sync, the items of
// the backend standing in until then. The source of a list stays in place while that list is
// shown, so that reloads of the lists do not restart it.
class ItemsFeed : public QObject {
    Q_OBJECT

public:
    // Follows the stores of `stores`, which must outlive the feed.
    explicit ItemsFeed(ListStoreProvider& stores, QObject* parent = nullptr);
    ~ItemsFeed() override;

    // Binds to the store in use and follows every later one.
    void start();
    // Lets go of the store and the source; nothing is emitted afterwards.
    void stop();

    // Shows the items of `listId`; none shows one empty emission. The source in place stays
    // when it belongs to `listId` already.
    void show(const std::optional<QString>& listId);
    // Forgets which list the source belongs to, so that the next show() builds it again.
    void forgetList() { _listId.reset(); }

    // Whether the bound store is a local database (its list changes reload the screen).
    [[nodiscard]] bool usesLocalDatabase() const;
    // What the bound database's sync client is doing now; none while no database is bound.
    [[nodiscard]] std::optional<SyncActivity> syncActivity() const;

signals:
    // Every emission of the source: all items of the list, in display order.
    void itemsEmitted(const QList<ShoppingItem>& items);
    // The source could not produce the items this time; it stays live.
    void failed(const QString& message);
    // What the polling source says about the backend: built, fetched, failed.
    void syncStateObserved(const SyncState& state);
    // The lists should be loaded again: they changed in the bound store, another store took
    // over, or a new database's items were taken up after its first sync.
    void reloadRequested();
    // Every status event of the bound database's sync client.
    void syncActivityObserved(const SyncActivity& activity);
    void usesLocalDatabaseChanged();

private:
    void _onStoreChanged();
    void _bind(std::shared_ptr<ListStore> store, bool itemsInUse);
    void _onFirstSync();
    // Builds the source of the list shown from the store whose items are in use.
    void _build();
    void _replaceSource(std::unique_ptr<ItemsSource> source);

    ListStoreProvider& _stores;
    QMetaObject::Connection _storeAnnouncements;
    // The store whose list changes and sync the feed follows.
    std::shared_ptr<ListStore> _store;
    QMetaObject::Connection _listsChangeSubscription;
    QMetaObject::Connection _firstSyncSubscription;
    QMetaObject::Connection _syncStatusSubscription;
    // Whether the items come from `_store` (else from the backend, until its first sync).
    bool _storeItemsInUse = false;
    std::unique_ptr<ItemsSource> _itemsStream;
    // The list `_itemsStream` was built for.
    std::optional<QString> _listId;
    bool _stopped = false;
};
