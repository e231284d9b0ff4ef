#include "screens/shopping_list_screen.h"

#include "models/record_error.h"
#include "models/record_fields.h"
#include "native_services.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "screens/deep_link_listener.h"
#include "screens/item_reorder.h"
#include "screens/items_source.h"
#include "screens/local_items_source.h"
#include "screens/web_items_source.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "services/service_error.h"
#include "services/shopping_list_service.h"
#include "utils/log.h"
#include "widgets/styled_snack_bar.h"

#include <QQmlEngine>
#include <exception>
#include <typeinfo>

namespace {

const QString screenTag = QStringLiteral("[ShoppingListScreen] ");
const QString addTag = QStringLiteral("[ADD] ");

// The text form of a failure, as the error view shows it.
QString failureText(const std::exception& error) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&error)) {
        return QStringLiteral("Exception: ") + service->message();
    }
    if (const auto* record = dynamic_cast<const RecordError*>(&error)) {
        return QStringLiteral("Exception: ") + record->message();
    }
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

// Runs a task nobody waits for; whatever it throws ends here, logged.
QCoro::Task<> runDetached(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        brelo::log(screenTag, what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        brelo::log(screenTag, what + QStringLiteral(" failed"));
    }
}

void detach(QCoro::Task<> task, const QString& what) {
    // The task runs on by itself; its frame goes when it ends.
    [[maybe_unused]] QCoro::Task<> running = runDetached(std::move(task), what);
}

// A whole number typed into a field: decimal digits with an optional sign, blanks around
// ignored; anything else is no number.
std::optional<qint64> parseWholeNumber(const QString& text) {
    return RecordFields::parseDecimalInteger(text.trimmed());
}

} // namespace

ShoppingListScreen::ShoppingListScreen(QObject* parent)
    : QObject(parent)
    , _snackBar(new StyledSnackBar(this)) {}

ShoppingListScreen::~ShoppingListScreen() {
    dispose();
}

void ShoppingListScreen::componentComplete() {
    start();
}

void ShoppingListScreen::start() {
    if (_started || _disposed) {
        return;
    }
    _started = true;
    // A database that is open now is followed at once; one that opens later (the first
    // sign-in opens it behind the shown screen) is taken up when the repository announces it.
    std::shared_ptr<powersync::Database> database;
    try {
        PowerSyncRepository repository;
        if (repository.isPowerSyncInitialized()) {
            database = repository.db();
        }
    } catch (const std::exception& error) {
        brelo::log(screenTag,
                   QStringLiteral("No local database: ") + QString::fromUtf8(error.what()));
    }
    if (database) {
        _bindDatabase(std::move(database), true);
    }
    _databaseAnnouncements =
        connect(&powerSyncDatabaseNotifier(), &PowerSyncDatabaseNotifier::databaseChanged, this,
                &ShoppingListScreen::_onDatabaseChanged);
    _setupDeepLinkListener();
    // Bound first, so that the first load builds its items source on the database.
    _startLoad();
}

void ShoppingListScreen::_setupDeepLinkListener() {
    if (QObject* inbox = native_services::find(qmlEngine(this), native_services::deepLinks())) {
        _deepLinkSubscription = std::make_unique<DeepLinkListener>(inbox, this);
    }
}

void ShoppingListScreen::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _deepLinkSubscription.reset();
    disconnect(_databaseAnnouncements);
    disconnect(_listsChangeSubscription);
    disconnect(_databaseStatusSubscription);
    if (_webRefreshController) {
        _webRefreshController->close();
    }
    if (_itemsStream) {
        _itemsStream->disconnect(this);
        _itemsStream.reset();
    }
    _boundDatabase.reset();
}

bool ShoppingListScreen::_isShown(const QPointer<ShoppingListScreen>& screen) {
    return screen && !screen->_disposed;
}

// ---- what the screen draws ----

QVariantList ShoppingListScreen::listsValue() const {
    QVariantList lists;
    lists.reserve(_lists.size());
    for (const ShoppingList& list : _lists) {
        lists.append(QVariant::fromValue(list));
    }
    return lists;
}

QVariant ShoppingListScreen::currentListValue() const {
    return _currentList ? QVariant::fromValue(*_currentList) : QVariant();
}

QString ShoppingListScreen::currentListId() const {
    return _currentList ? _currentList->id() : QString();
}

QVariant ShoppingListScreen::currentUserProfileValue() const {
    return _currentUserProfile ? QVariant::fromValue(*_currentUserProfile) : QVariant();
}

void ShoppingListScreen::setItemNameText(const QString& text) {
    if (text != _itemNameText) {
        _itemNameText = text;
        emit addItemFieldsChanged();
    }
}

void ShoppingListScreen::setItemQuantityText(const QString& text) {
    if (text != _itemQuantityText) {
        _itemQuantityText = text;
        emit addItemFieldsChanged();
    }
}

void ShoppingListScreen::setItemUnitText(const QString& text) {
    if (text != _itemUnitText) {
        _itemUnitText = text;
        emit addItemFieldsChanged();
    }
}

// ---- loading ----

void ShoppingListScreen::_startLoad() {
    detach(_loadData(), QStringLiteral("Loading"));
}

QCoro::Task<> ShoppingListScreen::_loadData() {
    const QPointer<ShoppingListScreen> self(this);
    if (_disposed) {
        co_return;
    }
    if (_loadError) {
        _setLoadError(std::nullopt);
    }
    try {
        // Tasks are awaited as named values: GCC 12 mishandles temporaries in co_await
        // expressions.
        QCoro::Task<std::optional<UserProfile>> profileTask =
            ShoppingListService::getCurrentUserProfile();
        const std::optional<UserProfile> profile = co_await std::move(profileTask);
        QCoro::Task<QList<ShoppingList>> listsTask = ShoppingListService::getUserLists();
        const QList<ShoppingList> lists = co_await std::move(listsTask);
        if (!_isShown(self)) {
            co_return;
        }
        if (profile != _currentUserProfile) {
            _currentUserProfile = profile;
            emit currentUserProfileChanged();
        }
        _setLists(lists);

        if (lists.isEmpty()) {
            QCoro::Task<std::optional<ShoppingList>> defaultTask =
                ShoppingListService::getOrCreateDefaultList();
            const std::optional<ShoppingList> defaultList = co_await std::move(defaultTask);
            if (!_isShown(self)) {
                co_return;
            }
            if (!defaultList) {
                // The items of a list that is no longer current must not stay on screen.
                _setCurrentList(std::nullopt);
            } else {
                _setLists({*defaultList});
                _currentList = defaultList;
                emit currentListChanged();
                _rebuildItemsStream();
            }
        } else {
            const bool currentIsListed =
                _currentList &&
                std::any_of(lists.cbegin(), lists.cend(),
                            [&](const ShoppingList& l) { return l.id() == _currentList->id(); });
            // A current list that is still listed keeps the record it had.
            if (!currentIsListed) {
                _currentList = lists.first();
                emit currentListChanged();
                _rebuildItemsStream();
            }
        }
        if (_currentList) {
            detach(ShoppingListService::syncListProfiles(_currentList->id()),
                   QStringLiteral("Profile sync"));
        }
    } catch (const std::exception& error) {
        if (_isShown(self)) {
            _setLoadError(failureText(error));
        }
    } catch (...) {
        if (_isShown(self)) {
            _setLoadError(QStringLiteral("Exception: unknown error"));
        }
    }
    if (!_isShown(self)) {
        co_return;
    }
    if (_isLoading) {
        _isLoading = false;
        emit isLoadingChanged();
    }
    emit loadFinished();
}

void ShoppingListScreen::_setLoadError(std::optional<QString> error) {
    if (error != _loadError) {
        _loadError = std::move(error);
        emit loadErrorChanged();
    }
}

void ShoppingListScreen::_setLists(QList<ShoppingList> lists) {
    if (!_listsEqual(_lists, lists)) {
        _lists = std::move(lists);
        emit listsChanged();
    }
}

void ShoppingListScreen::_setCurrentList(std::optional<ShoppingList> list) {
    const bool sameList =
        list.has_value() == _currentList.has_value() && (!list || list->id() == _currentList->id());
    const bool sameRecord = sameList && list == _currentList;
    _currentList = std::move(list);
    if (!sameRecord) {
        emit currentListChanged();
    }
    if (!sameList || !_currentList) {
        _itemsStreamListId.reset();
        _rebuildItemsStream();
    }
}

void ShoppingListScreen::switchToList(const QString& listId) {
    for (const ShoppingList& list : std::as_const(_lists)) {
        if (list.id() == listId) {
            _switchToList(list);
            return;
        }
    }
}

void ShoppingListScreen::_switchToList(const ShoppingList& list) {
    if (_disposed || (_currentList && _currentList->id() == list.id())) {
        return;
    }
    _currentList = list;
    _itemsStreamListId.reset();
    _rebuildItemsStream();
    emit currentListChanged();
    detach(ShoppingListService::syncListProfiles(list.id()), QStringLiteral("Profile sync"));
}

bool ShoppingListScreen::_listsEqual(const QList<ShoppingList>& a, const QList<ShoppingList>& b) {
    return a == b;
}

// ---- the items source ----

void ShoppingListScreen::_rebuildItemsStream() {
    if (_disposed) {
        return;
    }
    if (!_currentList) {
        _itemsStreamListId.reset();
        _replaceItemsSource(std::make_unique<EmptyItemsSource>());
        return;
    }
    if (_itemsStreamListId == _currentList->id()) {
        return;
    }
    const QString listId = _currentList->id();
    if (_shownItemsListId != listId) {
        // Another list's rows go at once; the new list's arrive with its first emission.
        _shownItemsListId = listId;
        _latestItems.clear();
        _setItemsError(std::nullopt);
        _applyItemsToModel();
    }
    _itemsStreamListId = listId;
    if (_boundDatabase && _localItemsInUse) {
        _replaceItemsSource(std::make_unique<LocalItemsSource>(*_boundDatabase, listId));
        return;
    }
    _updateSyncStatus(true, true, false, false);
    std::unique_ptr<WebItemsSource> source = _createWebItemsStream(listId);
    if (!source) {
        _replaceItemsSource(nullptr);
        return;
    }
    WebItemsSource* polling = source.get();
    _replaceItemsSource(std::move(source));
    _webRefreshController = polling;
}

std::unique_ptr<WebItemsSource> ShoppingListScreen::_createWebItemsStream(const QString& listId) {
    AppServices& services = AppServices::current();
    if (!services.hasBackendClient()) {
        brelo::log(screenTag, QStringLiteral("No backend client: the items cannot be fetched."));
        return nullptr;
    }
    return std::make_unique<WebItemsSource>(services.backendClient(), listId);
}

void ShoppingListScreen::_replaceItemsSource(std::unique_ptr<ItemsSource> source) {
    if (_itemsStream) {
        _itemsStream->disconnect(this);
        // Closing the old trigger ends the old polling source.
        if (_webRefreshController && _webRefreshController.data() == _itemsStream.get()) {
            _webRefreshController->close();
        }
        // It may be emitting right now.
        _itemsStream.release()->deleteLater();
    }
    _webRefreshController = nullptr;
    _itemsStream = std::move(source);
    if (!_itemsStream) {
        return;
    }
    connect(_itemsStream.get(), &ItemsSource::itemsEmitted, this,
            &ShoppingListScreen::_onItemsEmitted);
    connect(_itemsStream.get(), &ItemsSource::failed, this, &ShoppingListScreen::_onItemsFailed);
    if (auto* polling = qobject_cast<WebItemsSource*>(_itemsStream.get())) {
        connect(polling, &WebItemsSource::fetchSucceeded, this,
                [this] { _updateSyncStatus(true, false, false, false); });
        connect(polling, &WebItemsSource::fetchFailed, this,
                [this] { _updateSyncStatus(false, false, true, false); });
    }
    _itemsStream->start();
}

void ShoppingListScreen::_onItemsEmitted(const QList<ShoppingItem>& items) {
    _latestItems = items;
    _setItemsError(std::nullopt);
    _applyItemsToModel();
    emit itemsApplied();
}

void ShoppingListScreen::_onItemsFailed(const QString& message) {
    brelo::log(screenTag, QStringLiteral("Items query failed: ") + message);
    _setItemsError(message);
}

void ShoppingListScreen::_setItemsError(std::optional<QString> error) {
    if (error != _itemsError) {
        _itemsError = std::move(error);
        emit itemsErrorChanged();
    }
}

void ShoppingListScreen::_applyItemsToModel() {
    _itemsModel.applyItems(ItemReorder::displayOrder(_latestItems, _pendingItemOrder));
    // The database shows the dragged order now: the held order has done its work.
    if (_pendingItemOrder && ItemReorder::isEchoed(_latestItems, *_pendingItemOrder)) {
        _pendingItemOrder.reset();
    }
}

// ---- following the local database ----

void ShoppingListScreen::_onDatabaseChanged() {
    if (_disposed) {
        return;
    }
    std::shared_ptr<powersync::Database> database;
    try {
        PowerSyncRepository repository;
        if (repository.isPowerSyncInitialized()) {
            database = repository.db();
        }
    } catch (const std::exception& error) {
        brelo::log(screenTag,
                   QStringLiteral("No local database: ") + QString::fromUtf8(error.what()));
    }
    if (database == _boundDatabase) {
        return;
    }
    if (!database) {
        // Back to the backend until a database opens again.
        _bindDatabase(nullptr, false);
        _useCurrentItemsSource();
        _startLoad();
        return;
    }
    // A database that has completed a sync before holds the user's data: use it at once.
    // A brand-new one is empty until its first sync; until then the lists and items shown
    // come from the backend, and its first sync brings them in.
    const bool synced = database->currentStatus().hasSynced;
    _bindDatabase(std::move(database), synced);
    if (synced) {
        _useCurrentItemsSource();
        _startLoad();
    }
}

void ShoppingListScreen::_bindDatabase(std::shared_ptr<powersync::Database> database,
                                       bool useItemsNow) {
    const bool wasBound = _boundDatabase != nullptr;
    disconnect(_listsChangeSubscription);
    disconnect(_databaseStatusSubscription);
    _boundDatabase = std::move(database);
    _localItemsInUse = _boundDatabase && useItemsNow;
    if (_boundDatabase) {
        // The sync client folds a burst of changes into one event.
        _listsChangeSubscription =
            connect(_boundDatabase.get(), &powersync::Database::tablesChanged, this,
                    [this](const QSet<QString>& tables) {
                        if (tables.contains(QStringLiteral("lists")) ||
                            tables.contains(QStringLiteral("list_members"))) {
                            _startLoad();
                        }
                    });
        _boundDatabaseSynced = _boundDatabase->currentStatus().hasSynced;
        if (!_boundDatabaseSynced) {
            _databaseStatusSubscription =
                connect(_boundDatabase.get(), &powersync::Database::statusChanged, this,
                        &ShoppingListScreen::_onDatabaseStatus);
        }
    }
    if (wasBound != (_boundDatabase != nullptr)) {
        emit usesLocalDatabaseChanged();
    }
}

void ShoppingListScreen::_onDatabaseStatus(const powersync::SyncStatus& status) {
    if (_disposed || _boundDatabaseSynced || !status.hasSynced) {
        return;
    }
    disconnect(_databaseStatusSubscription);
    _boundDatabaseSynced = true;
    if (!_localItemsInUse) {
        _localItemsInUse = true;
        _useCurrentItemsSource();
        _startLoad();
    } else if (!_currentList) {
        // A load before the first sync found no list and created none, as the user's lists
        // could still be on their way; now the default list can be found or created.
        _startLoad();
    }
}

void ShoppingListScreen::_useCurrentItemsSource() {
    // The same list from the other source: the rows stay until the new source emits.
    if (_currentList) {
        _itemsStreamListId.reset();
        _rebuildItemsStream();
    }
}

// ---- the sync chip ----

void ShoppingListScreen::_updateSyncStatus(bool connected, bool downloading, bool hasIssue,
                                           bool uploading) {
    QString label;
    QRgb color = 0;
    if (hasIssue) {
        label = QStringLiteral("Sync failed");
        color = failedColor;
    } else if (!connected) {
        label = QStringLiteral("Offline");
        color = offlineColor;
    } else if (uploading || downloading) {
        label = QStringLiteral("Syncing");
        color = syncingColor;
    } else {
        label = QStringLiteral("Synced");
        color = syncedColor;
    }
    if (label == _syncLabel && QColor::fromRgba(color) == _syncColor) {
        return;
    }
    _syncLabel = label;
    _syncColor = QColor::fromRgba(color);
    emit syncStatusChanged();
}

void ShoppingListScreen::_setRetrying(bool retrying) {
    if (retrying != _isRetrying) {
        _isRetrying = retrying;
        emit isRetryingChanged();
    }
}

void ShoppingListScreen::_setRecording(bool recording) {
    if (recording != _isRecording) {
        _isRecording = recording;
        emit isRecordingChanged();
    }
}

// ---- gestures ----

void ShoppingListScreen::_showError(const QString& message) {
    if (!_disposed && _snackBar) {
        _snackBar->error(message);
    }
}

void ShoppingListScreen::onAddButtonTap() {
    brelo::log(addTag, QStringLiteral("_onAddButtonTap called, isDesktop=true"));
    brelo::log(addTag, QStringLiteral("Desktop path — calling _showAddItemDialog"));
    _showAddItemDialog();
}

void ShoppingListScreen::_showAddItemDialog() {
    brelo::log(addTag, QStringLiteral("_showAddItemDialog called, context=ShoppingListScreen(") +
                           currentListId() + QStringLiteral("), mounted=true"));
    emit addItemDialogRequested();
}

bool ShoppingListScreen::addItem(QObject* dialog) {
    if (_disposed || _itemNameText.isEmpty() || !_currentList || _addsInFlight.contains(dialog)) {
        return false;
    }
    const bool wasAdding = isAddingItem();
    _addsInFlight.insert(dialog);
    if (!wasAdding) {
        emit isAddingItemChanged();
    }
    detach(_addItem(QPointer<QObject>(dialog), dialog), QStringLiteral("Adding an item"));
    return true;
}

QCoro::Task<> ShoppingListScreen::_addItem(QPointer<QObject> dialog, QObject* dialogKey) {
    const QPointer<ShoppingListScreen> self(this);
    // The add path stores the texts as typed: no trimming.
    const QString listId = _currentList->id();
    const QString name = _itemNameText;
    const std::optional<qint64> quantity = parseWholeNumber(_itemQuantityText);
    const std::optional<QString> unit =
        _itemUnitText.isEmpty() ? std::nullopt : std::optional<QString>(_itemUnitText);
    bool added = false;
    try {
        QCoro::Task<ShoppingItem> task = ShoppingListService::addItem(listId, name, quantity, unit);
        (void)co_await std::move(task);
        added = true;
    } catch (const std::exception& error) {
        if (self) {
            brelo::log(addTag, QStringLiteral("Adding failed: ") + QString::fromUtf8(error.what()));
        }
    } catch (...) {
    }
    if (!_isShown(self)) {
        co_return;
    }
    _addsInFlight.remove(dialogKey);
    if (!isAddingItem()) {
        emit isAddingItemChanged();
    }
    if (added) {
        setItemNameText({});
        setItemQuantityText({});
        setItemUnitText({});
    } else {
        _showError(QStringLiteral("Error adding item"));
    }
    emit addItemFinished(dialog.data(), added);
}

void ShoppingListScreen::requestEditItem(const QString& itemId) {
    for (const ShoppingItem& item : std::as_const(_latestItems)) {
        if (item.id() == itemId) {
            emit editItemDialogRequested(item.id(), item.name(),
                                         item.quantity() ? QString::number(*item.quantity())
                                                         : QString(),
                                         item.unit().value_or(QString()));
            return;
        }
    }
}

bool ShoppingListScreen::saveEditedItem(const QString& itemId, const QString& name,
                                        const QString& quantityText, const QString& unitText) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) {
        return false;
    }
    const QString trimmedUnit = unitText.trimmed();
    detach(_updateItem(itemId, trimmedName, parseWholeNumber(quantityText),
                       trimmedUnit.isEmpty() ? std::nullopt : std::optional<QString>(trimmedUnit)),
           QStringLiteral("Updating an item"));
    return true;
}

QCoro::Task<> ShoppingListScreen::_updateItem(QString itemId, QString name,
                                              std::optional<qint64> quantity,
                                              std::optional<QString> unit) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<> task = ShoppingListService::updateItem(itemId, name, quantity, unit);
        co_await std::move(task);
    } catch (...) {
        if (_isShown(self)) {
            _showError(QStringLiteral("Failed to update item"));
        }
    }
}

void ShoppingListScreen::toggleItem(const QString& itemId, bool isChecked) {
    detach(_toggleItem(itemId, isChecked), QStringLiteral("Ticking an item"));
}

QCoro::Task<> ShoppingListScreen::_toggleItem(QString itemId, bool isChecked) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<> task = ShoppingListService::toggleItem(itemId, !isChecked);
        co_await std::move(task);
    } catch (const std::exception& error) {
        brelo::log(QStringLiteral("TOGGLE ERROR ["),
                   itemId + QStringLiteral("]: ") + QString::fromUtf8(error.what()));
        // C++ exceptions carry no stack trace: the exception's type stands in for it.
        brelo::log(QStringLiteral("TOGGLE STACK: "), QStringLiteral("not recorded (") +
                                                         QString::fromLatin1(typeid(error).name()) +
                                                         QLatin1Char(')'));
        if (_isShown(self)) {
            _showError(QStringLiteral("Error toggling item"));
        }
    } catch (...) {
        brelo::log(QStringLiteral("TOGGLE ERROR ["), itemId + QStringLiteral("]: unknown error"));
        brelo::log(QStringLiteral("TOGGLE STACK: "), QStringLiteral("not recorded"));
        if (_isShown(self)) {
            _showError(QStringLiteral("Error toggling item"));
        }
    }
}

void ShoppingListScreen::deleteItem(const QString& itemId) {
    detach(_deleteItem(itemId), QStringLiteral("Deleting an item"));
}

QCoro::Task<> ShoppingListScreen::_deleteItem(QString itemId) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<> task = ShoppingListService::deleteItem(itemId);
        co_await std::move(task);
    } catch (...) {
        if (_isShown(self)) {
            _showError(QStringLiteral("Error deleting item"));
        }
    }
}

void ShoppingListScreen::reorderItems(int oldIndex, int newIndex) {
    _onReorderItems(_itemsModel.uncheckedItems(), oldIndex, newIndex);
}

void ShoppingListScreen::_onReorderItems(const QList<ShoppingItem>& shownUnchecked, int oldIndex,
                                         int newIndex) {
    std::optional<ItemReorder::Plan> reorder =
        ItemReorder::plan(shownUnchecked, oldIndex, newIndex);
    if (!reorder || _disposed) {
        return;
    }
    // The section shows the new order at once and keeps it until the database echoes it.
    _pendingItemOrder = reorder->order;
    _applyItemsToModel();
    detach(_writePositions(reorder->positions), QStringLiteral("Saving the item order"));
}

QCoro::Task<> ShoppingListScreen::_writePositions(QList<std::pair<QString, qint64>> positions) {
    // A failure leaves the dragged order on screen; it is only logged (by runDetached).
    QCoro::Task<> task = ShoppingListService::updateItemPositions(std::move(positions));
    co_await std::move(task);
}

void ShoppingListScreen::refresh() {
    if (_disposed) {
        return;
    }
    ++_refreshesRunning;
    if (_refreshesRunning == 1) {
        emit isRefreshingChanged();
    }
    detach(_refresh(), QStringLiteral("Refreshing"));
}

QCoro::Task<> ShoppingListScreen::_refresh() {
    const QPointer<ShoppingListScreen> self(this);
    QCoro::Task<> load = _loadData();
    co_await std::move(load);
    if (!self) {
        co_return;
    }
    --_refreshesRunning;
    if (_refreshesRunning == 0) {
        emit isRefreshingChanged();
    }
}

void ShoppingListScreen::retry() {
    _startLoad();
}
