/*
 * Chooses the ListStore behind the user's data. store() returns the cached local store while
 * PowerSyncRepository reports an initialized database, and the backend store otherwise. Each cache
 * is rebuilt when its database or client pointer changes. A database change is forwarded as
 * storeChanged.
 */
#include "services/list_store_provider.h"

#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "stores/local_list_store.h"
#include "stores/remote_list_store.h"

namespace {

// Stores are QObjects that may be emitting when the last holder lets go: they are deleted from
// the event loop.
template <typename Store, typename... Args> std::shared_ptr<Store> makeStore(Args&&... args) {
    // The custom deleter calls deleteLater instead of delete, so the store is destroyed from the
    // event loop.
    return std::shared_ptr<Store>(new Store(std::forward<Args>(args)...),
                                  [](Store* store) { store->deleteLater(); });
}

} // namespace

DatabaseListStoreProvider::DatabaseListStoreProvider(PowerSyncDatabaseNotifier& databases,
                                                     QObject* parent)
    : ListStoreProvider(parent) {
    // Signal-to-signal connection: every databaseChanged is re-emitted as storeChanged.
    connect(&databases, &PowerSyncDatabaseNotifier::databaseChanged, this,
            &ListStoreProvider::storeChanged);
}

DatabaseListStoreProvider::~DatabaseListStoreProvider() = default;

std::shared_ptr<ListStore> DatabaseListStoreProvider::store() {
    PowerSyncRepository repository;
    if (!repository.isPowerSyncInitialized()) {
        return backendStore();
    }
    std::shared_ptr<powersync::Database> database = repository.db();
    // Reuses the local store only while it wraps the very database now open; a switch of user
    // opens a new Database and so yields a new store.
    if (!_local || _local->database() != database.get()) {
        _local = makeStore<LocalListStore>(
            std::move(database), [] { return PowerSyncRepository().db(); }, backendStore());
    }
    return _local;
}

std::shared_ptr<ListStore> DatabaseListStoreProvider::backendStore() {
    AppServices& services = AppServices::current();
    // Null when no backend client is installed; the remote store is built with it anyway.
    supabase::Client* client = services.hasBackendClient() ? &services.backendClient() : nullptr;
    // Rebuilt whenever the installed client pointer changes, e.g. null before a client exists.
    if (!_backend || _backend->client() != client) {
        _backend = makeStore<RemoteListStore>(client);
    }
    return _backend;
}
