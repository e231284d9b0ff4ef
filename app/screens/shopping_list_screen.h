#pragma once

#include "models/items_list_model.h"
#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"
#include "widgets/styled_snack_bar.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace powersync {
class Database;
struct SyncStatus;
} // namespace powersync

class DeepLinkListener;
class ItemsSource;
class WebItemsSource;

// The state of the main screen, the one a signed-in user works in: the user's profile and
// lists, the current list, and the live items of the current list, which come from the local
// database's live query while a local database is open and from polling the backend every 5
// seconds while none is. It owns the items model the screen draws and turns the screen's
// gestures into ShoppingListService operations; it never edits its rows itself, it redraws
// when the items source emits again.
//
// Created by QML (start-up runs when the component is complete) or from C++ (call start()).
// Work that finishes after the screen is gone changes nothing.
class ShoppingListScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The first load has not ended yet: the placeholder is shown.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The text of the last load failure ("Exception: ..."), empty when the last load did not
    // fail; with hasLoadError the error view with "Retry" is shown.
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY loadErrorChanged)

    // The user's lists in tab order (ShoppingList values).
    Q_PROPERTY(QVariantList lists READ listsValue NOTIFY listsChanged)
    // The list whose items are shown (a ShoppingList), or null.
    Q_PROPERTY(QVariant currentList READ currentListValue NOTIFY currentListChanged)
    Q_PROPERTY(bool hasCurrentList READ hasCurrentList NOTIFY currentListChanged)
    Q_PROPERTY(QString currentListId READ currentListId NOTIFY currentListChanged)
    // The signed-in user's profile (a UserProfile), or null.
    Q_PROPERTY(
        QVariant currentUserProfile READ currentUserProfileValue NOTIFY currentUserProfileChanged)

    // The current list's items: unticked rows (in the order last dragged to, until the
    // database shows it), then ticked rows.
    Q_PROPERTY(ItemsListModel* items READ items CONSTANT)
    // The last items query failed (local database): its text, else empty. The rows keep the
    // last good result.
    Q_PROPERTY(QString itemsError READ itemsError NOTIFY itemsErrorChanged)
    // True while a pull-to-refresh reload runs.
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // True while an add from the add dialog runs.
    Q_PROPERTY(bool isAddingItem READ isAddingItem NOTIFY isAddingItemChanged)

    // The add-item dialog's fields; they keep their text between openings and are cleared
    // after a successful add.
    Q_PROPERTY(
        QString itemNameText READ itemNameText WRITE setItemNameText NOTIFY addItemFieldsChanged)
    Q_PROPERTY(QString itemQuantityText READ itemQuantityText WRITE setItemQuantityText NOTIFY
                   addItemFieldsChanged)
    Q_PROPERTY(
        QString itemUnitText READ itemUnitText WRITE setItemUnitText NOTIFY addItemFieldsChanged)

    // The sync chip: "Synced", "Syncing", "Offline" or "Sync failed" and its colour.
    Q_PROPERTY(QString syncLabel READ syncLabel NOTIFY syncStatusChanged)
    Q_PROPERTY(QColor syncColor READ syncColor NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY isRetryingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

    // Whether the items and list reloads follow a local database (else the backend is polled).
    Q_PROPERTY(bool usesLocalDatabase READ usesLocalDatabase NOTIFY usesLocalDatabaseChanged)

    // The screen's message banner.
    Q_PROPERTY(StyledSnackBar* snackBar READ snackBar CONSTANT)

public:
    // The chip's colours (design tokens warning, success, textTertiary, destructive).
    static constexpr QRgb syncingColor = 0xFFFF9F43;
    static constexpr QRgb syncedColor = 0xFF34C759;
    static constexpr QRgb offlineColor = 0xFFAEAEB2;
    static constexpr QRgb failedColor = 0xFFFF3B30;

    explicit ShoppingListScreen(QObject* parent = nullptr);
    ~ShoppingListScreen() override;

    // QQmlParserStatus: start-up runs when QML has set the screen up.
    void classBegin() override {}
    void componentComplete() override;

    // Start-up: the first load, the lists-change subscription of an open local database, and
    // binding to every database the repository opens later. Runs once.
    void start();
    // Ends every subscription and source; later results change nothing. Runs once; also run
    // by the destructor.
    void dispose();

    // ---- what the screen draws ----

    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] QString loadError() const { return _loadError.value_or(QString()); }
    [[nodiscard]] bool hasLoadError() const { return _loadError.has_value(); }
    [[nodiscard]] const QList<ShoppingList>& lists() const { return _lists; }
    [[nodiscard]] const std::optional<ShoppingList>& currentList() const { return _currentList; }
    [[nodiscard]] bool hasCurrentList() const { return _currentList.has_value(); }
    [[nodiscard]] QString currentListId() const;
    [[nodiscard]] const std::optional<UserProfile>& currentUserProfile() const {
        return _currentUserProfile;
    }
    [[nodiscard]] ItemsListModel* items() { return &_itemsModel; }
    [[nodiscard]] QString itemsError() const { return _itemsError.value_or(QString()); }
    [[nodiscard]] bool isRefreshing() const { return _refreshesRunning > 0; }
    [[nodiscard]] bool isAddingItem() const { return !_addsInFlight.isEmpty(); }
    [[nodiscard]] QString itemNameText() const { return _itemNameText; }
    [[nodiscard]] QString itemQuantityText() const { return _itemQuantityText; }
    [[nodiscard]] QString itemUnitText() const { return _itemUnitText; }
    void setItemNameText(const QString& text);
    void setItemQuantityText(const QString& text);
    void setItemUnitText(const QString& text);
    [[nodiscard]] QString syncLabel() const { return _syncLabel; }
    [[nodiscard]] QColor syncColor() const { return _syncColor; }
    [[nodiscard]] bool isRetrying() const { return _isRetrying; }
    [[nodiscard]] bool isRecording() const { return _isRecording; }
    [[nodiscard]] bool usesLocalDatabase() const { return _boundDatabase != nullptr; }
    [[nodiscard]] StyledSnackBar* snackBar() const { return _snackBar; }
    // The latest emission of the items source, in emitted order.
    [[nodiscard]] const QList<ShoppingItem>& latestItems() const { return _latestItems; }
    [[nodiscard]] const std::optional<QStringList>& pendingItemOrder() const {
        return _pendingItemOrder;
    }

    // ---- gestures of the items list and its dialogs ----

    // A tab tap: makes the list with this id current.
    Q_INVOKABLE void switchToList(const QString& listId);
    // The add button: asks the view to open the add dialog (addItemDialogRequested).
    Q_INVOKABLE void onAddButtonTap();
    // The add dialog's "Add" (or Enter in its name field): adds an item from the three fields
    // to the current list. `dialog` identifies the dialog; addItemFinished names it again.
    // Returns false when nothing starts: an empty name, no current list, or an add of the
    // same dialog still running (a double press adds once).
    Q_INVOKABLE bool addItem(QObject* dialog = nullptr);
    // A long press on an item's name: asks the view to open the edit dialog
    // (editItemDialogRequested) with the item's name, quantity and unit as texts.
    Q_INVOKABLE void requestEditItem(const QString& itemId);
    // The edit dialog's "Save". Returns false, and changes nothing, when the name is only
    // blanks (the dialog stays open); otherwise the view closes the dialog and the update runs.
    // A quantity that is not a whole number and an empty unit clear the item's values.
    Q_INVOKABLE bool saveEditedItem(const QString& itemId, const QString& name,
                                    const QString& quantityText, const QString& unitText);
    // A tap on a row: ticks an unticked item, unticks a ticked one.
    Q_INVOKABLE void toggleItem(const QString& itemId, bool isChecked);
    // A row swiped away.
    Q_INVOKABLE void deleteItem(const QString& itemId);
    // The end of a drag in the unticked section, with the indices the reorderable list
    // reports: the target index is counted before the dragged row is taken out.
    Q_INVOKABLE void reorderItems(int oldIndex, int newIndex);
    // Pull-to-refresh: reloads; isRefreshing is true until the reload has ended.
    Q_INVOKABLE void refresh();
    // The error view's "Retry".
    Q_INVOKABLE void retry();

    // ---- operations of the state (used by the other parts of the main screen) ----

    // Loads the user's profile and lists and chooses the current list. Never throws: a
    // failure becomes loadError.
    QCoro::Task<> _loadData();
    // Makes `list` current unless it already is.
    void _switchToList(const ShoppingList& list);
    // Replaces the lists shown (a list moved, created, joined, left or deleted).
    void _setLists(QList<ShoppingList> lists);
    // Replaces the current list; none also empties the items.
    void _setCurrentList(std::optional<ShoppingList> list);
    // Builds the items source for the current list, unless the one in place belongs to it.
    void _rebuildItemsStream();
    // The polling source of the backend's items of `listId`.
    [[nodiscard]] std::unique_ptr<WebItemsSource> _createWebItemsStream(const QString& listId);
    // Sets the sync chip from the sync state: a problem outranks being offline, which
    // outranks moving data.
    void _updateSyncStatus(bool connected, bool downloading, bool hasIssue, bool uploading);
    void _setRetrying(bool retrying);
    void _setRecording(bool recording);
    [[nodiscard]] static bool _listsEqual(const QList<ShoppingList>& a,
                                          const QList<ShoppingList>& b);

signals:
    void isLoadingChanged();
    void loadErrorChanged();
    void listsChanged();
    void currentListChanged();
    void currentUserProfileChanged();
    void itemsErrorChanged();
    void isRefreshingChanged();
    void isAddingItemChanged();
    void addItemFieldsChanged();
    void syncStatusChanged();
    void isRetryingChanged();
    void isRecordingChanged();
    void usesLocalDatabaseChanged();

    // The view opens the add dialog.
    void addItemDialogRequested();
    // An add of `dialog` ended; on success the view closes that dialog (and no other).
    void addItemFinished(QObject* dialog, bool succeeded);
    // The view opens the edit dialog for the item with these field texts.
    void editItemDialogRequested(const QString& itemId, const QString& name,
                                 const QString& quantityText, const QString& unitText);
    // Every emission of the items source has been applied to the items model.
    void itemsApplied();
    // A load has ended (successfully or not).
    void loadFinished();

private:
    // Whether the screen behind a coroutine is still shown.
    [[nodiscard]] static bool _isShown(const QPointer<ShoppingListScreen>& screen);
    [[nodiscard]] QVariantList listsValue() const;
    [[nodiscard]] QVariant currentListValue() const;
    [[nodiscard]] QVariant currentUserProfileValue() const;

    void _showAddItemDialog();
    QCoro::Task<> _addItem(QPointer<QObject> dialog, QObject* dialogKey);
    QCoro::Task<> _toggleItem(QString itemId, bool isChecked);
    QCoro::Task<> _deleteItem(QString itemId);
    QCoro::Task<> _updateItem(QString itemId, QString name, std::optional<qint64> quantity,
                              std::optional<QString> unit);
    QCoro::Task<> _refresh();
    void _onReorderItems(const QList<ShoppingItem>& shownUnchecked, int oldIndex, int newIndex);
    QCoro::Task<> _writePositions(QList<std::pair<QString, qint64>> positions);

    void _onItemsEmitted(const QList<ShoppingItem>& items);
    void _onItemsFailed(const QString& message);
    void _applyItemsToModel();
    void _replaceItemsSource(std::unique_ptr<ItemsSource> source);

    // Follows the database the repository hands out: binds to one that opened, lets go of one
    // that closed.
    void _onDatabaseChanged();
    // Subscribes to the database's list changes; its items are used at once or, for a
    // database that has not completed a sync yet, after its first sync.
    void _bindDatabase(std::shared_ptr<powersync::Database> database, bool useItemsNow);
    void _onDatabaseStatus(const powersync::SyncStatus& status);
    // Rebuilds the current list's items source from the source now in use.
    void _useCurrentItemsSource();
    void _startLoad();
    // Adds the items of incoming `brelo` links to this screen's lists (DeepLinkListener).
    void _setupDeepLinkListener();
    void _showError(const QString& message);
    void _setLoadError(std::optional<QString> error);
    void _setItemsError(std::optional<QString> error);

    // State of the screen.
    QList<ShoppingList> _lists;
    std::optional<ShoppingList> _currentList;
    std::optional<UserProfile> _currentUserProfile;
    bool _isLoading = true;
    std::optional<QString> _loadError;
    std::unique_ptr<ItemsSource> _itemsStream;
    std::optional<QString> _itemsStreamListId;
    // The polling source while it is the items source: refreshing it wakes it, closing it
    // ends it.
    QPointer<WebItemsSource> _webRefreshController;
    QMetaObject::Connection _listsChangeSubscription;
    QMetaObject::Connection _databaseStatusSubscription;
    QMetaObject::Connection _databaseAnnouncements;
    std::unique_ptr<DeepLinkListener> _deepLinkSubscription;
    QString _syncLabel = QStringLiteral("Syncing");
    QColor _syncColor = QColor::fromRgba(syncingColor);
    bool _isRetrying = false;
    bool _isRecording = false;
    std::optional<QStringList> _pendingItemOrder;
    QString _itemNameText;
    QString _itemQuantityText;
    QString _itemUnitText;

    // The database the subscriptions and the local items source follow, and whether its
    // items have been taken up (once it has completed a sync).
    std::shared_ptr<powersync::Database> _boundDatabase;
    bool _localItemsInUse = false;
    // Whether the bound database has completed its first sync.
    bool _boundDatabaseSynced = false;

    QList<ShoppingItem> _latestItems;
    // The list whose rows the items model holds.
    QString _shownItemsListId;
    std::optional<QString> _itemsError;
    ItemsListModel _itemsModel;
    StyledSnackBar* _snackBar = nullptr;
    int _refreshesRunning = 0;
    QSet<QObject*> _addsInFlight;
    bool _started = false;
    bool _disposed = false;
};
