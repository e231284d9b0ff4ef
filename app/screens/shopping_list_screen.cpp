/*
 * Drives the main shopping list screen. It loads the user's profile and lists from the list
 * service, picks a current list, and points an ItemsFeed at that list's id; the feed's emissions
 * fill the items model and its sync state sets the chip. Each user action starts a coroutine
 * through detach, which logs whatever it throws. After every await the coroutine checks, through a
 * QPointer and _disposed, that the screen is still live before it touches state. start (run from
 * componentComplete) must come before loading, and dispose, also run by the destructor, stops the
 * feed, the timer and the subscriptions, after which most entry points do nothing.
 */
#include "screens/shopping_list_screen.h"

#include "models/record_error.h"
#include "models/record_fields.h"
#include "screens/deep_link_listener.h"
#include "screens/item_reorder.h"
#include "services/app_services.h"
#include "services/auth_service.h"
#include "services/error_text.h"
#include "services/list_store_provider.h"
#include "services/service_error.h"
#include "services/shopping_list_service.h"
#include "services/sync_issue_notifier.h"
#include "services/widget_service.h"
#include "shell/native_services.h"
#include "theme/brelo_colors.h"
#include "utils/log.h"
#include "widgets/styled_snack_bar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <chrono>
#include <exception>
#include <typeinfo>

namespace {

// How long a manual retry waits for a complete sync.
constexpr std::chrono::seconds retryTimeout(10);
// The length of an invite code.
constexpr qsizetype inviteCodeLength = 6;

// Runs a task nobody waits for; whatever it throws ends here, logged.
QCoro::Task<> runDetached(QCoro::Task<> task, QString what) {
    try {
        // Awaiting the task inside this wrapper gives its exceptions a place to be caught. `what`
        // names the action in the log line, as in "Loading failed: …".
        co_await std::move(task);
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::shoppingListScreen,
                   what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        // Exceptions not derived from std::exception get the same line without a message.
        brelo::log(brelo::tags::shoppingListScreen, what + QStringLiteral(" failed"));
    }
}

// The task is moved into the wrapper, leaving the caller's handle empty; the wrapper's own handle
// is dropped at once.
void detach(QCoro::Task<> task, const QString& what) {
    // The task runs on by itself; its frame goes when it ends.
    [[maybe_unused]] QCoro::Task<> running = runDetached(std::move(task), what);
}

// A whole number typed into a field: decimal digits with an optional sign, blanks around
// ignored; anything else is no number.
std::optional<qint64> parseWholeNumber(const QString& text) {
    // Trimming happens here, before the digit parse, so " 12 " gives 12. Both the add and the edit
    // path pass an empty result on as the quantity.
    return RecordFields::parseDecimalInteger(text.trimmed());
}

} // namespace

// The snack bar is parented to the screen, so it lives exactly as long as the screen.
ShoppingListScreen::ShoppingListScreen(QObject* parent)
    : QObject(parent)
    , _itemsFeed(AppServices::current().listStores())
    , _snackBar(new StyledSnackBar(this)) {
    // A failure from the feed only records an items error, and a reload request runs a full
    // _loadData (profile and lists), not just an items refresh.
    connect(&_itemsFeed, &ItemsFeed::itemsEmitted, this, &ShoppingListScreen::_onItemsEmitted);
    connect(&_itemsFeed, &ItemsFeed::failed, this, &ShoppingListScreen::_onItemsFailed);
    connect(&_itemsFeed, &ItemsFeed::syncStateObserved, this,
            &ShoppingListScreen::_updateSyncStatus);
    connect(&_itemsFeed, &ItemsFeed::reloadRequested, this, &ShoppingListScreen::_startLoad);
    // Single shot at 500 ms. _applyItemsToModel restarts it on every model update, so a burst of
    // emissions ends in one widget update half a second after the last one.
    _widgetRefreshTimer.setSingleShot(true);
    _widgetRefreshTimer.setInterval(500);
    connect(&_widgetRefreshTimer, &QTimer::timeout, this, [this] {
        // The widget gets whichever list is current when the timer fires, which may not be the one
        // that started it.
        if (_currentList) {
            detach(WidgetService::updateWidget(_currentList->id()),
                   QStringLiteral("Widget refresh"));
        }
    });
    connect(&_itemsFeed, &ItemsFeed::syncActivityObserved, this,
            &ShoppingListScreen::_onSyncActivity);
    connect(&_itemsFeed, &ItemsFeed::usesLocalDatabaseChanged, this,
            &ShoppingListScreen::_takeUpSyncActivity);
    // The tab strip is rebuilt from the lists and the current id whenever either one changes.
    const auto refreshTabs = [this] { _listTabs.apply(_lists, currentListId()); };
    connect(this, &ShoppingListScreen::listsChanged, this, refreshTabs);
    connect(this, &ShoppingListScreen::currentListChanged, this, refreshTabs);
}

ShoppingListScreen::~ShoppingListScreen() {
    // Runs the same teardown as an explicit dispose; if dispose already ran, this returns at once.
    dispose();
}

void ShoppingListScreen::componentComplete() {
    start();
}

void ShoppingListScreen::start() {
    // Runs once; a second call, or a call after dispose, does nothing.
    if (_started || _disposed) {
        return;
    }
    _started = true;
    // Only a GUI application reports state changes; without one, no widget sync runs on
    // activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        _lifecycleSubscription =
            connect(app, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) {
                        // Each return to the foreground pulls items changed in the home widget
                        // into the database.
                        if (state == Qt::ApplicationActive) {
                            detach(_syncFromWidget(), QStringLiteral("Widget sync"));
                        }
                    });
    }
    _setupDeepLinkListener();
    // Bound first, so that the first load builds its items source on the store in use.
    _itemsFeed.start();
    // The connection is kept so that dispose can cut it.
    _syncIssueListener =
        connect(&syncIssueNotifier(), &SyncIssueNotifier::valueChanged, this,
                [this](const SyncIssueState& value) { _onSyncIssueChanged(value.hasIssue); });
    // Reads the current sync activity once, before the first load starts.
    _takeUpSyncActivity();
    _startLoad();
}

void ShoppingListScreen::_setupDeepLinkListener() {
    // Without the deep-link service in this object's QML engine, no listener is made.
    if (QObject* inbox = native_services::find(qmlEngine(this), native_services::deepLinks())) {
        _deepLinkSubscription = std::make_unique<DeepLinkListener>(inbox, this);
    }
}

void ShoppingListScreen::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so coroutines that resume later see the screen as gone through _isShown.
    _disposed = true;
    disconnect(_lifecycleSubscription);
    disconnect(_syncIssueListener);
    _deepLinkSubscription.reset();
    _widgetRefreshTimer.stop();
    _itemsFeed.stop();
}

bool ShoppingListScreen::_isShown(const QPointer<ShoppingListScreen>& screen) {
    // A resumed coroutine needs both checks: the QPointer is null once the object is destroyed,
    // while _disposed is true after dispose even though the object still exists.
    return screen && !screen->_disposed;
}

// ---- the state ----

QString ShoppingListScreen::currentListId() const {
    return _currentList ? _currentList->id() : QString();
}

void ShoppingListScreen::setItemNameText(const QString& text) {
    // Equal text emits nothing.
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
        // An earlier failure is cleared as the new load starts, so its error does not stay up
        // while this load runs.
        _setLoadError(std::nullopt);
    }
    try {
        // Tasks are awaited as named values: GCC 12 mishandles temporaries in co_await
        // expressions.
        QCoro::Task<std::optional<UserProfile>> profileTask =
            ShoppingListService::getCurrentUserProfile();
        // Profile and lists are fetched one after the other. If either throws, the exception
        // becomes the load error and neither the profile nor the lists change.
        const std::optional<UserProfile> profile = co_await std::move(profileTask);
        QCoro::Task<QList<ShoppingList>> listsTask = ShoppingListService::getUserLists();
        const QList<ShoppingList> lists = co_await std::move(listsTask);
        // Checked only after both awaits: the screen may have been disposed during either.
        if (!_isShown(self)) {
            co_return;
        }
        if (profile != _currentUserProfile) {
            _currentUserProfile = profile;
            emit currentUserProfileChanged();
        }
        _setLists(lists);

        // An empty result asks the service for the default list. Getting none leaves the screen
        // with no current list; _onSyncActivity reloads once the first sync completes.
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
                // The default list becomes the only tab and the current list. currentListChanged
                // is emitted directly, and the rebuild then points the feed at it.
                _setLists({*defaultList});
                _currentList = defaultList;
                emit currentListChanged();
                _rebuildItemsStream();
            }
        } else {
            // Example: current list B and new lists [A, B] keeps B; new lists [A, C] make A
            // current and rebuild the items stream for A.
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
        // Both syncs run only when a list is current; their failures are logged, not shown.
        if (_currentList) {
            detach(ShoppingListService::syncListProfiles(_currentList->id()),
                   QStringLiteral("Profile sync"));
            detach(WidgetService::syncAllListsToWidget(), QStringLiteral("Widget sync"));
        }
    } catch (const std::exception& error) {
        // Another exception type gets a fixed text below instead of errorText's message.
        if (_isShown(self)) {
            _setLoadError(QStringLiteral("Exception: ") + errorText(error));
        }
    } catch (...) {
        if (_isShown(self)) {
            _setLoadError(QStringLiteral("Exception: unknown error"));
        }
    }
    if (!_isShown(self)) {
        co_return;
    }
    // isLoading only goes from true to false here. loadFinished follows every load that ends on a
    // live screen, whether it failed or not.
    if (_isLoading) {
        _isLoading = false;
        emit isLoadingChanged();
    }
    emit loadFinished();
}

void ShoppingListScreen::_setRecording(bool recording) {
    if (recording != _isRecording) {
        _isRecording = recording;
        emit isRecordingChanged();
    }
}

void ShoppingListScreen::_setLoadError(std::optional<QString> error) {
    // Equal values, including two nullopts, emit nothing.
    if (error != _loadError) {
        _loadError = std::move(error);
        emit loadErrorChanged();
    }
}

void ShoppingListScreen::_setLists(QList<ShoppingList> lists) {
    // Record-by-record comparison: a reload with identical records emits no listsChanged and so
    // does not rebuild the tabs.
    if (!_listsEqual(_lists, lists)) {
        _lists = std::move(lists);
        emit listsChanged();
    }
}

void ShoppingListScreen::_setCurrentList(std::optional<ShoppingList> list) {
    // sameList means both empty, or both set with one id; sameRecord also needs equal records.
    // Example: same id with a new name emits currentListChanged but keeps the stream. A different
    // id, or no list, makes the feed forget its list and rebuilds the stream.
    const bool sameList =
        list.has_value() == _currentList.has_value() && (!list || list->id() == _currentList->id());
    const bool sameRecord = sameList && list == _currentList;
    _currentList = std::move(list);
    if (!sameRecord) {
        emit currentListChanged();
    }
    // Clearing to no list rebuilds too, so the feed is told to show nothing.
    if (!sameList || !_currentList) {
        _itemsFeed.forgetList();
        _rebuildItemsStream();
    }
}

void ShoppingListScreen::switchToList(const QString& listId) {
    // An id that is not among the lists does nothing.
    for (const ShoppingList& list : std::as_const(_lists)) {
        if (list.id() == listId) {
            _switchToList(list);
            return;
        }
    }
}

bool ShoppingListScreen::switchToListAt(int index) {
    // An index out of range returns false, and nothing changes.
    if (_disposed || index < 0 || index >= _lists.size()) {
        return false;
    }
    _switchToList(_lists.at(index));
    return true;
}

void ShoppingListScreen::_switchToList(const ShoppingList& list) {
    // Switching to the list already current does nothing, not even a profile sync.
    if (_disposed || (_currentList && _currentList->id() == list.id())) {
        return;
    }
    // The current list is set first, so _rebuildItemsStream sees the new id and clears the old
    // rows before the feed moves; the signal then refreshes the tabs.
    _currentList = list;
    _itemsFeed.forgetList();
    _rebuildItemsStream();
    emit currentListChanged();
    // Every real switch starts a profile sync for the new list.
    detach(ShoppingListService::syncListProfiles(list.id()), QStringLiteral("Profile sync"));
}

bool ShoppingListScreen::_listsEqual(const QList<ShoppingList>& a, const QList<ShoppingList>& b) {
    return a == b;
}

// ---- the items ----

void ShoppingListScreen::_rebuildItemsStream() {
    if (_disposed) {
        return;
    }
    // Only a change of list id clears the shown rows; a rebuild for the same list keeps them until
    // the next emission replaces them.
    if (_currentList && _shownItemsListId != _currentList->id()) {
        // Another list's rows go at once; the new list's arrive with its first emission.
        _shownItemsListId = _currentList->id();
        _latestItems.clear();
        _hasShownItems = false;
        _setItemsError(std::nullopt);
        _applyItemsToModel();
    }
    // The feed is told about the current list on every rebuild, even an unchanged one; no current
    // list gives nullopt.
    _itemsFeed.show(_currentList ? std::optional<QString>(_currentList->id()) : std::nullopt);
}

void ShoppingListScreen::_onItemsEmitted(const QList<ShoppingItem>& items) {
    // Each emission replaces the whole set and clears any earlier items error.
    _latestItems = items;
    _hasShownItems = true;
    _setItemsError(std::nullopt);
    _applyItemsToModel();
}

void ShoppingListScreen::_onItemsFailed(const QString& message) {
    brelo::log(brelo::tags::shoppingListScreen, QStringLiteral("Items query failed: ") + message);
    // The error is stored; the rows already shown stay as they were.
    _setItemsError(message);
}

void ShoppingListScreen::_setItemsError(std::optional<QString> error) {
    _itemsError = std::move(error);
}

void ShoppingListScreen::_applyItemsToModel() {
    // displayOrder lays the held drag order, if there is one, over the latest items.
    _itemsModel.applyItems(ItemReorder::displayOrder(_latestItems, _pendingItemOrder));
    // The database shows the dragged order now: the held order has done its work.
    if (_pendingItemOrder && ItemReorder::isEchoed(_latestItems, *_pendingItemOrder)) {
        _pendingItemOrder.reset();
    }
    // The widget refresh waits for the current list's first emission, so the empty model right
    // after a switch does not reach the widget.
    if (_currentList && _hasShownItems && !_disposed) {
        _widgetRefreshTimer.start();
    }
}

// ---- the home widget ----

QCoro::Task<> ShoppingListScreen::_syncFromWidget() {
    QPointer<ShoppingListScreen> self(this);
    try {
        (void)co_await WidgetService::syncWidgetItemsToDatabase();
        // Lists are pushed back to the widget only when the screen has lists.
        if (_isShown(self) && !_lists.isEmpty()) {
            detach(WidgetService::syncAllListsToWidget(), QStringLiteral("Widget sync"));
        }
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::shoppingListScreen,
                   QStringLiteral("Error syncing from widget: ") + QString::fromUtf8(error.what()));
    }
}

// ---- the sync chip ----

void ShoppingListScreen::_updateSyncStatus(const SyncState& state) {
    // The state maps to a chip kind, and the chip kind gives both the label and the colour.
    const SyncChip chip = syncChipFor(state);
    const QString label = syncChipLabel(chip);
    const QColor color = syncChipColor(chip);
    // An unchanged label and colour emit nothing.
    if (label == _syncLabel && color == _syncColor) {
        return;
    }
    _syncLabel = label;
    _syncColor = color;
    emit syncStatusChanged();
    emit chipChanged();
}

void ShoppingListScreen::_onSyncActivity(const SyncActivity& activity) {
    if (_disposed) {
        return;
    }
    // The first hasSynced event that finds no current list starts a reload, and the chip is not
    // updated for that event.
    if (activity.hasSynced && !_hasSyncedBefore && !_currentList) {
        // A load before the first sync found no list and created none, as the user's lists
        // could still be on their way; now they are here, or the default list can be made.
        _hasSyncedBefore = true;
        _startLoad();
        return;
    }
    // Later events keep the flag in step: if hasSynced turns false and then true again while no
    // list is current, another reload runs.
    _hasSyncedBefore = activity.hasSynced;
    _updateSyncStatus({activity.connected, activity.downloading, activity.uploading,
                       syncIssueNotifier().hasIssue()});
}

void ShoppingListScreen::_takeUpSyncActivity() {
    // A database that is connected already may send no status event for a long while: the
    // chip starts from what its sync client is doing rather than read "Syncing" all along.
    // One still connecting keeps "Syncing" until its events come.
    const std::optional<SyncActivity> activity = _itemsFeed.syncActivity();
    // Without activity (no local database), or before the client connects, the chip keeps what it
    // shows.
    if (!activity || !activity->connected || _disposed) {
        return;
    }
    _hasSyncedBefore = activity->hasSynced;
    _updateSyncStatus({activity->connected, activity->downloading, activity->uploading,
                       syncIssueNotifier().hasIssue()});
}

void ShoppingListScreen::_onSyncIssueChanged(bool hasIssue) {
    if (_disposed) {
        return;
    }
    // Without a local database the polling source alone drives the chip.
    if (const std::optional<SyncActivity> activity = _itemsFeed.syncActivity()) {
        _updateSyncStatus(
            {activity->connected, activity->downloading, activity->uploading, hasIssue});
    }
}

QString ShoppingListScreen::syncIssueMessage() const {
    // The message is filled only while the chip shows the failed label; otherwise it is empty.
    return _syncLabel == syncChipLabel(SyncChip::Failed) ? syncIssueNotifier().message()
                                                         : QString();
}

QString ShoppingListScreen::chipLabel() const {
    // Retrying hides _syncLabel and _syncColor without stopping their updates, so the chip shows
    // the real status as soon as the retry ends.
    return _isRetrying ? QStringLiteral("Retrying") : _syncLabel;
}

QColor ShoppingListScreen::chipColor() const {
    return _isRetrying ? BreloColors::warning() : _syncColor;
}

bool ShoppingListScreen::chipPulsing() const {
    // The chip pulses while a retry runs or while the status reads as syncing.
    return _isRetrying || _syncLabel == syncChipLabel(SyncChip::Syncing);
}

void ShoppingListScreen::_setRetrying(bool retrying) {
    if (retrying != _isRetrying) {
        _isRetrying = retrying;
        emit chipChanged();
    }
}

void ShoppingListScreen::retrySync() {
    if (_isRetrying || _disposed) {
        return;
    }
    // Set here, before the task's first suspension, so that a second tap is ignored.
    _setRetrying(true);
    detach(_retrySync(), QStringLiteral("Retrying the sync"));
}

QCoro::Task<> ShoppingListScreen::_retrySync() {
    const QPointer<ShoppingListScreen> self(this);
    // Set again in the task itself; when retrySync already set it, this emits nothing.
    _setRetrying(true);
    try {
        // The store in use when the retry starts is the one restarted and waited on.
        const std::shared_ptr<ListStore> store = AppServices::current().listStores().store();
        QCoro::Task<> restart = store->restartSync();
        co_await std::move(restart);
        QCoro::Task<bool> wait = store->waitForSync(retryTimeout);
        // False when no complete sync came within ten seconds. The load runs either way, so the
        // screen shows whatever the local data holds.
        const bool completed = co_await std::move(wait);
        QCoro::Task<> load = _loadData();
        co_await std::move(load);
        if (_isShown(self)) {
            if (completed) {
                _showBanner(SnackType::Success, QStringLiteral("Sync completed"));
            } else {
                _showBanner(SnackType::Info, QStringLiteral("Retry timed out. Using local data."));
            }
        }
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::shoppingListScreen,
                   QStringLiteral("Sync retry failed: ") + QString::fromUtf8(error.what()));
        if (_isShown(self)) {
            _showBanner(SnackType::Error, QStringLiteral("Sync retry failed"));
        }
    } catch (...) {
        if (_isShown(self)) {
            _showBanner(SnackType::Error, QStringLiteral("Sync retry failed"));
        }
    }
    // On a live screen, retrying is cleared and retryFinished emitted after every outcome.
    if (_isShown(self)) {
        _setRetrying(false);
        emit retryFinished();
    }
}

// ---- the header ----

QColor ShoppingListScreen::avatarColor() const {
    // Without a profile the header shows indigo and "?".
    return _currentUserProfile ? _currentUserProfile->parsedColor() : BreloColors::indigo();
}

QString ShoppingListScreen::avatarInitial() const {
    return _currentUserProfile ? _currentUserProfile->initial() : QStringLiteral("?");
}

QString ShoppingListScreen::avatarUrl() const {
    // The raw address string; empty without a profile or without a picture.
    return _currentUserProfile ? _currentUserProfile->avatarUrl().value_or(QString()) : QString();
}

QVariant ShoppingListScreen::userProfile() const {
    // Without a profile this is an empty QVariant, which the settings sheet's open rejects.
    return _currentUserProfile ? QVariant::fromValue(*_currentUserProfile) : QVariant();
}

void ShoppingListScreen::signOut() {
    // Runs detached: the screen only starts the sign-out and does not navigate.
    detach(AuthService::signOut(), QStringLiteral("Signing out"));
}

void ShoppingListScreen::_appendList(const ShoppingList& list) {
    // A reload caused by the write may have brought the list already.
    if (!_listWithId(list.id())) {
        // Copy, append, then set, so listsChanged fires once, with the new list last.
        QList<ShoppingList> lists = _lists;
        lists.append(list);
        _setLists(lists);
    }
}

std::optional<ShoppingList> ShoppingListScreen::_listWithId(const QString& listId) const {
    // The first list with a matching id wins.
    for (const ShoppingList& list : _lists) {
        if (list.id() == listId) {
            return list;
        }
    }
    return std::nullopt;
}

void ShoppingListScreen::moveListBy(const QString& listId, int step) {
    // step is relative: -1 moves a list one tab left and +1 one tab right. An unknown id does
    // nothing.
    for (qsizetype from = 0; from < _lists.size(); ++from) {
        if (_lists.at(from).id() == listId) {
            _moveList(static_cast<int>(from), static_cast<int>(from) + step);
            return;
        }
    }
}

void ShoppingListScreen::_moveList(int from, int to) {
    // A target past either end is ignored: moving the first list left gives to = -1 and returns.
    if (_disposed || from == to || from < 0 || to < 0 || from >= _lists.size() ||
        to >= _lists.size()) {
        return;
    }
    QList<ShoppingList> lists = _lists;
    // QList::move takes the item out and puts it at the target: [A, B, C] with move(0, 2) becomes
    // [B, C, A].
    lists.move(from, to);
    _setLists(lists);
    // Every list is renumbered in the new order, not only the two that changed places.
    for (qsizetype position = 0; position < lists.size(); ++position) {
        // One detached write per list with its index: [B, C, A] writes B=0, C=1, A=2. The writes
        // are independent, so one failing leaves the others in place.
        detach(ShoppingListService::updateListPosition(lists.at(position).id(), position),
               QStringLiteral("Saving the list order"));
    }
}

// ---- the list dialogs ----

void ShoppingListScreen::_showBanner(SnackType type, const QString& message) {
    // After dispose, or once the snack bar is gone, banners are dropped.
    if (!_disposed && _snackBar) {
        _snackBar->show(message, type);
    }
}

bool ShoppingListScreen::createList(const QString& name) {
    const QString trimmed = name.trimmed();
    // A blank name returns false. True means only that the create started; success or failure
    // shows later.
    if (trimmed.isEmpty() || _disposed) {
        return false;
    }
    detach(_createList(trimmed), QStringLiteral("Creating a list"));
    return true;
}

QCoro::Task<> ShoppingListScreen::_createList(QString name) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<ShoppingList> task = ShoppingListService::createList(name);
        const ShoppingList list = co_await std::move(task);
        if (_isShown(self)) {
            // The list joins the tabs before it becomes current. _appendList skips it when a
            // reload already brought it.
            _appendList(list);
            _switchToList(list);
        }
    } catch (...) {
        if (_isShown(self)) {
            // Every kind of failure gets this one message; listOperationFinished still follows.
            _showError(QStringLiteral("Failed to create list"));
        }
    }
    if (_isShown(self)) {
        // Emitted after success and failure alike.
        emit listOperationFinished();
    }
}

bool ShoppingListScreen::joinList(const QString& code) {
    const QString trimmed = code.trimmed();
    if (_disposed) {
        return false;
    }
    // The length is counted after trimming: " ab12cd " passes, while "ab12c" shows the warning and
    // returns false.
    if (trimmed.size() != inviteCodeLength) {
        _showBanner(SnackType::Warning, QStringLiteral("Please enter a 6-character code"));
        return false;
    }
    detach(_joinList(trimmed), QStringLiteral("Joining a list"));
    return true;
}

QCoro::Task<> ShoppingListScreen::_joinList(QString code) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        // The code goes as typed: the service matches it ignoring case.
        QCoro::Task<ShoppingList> task = ShoppingListService::joinByInviteCode(code);
        const ShoppingList list = co_await std::move(task);
        if (_isShown(self)) {
            _appendList(list);
            _switchToList(list);
            _showBanner(SnackType::Success,
                        QStringLiteral("Joined \"") + list.name() + QStringLiteral("\"!"));
        }
    } catch (...) {
        if (_isShown(self)) {
            _showError(QStringLiteral("Failed to join list"));
        }
    }
    if (_isShown(self)) {
        emit listOperationFinished();
    }
}

bool ShoppingListScreen::renameList(const QString& listId, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || _disposed) {
        return false;
    }
    // The list may have gone while the dialog was open: then there is nothing to rename.
    if (const std::optional<ShoppingList> list = _listWithId(listId)) {
        detach(_renameList(*list, trimmed), QStringLiteral("Renaming a list"));
    }
    // True even when the list has gone and nothing was started.
    return true;
}

QCoro::Task<> ShoppingListScreen::_renameList(ShoppingList list, QString name) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<> task = ShoppingListService::renameList(list.id(), name);
        co_await std::move(task);
        if (_isShown(self)) {
            // The local record takes the new name and the current time, so the tabs show the
            // rename before any reload.
            const ShoppingList renamed = list.copyWith(name, QDateTime::currentDateTime());
            QList<ShoppingList> lists = _lists;
            for (ShoppingList& entry : lists) {
                if (entry.id() == renamed.id()) {
                    entry = renamed;
                    break;
                }
            }
            _setLists(lists);
            // The current list's record is replaced too, and its signal sent, so the header shows
            // the new name.
            if (_currentList && _currentList->id() == renamed.id()) {
                _currentList = renamed;
                emit currentListChanged();
            }
        }
    } catch (...) {
        if (_isShown(self)) {
            _showError(QStringLiteral("Failed to rename list"));
        }
    }
    if (_isShown(self)) {
        emit listOperationFinished();
    }
}

void ShoppingListScreen::requestShareCode(const QString& listId) {
    // An unknown id, or a disposed screen, does nothing and shows no error.
    if (const std::optional<ShoppingList> list = _listWithId(listId); list && !_disposed) {
        detach(_showShareListDialog(*list), QStringLiteral("Fetching the share code"));
    }
}

QCoro::Task<> ShoppingListScreen::_showShareListDialog(ShoppingList list) {
    const QPointer<ShoppingListScreen> self(this);
    try {
        QCoro::Task<QString> task = ShoppingListService::getInviteCode(list.id());
        const QString code = co_await std::move(task);
        if (_isShown(self)) {
            // The code is handed to the view with the list's name and is not stored here.
            emit shareCodeReady(list.name(), code);
        }
    } catch (...) {
        if (_isShown(self)) {
            _showError(QStringLiteral("Failed to get share code"));
        }
    }
    if (_isShown(self)) {
        emit listOperationFinished();
    }
}

void ShoppingListScreen::copyShareCode(const QString& code) {
    // Without a clipboard the banner still reports success.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(code);
    }
    _showBanner(SnackType::Success, QStringLiteral("Code copied!"));
}

void ShoppingListScreen::leaveList(const QString& listId) {
    if (const std::optional<ShoppingList> list = _listWithId(listId); list && !_disposed) {
        detach(_removeList(*list, ListRemoval::Leave), QStringLiteral("Leaving a list"));
    }
}

void ShoppingListScreen::deleteList(const QString& listId) {
    if (const std::optional<ShoppingList> list = _listWithId(listId); list && !_disposed) {
        detach(_removeList(*list, ListRemoval::Delete), QStringLiteral("Deleting a list"));
    }
}

QCoro::Task<> ShoppingListScreen::_removeList(ShoppingList list, ListRemoval removal) {
    const QPointer<ShoppingListScreen> self(this);
    const bool leaving = removal == ListRemoval::Leave;
    try {
        QCoro::Task<> task = leaving ? ShoppingListService::leaveList(list.id())
                                     : ShoppingListService::deleteList(list.id());
        co_await std::move(task);
        if (_isShown(self)) {
            // The list is dropped locally only after the service accepted the removal. On failure
            // it stays in the tabs.
            QCoro::Task<> replace = _replaceCurrentListAfterRemoving(list.id());
            co_await std::move(replace);
        }
    } catch (...) {
        if (_isShown(self)) {
            _showError(leaving ? QStringLiteral("Failed to leave list")
                               : QStringLiteral("Failed to delete list"));
        }
    }
    if (_isShown(self)) {
        emit listOperationFinished();
    }
}

QCoro::Task<> ShoppingListScreen::_replaceCurrentListAfterRemoving(QString listId) {
    const QPointer<ShoppingListScreen> self(this);
    QList<ShoppingList> lists = _lists;
    // Removing from a copy and setting it emits listsChanged once. If the removed list was not
    // current, nothing else changes.
    lists.removeIf([&](const ShoppingList& list) { return list.id() == listId; });
    _setLists(lists);
    if (!_currentList || _currentList->id() != listId) {
        co_return;
    }
    if (!_lists.isEmpty()) {
        // Example: lists [A, B, C] with B current; removing B leaves [A, C] and makes A current.
        _switchToList(_lists.first());
        co_return;
    }
    // The last list is gone: the service is asked for the default list, which it may create.
    QCoro::Task<std::optional<ShoppingList>> task = ShoppingListService::getOrCreateDefaultList();
    const std::optional<ShoppingList> fallback = co_await std::move(task);
    if (!_isShown(self)) {
        co_return;
    }
    if (!fallback) {
        // No list to show (before the first sync): none is current rather than one that no
        // longer exists, so that nothing is added to a deleted list.
        _setCurrentList(std::nullopt);
        co_return;
    }
    // Added to the tabs and then made current, as a new list would be.
    _appendList(*fallback);
    _switchToList(*fallback);
}

void ShoppingListScreen::clearTickedItems(const QString& listId) {
    // A failure is logged; the items list shows what the database holds either way.
    detach(
        [](QString id) -> QCoro::Task<> {
            // The id is a parameter taken by value, so the coroutine keeps its own copy after
            // clearTickedItems returns; the count of deleted items is thrown away.
            QCoro::Task<int> task = ShoppingListService::deleteCheckedItems(id);
            (void)co_await std::move(task);
        }(listId),
        QStringLiteral("Clearing the ticked items"));
}

void ShoppingListScreen::clearAllItems(const QString& listId) {
    detach(
        [](QString id) -> QCoro::Task<> {
            // Same pattern as clearing the ticked items: the id is copied into the coroutine and
            // the count is thrown away.
            QCoro::Task<int> task = ShoppingListService::deleteAllItems(id);
            (void)co_await std::move(task);
        }(listId),
        QStringLiteral("Clearing all items"));
}

// ---- gestures ----

void ShoppingListScreen::_showError(const QString& message) {
    // Errors are dropped after dispose or once the snack bar is gone.
    if (!_disposed && _snackBar) {
        _snackBar->error(message);
    }
}

void ShoppingListScreen::onAddButtonTap() {
    brelo::log(brelo::tags::add, QStringLiteral("_onAddButtonTap called, isDesktop=true"));
    brelo::log(brelo::tags::add, QStringLiteral("Desktop path — calling _showAddItemDialog"));
    _showAddItemDialog();
}

void ShoppingListScreen::_showAddItemDialog() {
    brelo::log(brelo::tags::add,
               QStringLiteral("_showAddItemDialog called, context=ShoppingListScreen(") +
                   currentListId() + QStringLiteral("), mounted=true"));
    // The view opens the add dialog on this signal.
    emit addItemDialogRequested();
}

bool ShoppingListScreen::addItem(QObject* dialog) {
    // Refused while disposed, with an empty name, with no current list, or while this same dialog
    // already has an add running, which stops a double submit from one dialog.
    if (_disposed || _itemNameText.isEmpty() || !_currentList || _addsInFlight.contains(dialog)) {
        return false;
    }
    // The raw pointer is the set's key and the QPointer is the handle. The key can still remove
    // the entry after the dialog is destroyed, while the QPointer then reads null.
    _addsInFlight.insert(dialog);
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
            brelo::log(brelo::tags::add,
                       QStringLiteral("Adding failed: ") + QString::fromUtf8(error.what()));
        }
    } catch (...) {
    }
    if (!_isShown(self)) {
        co_return;
    }
    _addsInFlight.remove(dialogKey);
    if (added) {
        // The fields are cleared only on success, so a failed add keeps the typed text for another
        // try.
        setItemNameText({});
        setItemQuantityText({});
        setItemUnitText({});
    } else {
        _showError(QStringLiteral("Error adding item"));
    }
    // The pointer is null when the dialog was destroyed during the add.
    emit addItemFinished(dialog.data(), added);
}

void ShoppingListScreen::requestEditItem(const QString& itemId) {
    // Only the latest emitted items are searched; an unknown id opens nothing. The quantity goes
    // out as decimal text, empty when the item has none.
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
    // The edit path trims the name and unit, unlike the add path; a blank name is refused with
    // false.
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) {
        return false;
    }
    const QString trimmedUnit = unitText.trimmed();
    detach(_updateItem(itemId, trimmedName, parseWholeNumber(quantityText),
                       trimmedUnit.isEmpty() ? std::nullopt : std::optional<QString>(trimmedUnit)),
           QStringLiteral("Updating an item"));
    // True means the update started; a failure shows later as a snack bar error.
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
        // The value sent is the inverse of isChecked: a tap on an item passed as ticked (true)
        // sends false.
        QCoro::Task<> task = ShoppingListService::toggleItem(itemId, !isChecked);
        co_await std::move(task);
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::toggleError,
                   itemId + QStringLiteral("]: ") + QString::fromUtf8(error.what()));
        // C++ exceptions carry no stack trace: the exception's type stands in for it.
        brelo::log(brelo::tags::toggleStack, QStringLiteral("not recorded (") +
                                                 QString::fromLatin1(typeid(error).name()) +
                                                 QLatin1Char(')'));
        if (_isShown(self)) {
            _showError(QStringLiteral("Error toggling item"));
        }
    } catch (...) {
        brelo::log(brelo::tags::toggleError, itemId + QStringLiteral("]: unknown error"));
        brelo::log(brelo::tags::toggleStack, QStringLiteral("not recorded"));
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
            // The id goes out with the signal, so the view knows which row's delete failed.
            emit itemDeleteFailed(itemId);
        }
    }
}

int ShoppingListScreen::dropIndex(const QList<qreal>& rowHeights, int draggedRow, qreal offset) {
    return ItemReorder::dropIndex(rowHeights, draggedRow, offset);
}

void ShoppingListScreen::reorderItems(int oldIndex, int newIndex) {
    // The indexes refer to the unchecked rows as the model shows them, held drag order included.
    _onReorderItems(_itemsModel.uncheckedItems(), oldIndex, newIndex);
}

bool ShoppingListScreen::moveItemBy(const QString& itemId, int step) {
    const QList<ShoppingItem> unchecked = _itemsModel.uncheckedItems();
    qsizetype from = -1;
    for (qsizetype row = 0; row < unchecked.size(); ++row) {
        if (unchecked.at(row).id() == itemId) {
            from = row;
            break;
        }
    }
    // An unknown id leaves from at -1, which fails the range check below.
    const qsizetype to = from + step;
    if (_disposed || from < 0 || step == 0 || to < 0 || to >= unchecked.size()) {
        return false;
    }
    // The reorderable list counts a target below the row before the row is taken out.
    const qsizetype reported = to > from ? to + 1 : to;
    _onReorderItems(unchecked, static_cast<int>(from), static_cast<int>(reported));
    return true;
}

void ShoppingListScreen::_onReorderItems(const QList<ShoppingItem>& shownUnchecked, int oldIndex,
                                         int newIndex) {
    std::optional<ItemReorder::Plan> reorder =
        ItemReorder::plan(shownUnchecked, oldIndex, newIndex);
    // Without a plan nothing is held and nothing is written.
    if (!reorder || _disposed) {
        return;
    }
    // The section shows the new order at once and keeps it until the database echoes it.
    _pendingItemOrder = reorder->order;
    _applyItemsToModel();
    // The new positions are written detached, after the model already shows them.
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
    // A counter rather than a flag: overlapping refreshes keep isRefreshing true until the last
    // one ends, and the signal fires only on 0→1 and 1→0.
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
    // Checks self and not _isShown, so the counter still goes down after dispose while the object
    // exists.
    if (!self) {
        co_return;
    }
    --_refreshesRunning;
    if (_refreshesRunning == 0) {
        emit isRefreshingChanged();
    }
}

void ShoppingListScreen::retry() {
    // A retry after a load error runs the same full load as the first one.
    _startLoad();
}
