#pragma once

#include <QObject>
#include <memory>

class ListStore;
class LocalListStore;
class PowerSyncDatabaseNotifier;
class RemoteListStore;

// Which ListStore holds the signed-in user's data right now. ShoppingListService asks it once
// per operation; the main screen follows it for its live data. AppServices holds the one in use.
class ListStoreProvider : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The store in use now; never null.
    [[nodiscard]] virtual std::shared_ptr<ListStore> store() = 0;
    // The backend's store, whatever store() is: the items of a list come from there while a
    // local database that has just opened waits for its first sync.
    [[nodiscard]] virtual std::shared_ptr<ListStore> backendStore() = 0;

signals:
    // store() hands out another store from now on.
    void storeChanged();
};

// The application's stores: the local database's while PowerSyncRepository has one open for the
// signed-in user, the backend's (through the installed backend client) otherwise.
class DatabaseListStoreProvider final : public ListStoreProvider {
    Q_OBJECT

public:
    // Announces a change of store whenever `databases` announces a change of database.
    explicit DatabaseListStoreProvider(PowerSyncDatabaseNotifier& databases,
                                       QObject* parent = nullptr);
    ~DatabaseListStoreProvider() override;

    [[nodiscard]] std::shared_ptr<ListStore> store() override;
    [[nodiscard]] std::shared_ptr<ListStore> backendStore() override;

private:
    std::shared_ptr<LocalListStore> _local;
    std::shared_ptr<RemoteListStore> _backend;
};
