#include "screens/items_feed.h"

#include "services/list_store_provider.h"
#include "stores/items_source.h"
#include "stores/list_store.h"
#include "utils/log.h"

ItemsFeed::ItemsFeed(ListStoreProvider& stores, QObject* parent)
    : QObject(parent)
    , _stores(stores) {}

ItemsFeed::~ItemsFeed() {
    stop();
}

void ItemsFeed::start() {
    if (_stopped || _store) {
        return;
    }
    // The store in use now is followed at once, its items included; one that takes over later
    // (the first sign-in opens the database behind the shown screen) is taken up when the
    // installation announces it.
    _bind(_stores.store(), true);
    _storeAnnouncements =
        connect(&_stores, &ListStoreProvider::storeChanged, this, &ItemsFeed::_onStoreChanged);
}

void ItemsFeed::stop() {
    if (_stopped) {
        return;
    }
    _stopped = true;
    disconnect(_storeAnnouncements);
    disconnect(_listsChangeSubscription);
    disconnect(_firstSyncSubscription);
    disconnect(_syncStatusSubscription);
    _replaceSource(nullptr);
    _store.reset();
}

bool ItemsFeed::usesLocalDatabase() const {
    return _store && _store->isLocal();
}

std::optional<SyncActivity> ItemsFeed::syncActivity() const {
    if (!usesLocalDatabase()) {
        return std::nullopt;
    }
    return _store->syncActivity();
}

void ItemsFeed::_onStoreChanged() {
    std::shared_ptr<ListStore> store = _stores.store();
    if (_stopped || store == _store) {
        return;
    }
    // A database that has completed a sync before holds the user's data: used at once. A
    // brand-new one is empty until its first sync; until then the items shown come from the
    // backend, and its first sync brings them in. Back on the backend, everything comes from
    // there again.
    const bool itemsNow = !store->isLocal() || store->hasSynced();
    _bind(std::move(store), itemsNow);
    if (itemsNow) {
        // The same list from the other store: the rows stay until the new source emits.
        if (_listId) {
            _build();
        }
        emit reloadRequested();
    }
}

void ItemsFeed::_bind(std::shared_ptr<ListStore> store, bool itemsInUse) {
    const bool wasLocal = usesLocalDatabase();
    disconnect(_listsChangeSubscription);
    disconnect(_firstSyncSubscription);
    disconnect(_syncStatusSubscription);
    _store = std::move(store);
    _storeItemsInUse = itemsInUse;
    _listsChangeSubscription =
        connect(_store.get(), &ListStore::listsChanged, this, &ItemsFeed::reloadRequested);
    // Only a local database's sync client says anything; the backend's polling source speaks
    // for itself through its fetches.
    _syncStatusSubscription = connect(_store.get(), &ListStore::syncActivityChanged, this,
                                      &ItemsFeed::syncActivityObserved);
    if (!_store->hasSynced()) {
        _firstSyncSubscription =
            connect(_store.get(), &ListStore::firstSyncCompleted, this, &ItemsFeed::_onFirstSync);
    }
    if (wasLocal != usesLocalDatabase()) {
        emit usesLocalDatabaseChanged();
    }
}

void ItemsFeed::_onFirstSync() {
    disconnect(_firstSyncSubscription);
    // Items already in use: the screen's sync status listener takes the first sync up.
    if (_stopped || _storeItemsInUse) {
        return;
    }
    _storeItemsInUse = true;
    if (_listId) {
        _build();
    }
    emit reloadRequested();
}

void ItemsFeed::show(const std::optional<QString>& listId) {
    if (_stopped) {
        return;
    }
    if (!listId) {
        _listId.reset();
        _replaceSource(std::make_unique<EmptyItemsSource>());
        return;
    }
    if (_listId == listId) {
        return;
    }
    _listId = listId;
    _build();
}

void ItemsFeed::_build() {
    const std::shared_ptr<ListStore> store = _storeItemsInUse ? _store : _stores.backendStore();
    if (!store->isLocal()) {
        emit syncStateObserved(SyncState::pollingStarted());
    }
    std::unique_ptr<ItemsSource> source = store->watchItems(*_listId);
    if (!source) {
        brelo::log(brelo::tags::shoppingListScreen,
                   QStringLiteral("No backend client: the items cannot be fetched."));
    }
    _replaceSource(std::move(source));
}

void ItemsFeed::_replaceSource(std::unique_ptr<ItemsSource> source) {
    if (_itemsStream) {
        _itemsStream->disconnect(this);
        // Closing ends a polling source; it may be emitting right now, so it goes later.
        _itemsStream->close();
        _itemsStream.release()->deleteLater();
    }
    _itemsStream = std::move(source);
    if (!_itemsStream) {
        return;
    }
    connect(_itemsStream.get(), &ItemsSource::itemsEmitted, this, &ItemsFeed::itemsEmitted);
    connect(_itemsStream.get(), &ItemsSource::failed, this, &ItemsFeed::failed);
    connect(_itemsStream.get(), &ItemsSource::fetchSucceeded, this,
            [this] { emit syncStateObserved(SyncState::pollingSucceeded()); });
    connect(_itemsStream.get(), &ItemsSource::fetchFailed, this,
            [this] { emit syncStateObserved(SyncState::pollingFailed()); });
    _itemsStream->start();
}
