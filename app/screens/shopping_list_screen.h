#pragma once

#include "models/items_list_model.h"
#include "models/list_tabs_model.h"
#include "models/shopping_item.h"
#include "models/shopping_list.h"
#include "models/user_profile.h"
#include "screens/items_feed.h"
#include "screens/sync_state.h"
#include "stores/list_store.h"
#include "widgets/styled_snack_bar.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcorotask.h>

class DeepLinkListener;

// The state of the main screen, the one a signed-in user works in: the user's profile and
// lists, the current list, and the live items of the current list (ItemsFeed: the local
// database's live query while one is open, the backend polled every 5 seconds while none is).
// It owns the items model the screen draws and turns the screen's gestures into
// ShoppingListService operations; it never edits its rows itself, it redraws when the items
// feed emits again. Its data comes through the installation (AppServices), so that tests run
// it over an in-memory store.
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
    // The current list's items: unticked rows (in the order last dragged to, until the
    // database shows it), then ticked rows.
    Q_PROPERTY(ItemsListModel* items READ items CONSTANT)
    // True while a pull-to-refresh reload runs.
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // The add-item dialog's fields; they keep their text between openings and are cleared
    // after a successful add.
    Q_PROPERTY(
        QString itemNameText READ itemNameText WRITE setItemNameText NOTIFY addItemFieldsChanged)
    Q_PROPERTY(QString itemQuantityText READ itemQuantityText WRITE setItemQuantityText NOTIFY
                   addItemFieldsChanged)
    Q_PROPERTY(
        QString itemUnitText READ itemUnitText WRITE setItemUnitText NOTIFY addItemFieldsChanged)
    // The screen's message banner.
    Q_PROPERTY(StyledSnackBar* snackBar READ snackBar CONSTANT)
    // The microphone is recording a voice command (the voice button's red state).
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

    // ---- the header ----
    // One tab per list, in the user's order, the current one marked.
    Q_PROPERTY(ListTabsModel* listTabs READ listTabs CONSTANT)
    // The sync chip as drawn: "Retrying" in the warning colour while a retry runs, else the
    // sync state's label and colour; its dot pulses while data moves or a retry runs.
    Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY chipChanged)
    Q_PROPERTY(QColor chipColor READ chipColor NOTIFY chipChanged)
    Q_PROPERTY(bool chipPulsing READ chipPulsing NOTIFY chipChanged)
    Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY chipChanged)
    // Why the chip reads "Sync failed" when the sync issue notifier reports a problem (its
    // message, e.g. "Some changes were rejected by the server and set aside."); empty otherwise.
    Q_PROPERTY(QString syncIssueMessage READ syncIssueMessage NOTIFY chipChanged)
    // The avatar: the profile's colour (indigo without one), its initial ("?" without one) and
    // picture address ("" without one).
    Q_PROPERTY(QColor avatarColor READ avatarColor NOTIFY currentUserProfileChanged)
    Q_PROPERTY(QString avatarInitial READ avatarInitial NOTIFY currentUserProfileChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY currentUserProfileChanged)
    // The signed-in user's UserProfile for the profile sheet; empty until it has loaded.
    Q_PROPERTY(QVariant userProfile READ userProfile NOTIFY currentUserProfileChanged)

public:
    explicit ShoppingListScreen(QObject* parent = nullptr);
    ~ShoppingListScreen() override;

    // QQmlParserStatus: start-up runs when QML has set the screen up.
    void classBegin() override {}
    void componentComplete() override;

    // Start-up: the items feed follows the store in use (and every later one), then the first
    // load runs. Runs once.
    void start();
    // Ends the feed and every source; later results change nothing. Runs once; also run by the
    // destructor.
    void dispose();

    // ---- the state ----

    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] QString loadError() const { return _loadError.value_or(QString()); }
    [[nodiscard]] bool hasLoadError() const { return _loadError.has_value(); }
    // The user's lists in tab order.
    [[nodiscard]] const QList<ShoppingList>& lists() const { return _lists; }
    // The list whose items are shown.
    [[nodiscard]] const std::optional<ShoppingList>& currentList() const { return _currentList; }
    [[nodiscard]] bool hasCurrentList() const { return _currentList.has_value(); }
    [[nodiscard]] QString currentListId() const;
    [[nodiscard]] const std::optional<UserProfile>& currentUserProfile() const {
        return _currentUserProfile;
    }
    [[nodiscard]] ItemsListModel* items() { return &_itemsModel; }
    // The last items query failed (local database): its text; the rows keep the last good
    // result.
    [[nodiscard]] QString itemsError() const { return _itemsError.value_or(QString()); }
    [[nodiscard]] bool isRefreshing() const { return _refreshesRunning > 0; }
    [[nodiscard]] bool isRecording() const { return _isRecording; }
    // An add from the add dialog runs.
    [[nodiscard]] bool isAddingItem() const { return !_addsInFlight.isEmpty(); }
    [[nodiscard]] QString itemNameText() const { return _itemNameText; }
    [[nodiscard]] QString itemQuantityText() const { return _itemQuantityText; }
    [[nodiscard]] QString itemUnitText() const { return _itemUnitText; }
    void setItemNameText(const QString& text);
    void setItemQuantityText(const QString& text);
    void setItemUnitText(const QString& text);
    // The sync chip: "Synced", "Syncing", "Offline" or "Sync failed" and its colour.
    [[nodiscard]] QString syncLabel() const { return _syncLabel; }
    [[nodiscard]] QColor syncColor() const { return _syncColor; }
    [[nodiscard]] bool isRetrying() const { return _isRetrying; }
    [[nodiscard]] QString syncIssueMessage() const;
    [[nodiscard]] QString chipLabel() const;
    [[nodiscard]] QColor chipColor() const;
    [[nodiscard]] bool chipPulsing() const;
    [[nodiscard]] ListTabsModel* listTabs() { return &_listTabs; }
    [[nodiscard]] QColor avatarColor() const;
    [[nodiscard]] QString avatarInitial() const;
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] QVariant userProfile() const;
    // Whether the items and list reloads follow a local database (else the backend is polled).
    [[nodiscard]] bool usesLocalDatabase() const { return _itemsFeed.usesLocalDatabase(); }
    [[nodiscard]] StyledSnackBar* snackBar() const { return _snackBar; }
    // The unticked ids in the order last dragged to, until the items show it.
    [[nodiscard]] const std::optional<QStringList>& pendingItemOrder() const {
        return _pendingItemOrder;
    }

    // ---- gestures of the items list and its dialogs ----

    // A tab tap: makes the list with this id current.
    Q_INVOKABLE void switchToList(const QString& listId);
    // Ctrl+1 to Ctrl+9: makes the list of the tab at `index` (from 0) current. False when
    // there is no tab there.
    Q_INVOKABLE bool switchToListAt(int index);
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
    // Ctrl+Up (-1) and Ctrl+Down (+1) on a focused row: moves the unticked item that many
    // places through the same path as a drag, so the order shows at once and syncs alike.
    // False when nothing moves: a ticked or unknown item, or the section's end.
    Q_INVOKABLE bool moveItemBy(const QString& itemId, int step);
    // Where the unticked row `draggedRow`, moved by `offset`, lands among unticked rows of
    // these heights (ItemReorder::dropIndex).
    [[nodiscard]] Q_INVOKABLE static int dropIndex(const QList<qreal>& rowHeights, int draggedRow,
                                                   qreal offset);
    // Pull-to-refresh: reloads; isRefreshing is true until the reload has ended.
    Q_INVOKABLE void refresh();
    // The error view's "Retry".
    Q_INVOKABLE void retry();

    // ---- gestures of the header, the list sheets and the list dialogs ----

    // A tap on the sync chip; ignored while a retry runs.
    Q_INVOKABLE void retrySync();
    // The header's sign-out button.
    Q_INVOKABLE void signOut();
    // "Move Left" (-1) and "Move Right" (+1) of the list with this id, from where it is now;
    // nothing when it is gone or already at that end.
    Q_INVOKABLE void moveListBy(const QString& listId, int step);
    // "Create" of the new-list dialog. False, and nothing happens, when the name is only blanks
    // (the dialog stays open).
    Q_INVOKABLE bool createList(const QString& name);
    // "Join" of the join dialog. False, with the warning banner, when the code trimmed is not
    // six characters (the dialog stays open).
    Q_INVOKABLE bool joinList(const QString& code);
    // "Save" of the rename dialog. False, and nothing happens, when the name is only blanks.
    Q_INVOKABLE bool renameList(const QString& listId, const QString& name);
    // "Share List": fetches the invite code; the view opens the share dialog on
    // shareCodeReady, or the error banner shows.
    Q_INVOKABLE void requestShareCode(const QString& listId);
    // "Copy" of the share dialog: the code goes to the clipboard.
    Q_INVOKABLE void copyShareCode(const QString& code);
    // The confirmed "Leave", "Delete", "Clear Ticked" and "Delete All".
    Q_INVOKABLE void leaveList(const QString& listId);
    Q_INVOKABLE void deleteList(const QString& listId);
    Q_INVOKABLE void clearTickedItems(const QString& listId);
    Q_INVOKABLE void clearAllItems(const QString& listId);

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
    // Shows the current list's items, keeping the source in place when it belongs to the list.
    void _rebuildItemsStream();
    // Sets the sync chip from `state` by its priority table; nothing happens when the chip
    // would not change.
    void _updateSyncStatus(const SyncState& state);
    // Takes back what was ticked on the home widget and hands it the lists again; failures are
    // logged. Runs each time the application is resumed.
    QCoro::Task<> _syncFromWidget();
    void _setRecording(bool recording);
    // Moves the tab at `from` to `to` at once, then stores every list's position in the new
    // order without waiting; a failed write is logged and the tabs keep the order shown.
    void _moveList(int from, int to);
    // Restarts synchronisation, waits up to 10 seconds for a complete sync, reloads, and tells
    // how it went in a banner. Never throws.
    QCoro::Task<> _retrySync();
    QCoro::Task<> _createList(QString name);
    QCoro::Task<> _joinList(QString code);
    QCoro::Task<> _renameList(ShoppingList list, QString name);
    QCoro::Task<> _showShareListDialog(ShoppingList list);
    enum class ListRemoval { Leave, Delete };
    // Leaves or deletes the list, then takes it out of the tabs.
    QCoro::Task<> _removeList(ShoppingList list, ListRemoval removal);
    [[nodiscard]] static bool _listsEqual(const QList<ShoppingList>& a,
                                          const QList<ShoppingList>& b);

signals:
    void isLoadingChanged();
    void loadErrorChanged();
    void listsChanged();
    void currentListChanged();
    void currentUserProfileChanged();
    void isRefreshingChanged();
    void addItemFieldsChanged();
    void syncStatusChanged();
    void isRecordingChanged();

    // The view opens the add dialog.
    void addItemDialogRequested();
    // An add of `dialog` ended; on success the view closes that dialog (and no other).
    void addItemFinished(QObject* dialog, bool succeeded);
    // The view opens the edit dialog for the item with these field texts.
    void editItemDialogRequested(const QString& itemId, const QString& name,
                                 const QString& quantityText, const QString& unitText);
    // A load has ended (successfully or not).
    void loadFinished();
    void chipChanged();
    // A swipe-deleted row whose delete failed: its view brings the row back.
    void itemDeleteFailed(const QString& itemId);
    // The invite code of the list has been fetched: the view opens the share dialog.
    void shareCodeReady(const QString& listName, const QString& code);
    // A retry has ended (the banner is shown).
    void retryFinished();
    // An operation of the list dialogs has ended, successfully or not.
    void listOperationFinished();

private:
    // Whether the screen behind a coroutine is still shown.
    [[nodiscard]] static bool _isShown(const QPointer<ShoppingListScreen>& screen);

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
    void _startLoad();
    // Adds the items of incoming `brelo` links to this screen's lists (DeepLinkListener).
    void _setupDeepLinkListener();
    void _showError(const QString& message);
    void _setLoadError(std::optional<QString> error);
    void _setItemsError(std::optional<QString> error);
    // The sync status listener: every status event of the local database's sync client.
    void _onSyncActivity(const SyncActivity& activity);
    // Sets the chip from the bound database's current status when it is connected already.
    void _takeUpSyncActivity();
    // The sync issue listener: the notifier's value changed.
    void _onSyncIssueChanged(bool hasIssue);
    void _setRetrying(bool retrying);
    [[nodiscard]] std::optional<ShoppingList> _listWithId(const QString& listId) const;
    // Adds the list's tab at the end unless it is there already.
    void _appendList(const ShoppingList& list);
    // After the list with this id left the tabs: the first remaining list becomes current, or
    // the default list, or none.
    QCoro::Task<> _replaceCurrentListAfterRemoving(QString listId);
    void _showBanner(SnackTypes::SnackType type, const QString& message);

    // State of the screen.
    QList<ShoppingList> _lists;
    std::optional<ShoppingList> _currentList;
    std::optional<UserProfile> _currentUserProfile;
    bool _isLoading = true;
    bool _isRecording = false;
    std::optional<QString> _loadError;
    QString _syncLabel = syncChipLabel(SyncChip::Syncing);
    QColor _syncColor = syncChipColor(SyncChip::Syncing);
    bool _isRetrying = false;
    // Whether the last status event said a complete sync was applied.
    bool _hasSyncedBefore = false;
    QMetaObject::Connection _syncIssueListener;
    ListTabsModel _listTabs;
    std::unique_ptr<DeepLinkListener> _deepLinkSubscription;
    // The application's state changes, for the resume of the home widget's hook.
    QMetaObject::Connection _lifecycleSubscription;
    // Batches home-widget refreshes: one 500 ms after the last redraw with items.
    QTimer _widgetRefreshTimer;
    std::optional<QStringList> _pendingItemOrder;
    QString _itemNameText;
    QString _itemQuantityText;
    QString _itemUnitText;

    // The live items of the current list.
    ItemsFeed _itemsFeed;
    // The latest emission of the items feed, in emitted order.
    QList<ShoppingItem> _latestItems;
    // The list whose rows the items model holds.
    QString _shownItemsListId;
    // Whether the current list's items have arrived since it became current.
    bool _hasShownItems = false;
    std::optional<QString> _itemsError;
    ItemsListModel _itemsModel;
    StyledSnackBar* _snackBar = nullptr;
    int _refreshesRunning = 0;
    QSet<QObject*> _addsInFlight;
    bool _started = false;
    bool _disposed = false;
};
