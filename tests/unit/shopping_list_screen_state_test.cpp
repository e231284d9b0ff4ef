// The main screen's own decisions over in-memory stores, through the real ShoppingListService:
// loading, the default list, switching lists, the error view and retry, the held order of a
// drag until the items echo it, list changes, taking up a database that opens behind the
// screen, the sync chip of the polling source, and results that arrive after the screen went.

#include "models/list_tabs_model.h"
#include "screens/list_options.h"
#include "screens/shopping_list_screen.h"
#include "screens/sync_state.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"
#include "support/item_builder.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

// Raises and clears the same shared sync-issue notice that the screen's chip and syncIssueMessage
// read.
struct PowerSyncRepositoryTestPeer {
    static void report(const QString& message) { PowerSyncRepository::_reportSyncIssue(message); }
    static void clear() { PowerSyncRepository::_clearSyncIssue(); }
};

using testing_support::eventually;
using testing_support::InMemoryListStore;
using testing_support::InMemoryListStores;
using testing_support::profileOf;
using testing_support::run;

namespace {

// The signed-in user. It owns most of the lists here, and its profile, Ana, is the one the screen
// loads.
const QString me = QStringLiteral("user-1");

// Names in the order the items model holds them, which is the order the screen shows.
QStringList namesOf(const ItemsListModel& model) {
    QStringList names;
    for (const ShoppingItem& item : model.items()) {
        names.append(item.name());
    }
    return names;
}

class ScreenState : public ::testing::Test {
protected:
    // AppServices is reset on both sides of each test so services installed by one test do not
    // reach the next. Ana's profile goes on the backend so the profile load finds the current
    // user.
    void SetUp() override {
        AppServices::reset();
        stores = &testing_support::installInMemoryStores(me);
        stores->backend->profiles.insert(me, profileOf(me, QStringLiteral("Ana")));
    }
    void TearDown() override {
        // The screen is destroyed before the services it uses are reset.
        screen.reset();
        AppServices::reset();
    }

    // "Home" on the backend: Apples, Bread and Cheese to buy, Done ticked.
    InMemoryListStore& addHomeList() {
        // The unticked rows take positions 0, 1 and 2 and the ticked row takes 7. The reorder
        // tests check that 7 is never rewritten.
        InMemoryListStore& backend = *stores->backend;
        backend.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
        backend.addItemRecord(QStringLiteral("a"), QStringLiteral("home"), QStringLiteral("Apples"),
                              0);
        backend.addItemRecord(QStringLiteral("b"), QStringLiteral("home"), QStringLiteral("Bread"),
                              1);
        backend.addItemRecord(QStringLiteral("c"), QStringLiteral("home"), QStringLiteral("Cheese"),
                              2);
        backend.addItemRecord(QStringLiteral("d"), QStringLiteral("home"), QStringLiteral("Done"),
                              7, true);
        return backend;
    }

    // A local database that holds what the backend holds.
    InMemoryListStore& openSyncedDatabase() {
        // The flag is true here, while tests that later call completeFirstSync pass false. Copying
        // the backend makes the local store agree with it.
        InMemoryListStore& local = stores->openLocal(true);
        copyBackendInto(local);
        return local;
    }
    // Copies the lists, items and members only. Profiles stay on the backend, which is why the
    // load test can watch them arrive in savedProfiles.
    void copyBackendInto(InMemoryListStore& local) const {
        local.lists = stores->backend->lists;
        local.items = stores->backend->items;
        local.members = stores->backend->members;
    }

    // Replaces any earlier screen and starts it. start() begins an asynchronous load, so callers
    // wait with loaded() or shows() instead of checking at once.
    ShoppingListScreen& startScreen() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        return *screen;
    }
    // Both helpers wait through eventually rather than check once, because loading and item
    // watching complete later.
    bool loaded() {
        return eventually([&] { return !screen->isLoading(); });
    }
    bool shows(const QStringList& names) {
        return eventually([&] { return namesOf(*screen->items()) == names; });
    }

    InMemoryListStores* stores = nullptr;
    std::unique_ptr<ShoppingListScreen> screen;
};

TEST_F(ScreenState, LoadsTheProfileAndListsAndShowsTheFirstList) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("alpha"), QStringLiteral("Alpha"), me, 0);
    backend.addList(QStringLiteral("beta"), QStringLiteral("Beta"), me, 1);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("alpha"), QStringLiteral("Milk"), 0);
    backend.addItemRecord(QStringLiteral("e"), QStringLiteral("alpha"), QStringLiteral("Eggs"), 5,
                          true);
    backend.addItemRecord(QStringLiteral("b"), QStringLiteral("alpha"), QStringLiteral("Bread"), 1);
    backend.addItemRecord(QStringLiteral("n"), QStringLiteral("beta"), QStringLiteral("Nails"), 0);
    InMemoryListStore& local = openSyncedDatabase();

    ShoppingListScreen& s = startScreen();
    // isLoading is already true when start() returns, before any event has run.
    EXPECT_TRUE(s.isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.hasLoadError());
    // When a local store is open, the screen reads from it rather than from the backend.
    EXPECT_TRUE(s.usesLocalDatabase());
    ASSERT_EQ(s.lists().size(), 2);
    EXPECT_EQ(s.currentListId(), QStringLiteral("alpha"));
    ASSERT_TRUE(s.currentUserProfile().has_value());
    EXPECT_EQ(s.currentUserProfile()->displayName(), QStringLiteral("Ana"));
    // Unticked items come first by position, then ticked ones: Milk at 0, Bread at 1, and Eggs,
    // which is ticked, last.
    EXPECT_TRUE(shows({QStringLiteral("Milk"), QStringLiteral("Bread"), QStringLiteral("Eggs")}));
    // The profiles of the list are copied into the local database after the load.
    EXPECT_TRUE(eventually([&] { return local.savedProfiles.contains(me); }));
    // The profiles themselves are fetched from the backend, even with a local store open.
    EXPECT_TRUE(stores->backend->calls.contains(QStringLiteral("profilesInvolvedIn")));
}

TEST_F(ScreenState, TheDefaultListIsCreatedOnlyOnceTheFirstSyncHasCompleted) {
    InMemoryListStore& local = stores->openLocal(false);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    // The user's lists may still be on their way: nothing is created, nothing is current.
    EXPECT_FALSE(s.hasCurrentList());
    EXPECT_TRUE(local.lists.isEmpty());
    EXPECT_EQ(s.items()->count(), 0);

    // Once the first sync completes, the screen creates its default list, Groceries, in the local
    // store and makes it current.
    local.completeFirstSync();
    ASSERT_TRUE(eventually([&] { return s.hasCurrentList(); }));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Groceries"));
    ASSERT_EQ(s.lists().size(), 1);
    EXPECT_EQ(s.lists()[0].id(), s.currentListId());
    EXPECT_EQ(local.lists.size(), 1);
}

TEST_F(ScreenState, SwitchingShowsTheOtherListAndTheSameListChangesNothing) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("alpha"), QStringLiteral("Alpha"), me, 0);
    backend.addList(QStringLiteral("beta"), QStringLiteral("Beta"), me, 1);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("alpha"), QStringLiteral("Milk"), 0);
    backend.addItemRecord(QStringLiteral("n"), QStringLiteral("beta"), QStringLiteral("Nails"), 0);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));
    ASSERT_TRUE(
        eventually([&] { return backend.calls.count(QStringLiteral("profilesInvolvedIn")); }));

    QSignalSpy switched(&s, &ShoppingListScreen::currentListChanged);
    s.switchToList(QStringLiteral("beta"));
    // Switching to another list signals currentListChanged exactly once, synchronously.
    EXPECT_EQ(switched.size(), 1);
    // The other list's rows go at once.
    EXPECT_EQ(s.items()->count(), 0);
    EXPECT_TRUE(shows({QStringLiteral("Nails")}));
    // Each list shown fetches the profiles involved once: one fetch for alpha and one for beta.
    EXPECT_EQ(backend.calls.count(QStringLiteral("profilesInvolvedIn")), 2);

    // Switching to the list already current must not signal, refetch profiles or open another item
    // source. The watchItems count taken here proves the last of these.
    const qsizetype sources = local.calls.count(QStringLiteral("watchItems"));
    s.switchToList(QStringLiteral("beta"));
    // Lets any queued work run before the counts are compared, so a late source would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(switched.size(), 1);
    EXPECT_EQ(backend.calls.count(QStringLiteral("profilesInvolvedIn")), 2);
    EXPECT_EQ(local.calls.count(QStringLiteral("watchItems")), sources);
}

TEST_F(ScreenState, AFailedLoadShowsTheErrorUntilARetrySucceeds) {
    stores->backend->addList(QStringLiteral("alpha"), QStringLiteral("Alpha"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    local.failures.insert(QStringLiteral("userLists"), QStringLiteral("network unreachable"));
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    // The shown error is the failure's text with the Exception: prefix.
    EXPECT_EQ(s.loadError(), QStringLiteral("Exception: network unreachable"));
    EXPECT_FALSE(s.hasCurrentList());

    // The error goes when the next load starts, before it ends.
    local.failures.clear();
    // Holding userLists keeps the retried load open, so the check just after retry() falls between
    // the load's start and its end.
    local.held.insert(QStringLiteral("userLists"));
    QSignalSpy finished(&s, &ShoppingListScreen::loadFinished);
    s.retry();
    EXPECT_FALSE(s.hasLoadError());
    local.release();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_FALSE(s.hasLoadError());
    EXPECT_EQ(s.currentListId(), QStringLiteral("alpha"));
}

TEST_F(ScreenState, ADraggedOrderIsHeldUntilTheItemsShowIt) {
    const InMemoryListStore& backend = addHomeList();
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    const QStringList before{QStringLiteral("Apples"), QStringLiteral("Bread"),
                             QStringLiteral("Cheese"), QStringLiteral("Done")};
    ASSERT_TRUE(shows(before));

    // Apples one place down (the list reports index 2); the write is held back.
    local.held.insert(QStringLiteral("updateItemPositions"));
    s.reorderItems(0, 2);
    const QStringList dragged{QStringLiteral("Bread"), QStringLiteral("Apples"),
                              QStringLiteral("Cheese"), QStringLiteral("Done")};
    EXPECT_EQ(namesOf(*s.items()), dragged);
    // pendingItemOrder holds the dragged order while the position write is held back.
    ASSERT_TRUE(s.pendingItemOrder().has_value());
    // An emission of the old order meanwhile does not undo the drag.
    const int emitted = local.emissions;
    local.itemsChanged(QStringLiteral("home"));
    ASSERT_TRUE(eventually([&] { return local.emissions > emitted; }));
    EXPECT_EQ(namesOf(*s.items()), dragged);
    EXPECT_TRUE(s.pendingItemOrder().has_value());

    // The write lands and the items echo it: the held order is dropped. Only the two moved
    // items got new positions.
    local.release();
    ASSERT_TRUE(eventually([&] { return !s.pendingItemOrder().has_value(); }));
    EXPECT_EQ(namesOf(*s.items()), dragged);
    // a and b swap positions 0 and 1. c's updatedAt still equals the backend's, which shows c was
    // not written, and d, which is ticked, keeps 7.
    EXPECT_EQ(local.item(QStringLiteral("a"))->position(), 1);
    EXPECT_EQ(local.item(QStringLiteral("b"))->position(), 0);
    EXPECT_EQ(local.item(QStringLiteral("c"))->updatedAt(),
              backend.item(QStringLiteral("c"))->updatedAt());
    EXPECT_EQ(local.item(QStringLiteral("d"))->position(), 7);

    // A drop where the row started writes nothing and holds nothing.
    const qsizetype writes = local.calls.count(QStringLiteral("updateItemPositions"));
    s.reorderItems(1, 1);
    EXPECT_FALSE(s.pendingItemOrder().has_value());
    EXPECT_EQ(local.calls.count(QStringLiteral("updateItemPositions")), writes);
}

TEST_F(ScreenState, ListChangesReloadAndACurrentListRemovedElsewhereGivesWayToTheFirst) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("alpha"), QStringLiteral("Alpha"), me, 0);
    backend.addList(QStringLiteral("beta"), QStringLiteral("Beta"), me, 1);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    s.switchToList(QStringLiteral("beta"));

    // Renamed elsewhere: the lists show the new name, the current list keeps its record.
    local.lists[1] = local.lists[1].copyWith(QStringLiteral("Hardware"), QDateTime());
    local.listsChangedElsewhere();
    ASSERT_TRUE(eventually([&] { return s.lists()[1].name() == QStringLiteral("Hardware"); }));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Beta"));

    // Removed elsewhere: the first list becomes current.
    local.lists.removeLast();
    local.listsChangedElsewhere();
    ASSERT_TRUE(eventually([&] { return s.lists().size() == 1; }));
    EXPECT_EQ(s.currentListId(), QStringLiteral("alpha"));
}

TEST_F(ScreenState, AReloadThatFindsNoListClearsTheItems) {
    // Before the first sync nothing is created: a list that goes leaves none current.
    InMemoryListStore& local = stores->openLocal(false);
    local.addList(QStringLiteral("only"), QStringLiteral("Only"), me, 0);
    local.addItemRecord(QStringLiteral("m"), QStringLiteral("only"), QStringLiteral("Milk"), 0);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));

    local.lists.clear();
    local.listsChangedElsewhere();
    // With no list left, and no default list created before the first sync, nothing is current and
    // the items model empties.
    ASSERT_TRUE(eventually([&] { return !s.hasCurrentList(); }));
    EXPECT_TRUE(eventually([&] { return s.items()->count() == 0; }));
}

// The first sign-in opens the database behind a screen that is already shown.
TEST_F(ScreenState, TakesUpADatabaseThatOpensBehindTheScreen) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("home"), QStringLiteral("Milk"), 0);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));
    // No local store is open yet, so the screen starts on the backend.
    EXPECT_FALSE(s.usesLocalDatabase());

    // A brand-new database: bound at once, but its items are taken up only after its first
    // sync; until then the backend's items stay.
    InMemoryListStore& local = stores->openLocal(false);
    // usesLocalDatabase is already true when openLocal returns.
    EXPECT_TRUE(s.usesLocalDatabase());
    local.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    local.addItemRecord(QStringLiteral("t"), QStringLiteral("home"), QStringLiteral("Tea"), 0);
    // No watchItems call has reached the local store, so its items are not watched before its
    // first sync.
    EXPECT_FALSE(local.calls.contains(QStringLiteral("watchItems")));
    EXPECT_EQ(namesOf(*s.items()), QStringList{QStringLiteral("Milk")});

    local.completeFirstSync();
    EXPECT_TRUE(shows({QStringLiteral("Tea")}));
    // After the first sync the screen also reloads its lists from the local store.
    EXPECT_TRUE(eventually([&] { return local.calls.contains(QStringLiteral("userLists")); }));

    // The database closes: back to the backend.
    stores->closeLocal();
    // Closing the store switches back synchronously, and the backend's items return.
    EXPECT_FALSE(s.usesLocalDatabase());
    EXPECT_TRUE(shows({QStringLiteral("Milk")}));
}

TEST_F(ScreenState, ThePollingSourceDrivesTheChip) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("web"), QStringLiteral("Web"), me, 0);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("web"), QStringLiteral("Milk"), 0);
    ShoppingListScreen& s = startScreen();
    // The backend source reads Syncing until its first rows arrive and Synced after.
    EXPECT_EQ(s.syncLabel(), QStringLiteral("Syncing"));
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));
    EXPECT_EQ(s.syncLabel(), QStringLiteral("Synced"));
    EXPECT_EQ(s.syncColor(), syncChipColor(SyncChip::Synced));

    // The same state again does not redraw the chip.
    QSignalSpy redraws(&s, &ShoppingListScreen::syncStatusChanged);
    // The emission counter shows when the refetch has run, so the missing syncStatusChanged is
    // checked after it.
    const int emitted = backend.emissions;
    backend.itemsChanged(QStringLiteral("web"));
    ASSERT_TRUE(eventually([&] { return backend.emissions > emitted; }));
    EXPECT_EQ(redraws.size(), 0);

    // A failed fetch keeps the rows and shows the failure; the next one recovers.
    backend.failures.insert(QStringLiteral("watchItems"), QStringLiteral("503"));
    backend.itemsChanged(QStringLiteral("web"));
    // A failing fetch turns the chip to Sync failed while the last rows stay on screen.
    ASSERT_TRUE(eventually([&] { return s.syncLabel() == QStringLiteral("Sync failed"); }));
    EXPECT_EQ(s.syncColor(), syncChipColor(SyncChip::Failed));
    EXPECT_EQ(namesOf(*s.items()), QStringList{QStringLiteral("Milk")});
    backend.failures.clear();
    backend.itemsChanged(QStringLiteral("web"));
    EXPECT_TRUE(eventually([&] { return s.syncLabel() == QStringLiteral("Synced"); }));
}

TEST(SyncChip, AProblemOutranksBeingOfflineWhichOutranksMovingData) {
    struct Case {
        SyncState state;
        SyncChip chip;
        QString label;
    };
    // Read from the cases: the fourth flag gives Failed whatever the others are. Otherwise a false
    // first flag gives Offline. Otherwise a true second or third flag gives Syncing, and the first
    // flag alone gives Synced.
    const Case cases[] = {
        {{false, false, false, true}, SyncChip::Failed, QStringLiteral("Sync failed")},
        {{true, true, true, true}, SyncChip::Failed, QStringLiteral("Sync failed")},
        {{false, true, true, false}, SyncChip::Offline, QStringLiteral("Offline")},
        {{true, true, true, false}, SyncChip::Syncing, QStringLiteral("Syncing")},
        {{true, false, true, false}, SyncChip::Syncing, QStringLiteral("Syncing")},
        {{true, true, false, false}, SyncChip::Syncing, QStringLiteral("Syncing")},
        {{true, false, false, false}, SyncChip::Synced, QStringLiteral("Synced")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncChipFor(c.state), c.chip) << c.label.toStdString();
        EXPECT_EQ(syncChipLabel(c.chip), c.label);
    }
    // Each chip has one fixed colour. The screen tests compare against syncChipColor rather than
    // these values.
    EXPECT_EQ(syncChipColor(SyncChip::Failed), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(syncChipColor(SyncChip::Offline), QColor(0xAE, 0xAE, 0xB2));
    EXPECT_EQ(syncChipColor(SyncChip::Syncing), QColor(0xFF, 0x9F, 0x43));
    EXPECT_EQ(syncChipColor(SyncChip::Synced), QColor(0x34, 0xC7, 0x59));
}

TEST_F(ScreenState, AFailedAddKeepsTheFieldsAndShowsTheBanner) {
    stores->backend->addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(eventually([&] { return s.hasCurrentList(); }));
    QSignalSpy finished(&s, &ShoppingListScreen::addItemFinished);
    QObject dialog;

    local.failures.insert(QStringLiteral("addItem"), QStringLiteral("disk full"));
    s.setItemNameText(QStringLiteral("Tea"));
    // addItem returns true once the add has started. The outcome arrives later through
    // addItemFinished, whose second argument is the success flag.
    ASSERT_TRUE(s.addItem(&dialog));
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][1].toBool());
    // On failure the typed name stays in the field for another try, and an error banner appears.
    EXPECT_EQ(s.itemNameText(), QStringLiteral("Tea"));
    EXPECT_EQ(s.snackBar()->message(), QStringLiteral("Error adding item"));

    local.failures.clear();
    ASSERT_TRUE(s.addItem(&dialog));
    ASSERT_TRUE(eventually([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished[1][1].toBool());
    // On success the name field is emptied and the item shows.
    EXPECT_TRUE(s.itemNameText().isEmpty());
    EXPECT_TRUE(shows({QStringLiteral("Tea")}));
}

// Both screens' loads wait on the held userLists call. The first screen is destroyed before the
// release, and the surviving screen must still finish its load and pick a list.
TEST_F(ScreenState, ResultsAfterTheScreenIsGoneChangeNothing) {
    stores->backend->addList(QStringLiteral("slow"), QStringLiteral("Slow"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    local.held.insert(QStringLiteral("userLists"));
    auto leaving = std::make_unique<ShoppingListScreen>();
    leaving->start();
    ShoppingListScreen& staying = startScreen();
    QSignalSpy finished(&staying, &ShoppingListScreen::loadFinished);
    // Destroyed while its load is still held.
    leaving.reset();
    local.release();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_TRUE(staying.hasCurrentList());
}

// ---- the sync chip and retry ----

QStringList tabNames(const ListTabsModel& tabs) {
    // Names in tab order.
    QStringList names;
    for (const ShoppingList& list : tabs.lists()) {
        names.append(list.name());
    }
    return names;
}

TEST_F(ScreenState, StatusEventsDriveTheChipAndTheFirstSyncReloads) {
    InMemoryListStore& local = stores->openLocal(false);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    ASSERT_FALSE(s.hasCurrentList());
    QSignalSpy redraws(&s, &ShoppingListScreen::chipChanged);

    // Connected and downloading: "Syncing", as at start, so nothing is redrawn.
    local.reportActivity({true, true, false, false});
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Syncing"));
    EXPECT_EQ(redraws.size(), 0);

    // The first complete sync with no list shown reloads and leaves the chip alone.
    local.reportActivity({true, false, false, true});
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Syncing"));
    ASSERT_TRUE(eventually([&] { return s.hasCurrentList(); }));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Groceries"));

    // The same report again now finds a list shown, so the chip becomes Synced and stops pulsing.
    local.reportActivity({true, false, false, true});
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Synced"));
    EXPECT_EQ(s.chipColor(), syncChipColor(SyncChip::Synced));
    EXPECT_FALSE(s.chipPulsing());
    // With the first flag false the chip reads Offline.
    local.reportActivity({false, false, false, true});
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Offline"));

    // A problem reported by the notifier outranks being offline, at once; clearing it returns
    // to what the sync client says now.
    PowerSyncRepositoryTestPeer::report(
        QStringLiteral("Some changes were rejected by the server and set aside."));
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Sync failed"));
    EXPECT_EQ(s.chipColor(), syncChipColor(SyncChip::Failed));
    EXPECT_EQ(s.syncIssueMessage(),
              QStringLiteral("Some changes were rejected by the server and set aside."));
    // While the notice stands, later activity reports do not change the chip.
    local.reportActivity({true, false, true, true});
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Sync failed"));
    PowerSyncRepositoryTestPeer::clear();
    // Once the notice is cleared, the chip shows the last reported activity, here Syncing and
    // pulsing, and the issue message is empty.
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Syncing"));
    EXPECT_EQ(s.syncIssueMessage(), QString());
    EXPECT_TRUE(s.chipPulsing());
}

TEST_F(ScreenState, AScreenOverAQuietDatabaseStartsFromItsStatus) {
    stores->backend->addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    // The store already reports this activity before the screen exists, so the screen must read it
    // when it starts rather than wait for an event.
    local.activity = {true, false, false, true};
    ShoppingListScreen& s = startScreen();
    EXPECT_EQ(s.chipLabel(), QStringLiteral("Synced"));
}

TEST_F(ScreenState, RetryOutcomesShowTheirBanners) {
    struct Case {
        const char* name;
        bool completes;
        bool restartFails;
        SnackType kind;
        QString banner;
    };
    // completes sets what waitForSync reports. restartFails makes restartSync fail, and in that
    // case waitForSync is never reached, as the count below checks.
    const Case cases[] = {
        {"completed", true, false, SnackType::Success, QStringLiteral("Sync completed")},
        {"timed out", false, false, SnackType::Info,
         QStringLiteral("Retry timed out. Using local data.")},
        {"failed", false, true, SnackType::Error, QStringLiteral("Sync retry failed")},
    };
    stores->backend->addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls are cleared for each case, so the counts below belong to one retry.
        local.calls.clear();
        local.syncCompletes = c.completes;
        local.failures.clear();
        if (c.restartFails) {
            local.failures.insert(QStringLiteral("restartSync"), QStringLiteral("no network"));
        }
        // Holding waitForSync keeps the retry running, so the in-progress chip can be checked.
        local.held.insert(QStringLiteral("waitForSync"));
        QSignalSpy finished(&s, &ShoppingListScreen::retryFinished);
        s.retrySync();
        // While it runs the chip says "Retrying" in the warning colour, whatever the state is,
        // and further taps are ignored.
        EXPECT_TRUE(s.isRetrying());
        EXPECT_EQ(s.chipLabel(), QStringLiteral("Retrying"));
        EXPECT_EQ(s.chipColor(), syncChipColor(SyncChip::Syncing));
        EXPECT_TRUE(s.chipPulsing());
        // A second tap while retrying is ignored, which is why restartSync is counted only once
        // below.
        s.retrySync();
        local.release();
        ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
        EXPECT_EQ(local.calls.count(QStringLiteral("restartSync")), 1);
        EXPECT_EQ(local.calls.count(QStringLiteral("waitForSync")), c.restartFails ? 0 : 1);
        EXPECT_EQ(s.snackBar()->message(), c.banner);
        EXPECT_EQ(s.snackBar()->type(), c.kind);
        EXPECT_FALSE(s.isRetrying());
    }
}

TEST_F(ScreenState, ARetryWhoseScreenClosedShowsNothing) {
    stores->backend->addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    local.held.insert(QStringLiteral("waitForSync"));
    local.syncCompletes = true;
    s.retrySync();
    // dispose runs before the held wait ends, so the finished retry must show no banner.
    s.dispose();
    local.release();
    ASSERT_TRUE(eventually([&] { return local.calls.contains(QStringLiteral("waitForSync")); }));
    // Runs everything queued, so a late banner would have had its chance to appear.
    ASSERT_TRUE(testing_support::drainEvents());
    EXPECT_FALSE(s.snackBar()->isShown());
}

// ---- the tabs ----

TEST_F(ScreenState, KeyboardMovesGoThroughTheReorderPathOnePlaceAtATime) {
    addHomeList();
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(shows({QStringLiteral("Apples"), QStringLiteral("Bread"), QStringLiteral("Cheese"),
                       QStringLiteral("Done")}));

    struct Case {
        const char* id;
        int step;
        bool moves;
        const char* shown;
    };
    // Trace from Apples, Bread, Cheese, Done: a +1 gives Bread, Apples, Cheese, and then c −1
    // gives Bread, Cheese, Apples. After that, b is first, a is the last unticked row, d is ticked
    // and gone is unknown, so each of those returns false.
    const QList<Case> cases{
        {"a", 1, true, "Bread,Apples,Cheese,Done"},
        {"c", -1, true, "Bread,Cheese,Apples,Done"},
        // The ends of the unticked section, a ticked row and an unknown one stay put.
        {"b", -1, false, "Bread,Cheese,Apples,Done"},
        {"a", 1, false, "Bread,Cheese,Apples,Done"},
        {"d", -1, false, "Bread,Cheese,Apples,Done"},
        {"gone", 1, false, "Bread,Cheese,Apples,Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " by " + std::to_string(c.step));
        EXPECT_EQ(s.moveItemBy(QString::fromLatin1(c.id), c.step), c.moves);
        // The new order shows at once, as after a drag.
        EXPECT_EQ(namesOf(*s.items()).join(u','), QString::fromLatin1(c.shown));
    }
    // The positions written are those a drag to the same places would write.
    ASSERT_TRUE(eventually([&] {
        // b, c and a take positions 0, 1 and 2, while d, which is ticked, keeps its 7.
        return local.item(QStringLiteral("b"))->position() == 0 &&
               local.item(QStringLiteral("c"))->position() == 1 &&
               local.item(QStringLiteral("a"))->position() == 2;
    }));
    EXPECT_EQ(local.item(QStringLiteral("d"))->position(), 7);
}

// Helpers for the list operations. The three lists live only on the backend, so the screen works
// over it with no local store.
class ListsState : public ScreenState {
protected:
    // Three lists of the user, the first current, over the backend.
    ShoppingListScreen& startWithThreeLists() {
        InMemoryListStore& backend = *stores->backend;
        backend.addList(QStringLiteral("a"), QStringLiteral("Alpha"), me, 0);
        backend.addList(QStringLiteral("b"), QStringLiteral("Beta"), me, 1);
        backend.addList(QStringLiteral("c"), QStringLiteral("Gamma"), me, 2);
        ShoppingListScreen& s = startScreen();
        EXPECT_TRUE(eventually([&] { return s.lists().size() == 3 && s.hasCurrentList(); }));
        return s;
    }
    // Waits for the end of the next list operation.
    bool finishes(const std::function<void()>& action) {
        // The spy is attached before the action, so a finish signalled during it is caught, and
        // exactly one finish must have come.
        QSignalSpy finished(screen.get(), &ShoppingListScreen::listOperationFinished);
        action();
        return eventually([&] { return finished.size() == 1; });
    }
    // Empty when no banner is shown, so a stale message in a hidden banner does not count.
    QString banner() const {
        return screen->snackBar()->isShown() ? screen->snackBar()->message() : QString();
    }
    // Positions as the backend holds them, with -1 for a list whose position is unset.
    QHash<QString, qint64> storedPositions() const {
        QHash<QString, qint64> positions;
        for (const ShoppingList& list : std::as_const(stores->backend->lists)) {
            positions.insert(list.id(), list.position().value_or(-1));
        }
        return positions;
    }
};

TEST_F(ListsState, MovingAListRenumbersEveryListAndStopsAtTheEdges) {
    ShoppingListScreen& s = startWithThreeLists();
    QAbstractItemModelTester tester(s.listTabs(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Beta moves left of Alpha. All three lists are renumbered 0, 1 and 2 in the new order, which
    // takes three position writes.
    s.moveListBy(QStringLiteral("b"), -1);
    // The tabs show the new order at once.
    EXPECT_EQ(tabNames(*s.listTabs()), (QStringList{QStringLiteral("Beta"), QStringLiteral("Alpha"),
                                                    QStringLiteral("Gamma")}));
    const QHash<QString, qint64> expected{
        {QStringLiteral("b"), 0}, {QStringLiteral("a"), 1}, {QStringLiteral("c"), 2}};
    ASSERT_TRUE(eventually([&] { return storedPositions() == expected; }));
    EXPECT_EQ(stores->backend->calls.count(QStringLiteral("updateListPosition")), 3);

    // At the edges, and for a list that is gone, nothing moves and nothing is written.
    stores->backend->calls.clear();
    // Beta is now first and Gamma last, so these moves are at the edges, and gone names no list.
    s.moveListBy(QStringLiteral("b"), -1);
    s.moveListBy(QStringLiteral("c"), 1);
    s.moveListBy(QStringLiteral("gone"), 1);
    ASSERT_TRUE(testing_support::drainEvents());
    EXPECT_EQ(stores->backend->calls.count(QStringLiteral("updateListPosition")), 0);

    // A failed write is logged; the tabs keep the order shown.
    stores->backend->failures.insert(QStringLiteral("updateListPosition"), QStringLiteral("503"));
    // Gamma moves left of Alpha. All three writes happen and fail, and the tabs keep Beta, Gamma,
    // Alpha.
    s.moveListBy(QStringLiteral("c"), -1);
    ASSERT_TRUE(eventually(
        [&] { return stores->backend->calls.count(QStringLiteral("updateListPosition")) == 3; }));
    ASSERT_TRUE(testing_support::drainEvents());
    EXPECT_EQ(tabNames(*s.listTabs()), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma"),
                                                    QStringLiteral("Alpha")}));
}

TEST_F(ListsState, TabsFollowTheListsAndMarkTheCurrentOne) {
    ShoppingListScreen& s = startWithThreeLists();
    ListTabsModel& tabs = *s.listTabs();
    QAbstractItemModelTester tester(&tabs, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto current = [&] {
        QStringList marked;
        for (int row = 0; row < tabs.rowCount(); ++row) {
            if (tabs.data(tabs.index(row), ListTabsModel::IsCurrentRole).toBool()) {
                marked.append(tabs.data(tabs.index(row), ListTabsModel::NameRole).toString());
            }
        }
        return marked;
    };
    EXPECT_EQ(current(), QStringList{QStringLiteral("Alpha")});
    s.switchToList(QStringLiteral("c"));
    EXPECT_EQ(current(), QStringList{QStringLiteral("Gamma")});

    // A move, a removal and an insertion at once arrive as row signals, never as a reset.
    QSignalSpy resets(&tabs, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&tabs, &QAbstractItemModel::rowsMoved);
    ShoppingList::Fields delta;
    delta.id = QStringLiteral("d");
    delta.name = QStringLiteral("Delta");
    delta.ownerId = me;
    // apply takes the next lists and the current id. Going from Alpha, Beta, Gamma to Gamma,
    // Delta, Alpha removes Beta, inserts Delta and moves Gamma ahead of Alpha, with exactly one
    // rowsMoved and no reset.
    tabs.apply({s.lists().at(2), ShoppingList(delta), s.lists().at(0)}, QStringLiteral("d"));
    EXPECT_EQ(tabNames(tabs), (QStringList{QStringLiteral("Gamma"), QStringLiteral("Delta"),
                                           QStringLiteral("Alpha")}));
    EXPECT_EQ(current(), QStringList{QStringLiteral("Delta")});
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(moves.size(), 1);
    // An empty list with an empty id clears every tab.
    tabs.apply({}, {});
    EXPECT_EQ(tabs.count(), 0);
}

TEST_F(ListsState, NumberedTabShortcutsSwitchOnlyToTabsThatExist) {
    ShoppingListScreen& s = startWithThreeLists();
    EXPECT_TRUE(s.switchToListAt(2));
    EXPECT_EQ(s.currentListId(), QStringLiteral("c"));
    EXPECT_TRUE(s.switchToListAt(0));
    EXPECT_EQ(s.currentListId(), QStringLiteral("a"));
    // Index 3 is past the three tabs and -1 is before them. Both return false and leave the
    // current list as it was.
    EXPECT_FALSE(s.switchToListAt(3));
    EXPECT_FALSE(s.switchToListAt(-1));
    EXPECT_EQ(s.currentListId(), QStringLiteral("a"));
}

// ---- the list dialogs ----

TEST_F(ListsState, CreatingAListAddsItsTabLastAndShowsIt) {
    ShoppingListScreen& s = startWithThreeLists();
    // A name of blanks is refused: the dialog stays open, nothing is created.
    EXPECT_FALSE(s.createList(QStringLiteral("   ")));
    // Surrounding blanks are trimmed: the list is named Hardware, its tab is added last, it
    // becomes current and no banner shows.
    ASSERT_TRUE(finishes([&] { EXPECT_TRUE(s.createList(QStringLiteral("  Hardware  "))); }));
    ASSERT_EQ(s.lists().size(), 4);
    EXPECT_EQ(s.lists().last().name(), QStringLiteral("Hardware"));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Hardware"));
    EXPECT_EQ(banner(), QString());

    stores->backend->failures.insert(QStringLiteral("createList"), QStringLiteral("503"));
    // A failed create shows the banner and adds no list.
    ASSERT_TRUE(finishes([&] { s.createList(QStringLiteral("Garden")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to create list"));
    EXPECT_EQ(s.lists().size(), 4);
}

TEST_F(ListsState, JoiningTakesSixCharactersAndShowsTheJoinedList) {
    ShoppingListScreen& s = startWithThreeLists();
    InMemoryListStore& backend = *stores->backend;
    backend.caller = me;
    backend.addList(QStringLiteral("shared"), QStringLiteral("Flat"), QStringLiteral("user-2"), 0);
    backend.inviteCodes.insert(QStringLiteral("shared"), QStringLiteral("ABC123"));

    // The length is checked after trimming. " ABC12" trims to five characters and is refused with
    // a Warning banner, while " abc123 " below trims to six and is accepted.
    for (const QString& wrong : {QStringLiteral("ABC12"), QStringLiteral(" ABC12"),
                                 QStringLiteral("ABC1234"), QString()}) {
        EXPECT_FALSE(s.joinList(wrong)) << wrong.toStdString();
        EXPECT_EQ(banner(), QStringLiteral("Please enter a 6-character code"));
        EXPECT_EQ(s.snackBar()->type(), SnackType::Warning);
    }
    // Sent as typed; the service matches it ignoring case.
    ASSERT_TRUE(finishes([&] { EXPECT_TRUE(s.joinList(QStringLiteral(" abc123 "))); }));
    EXPECT_EQ(banner(), QStringLiteral("Joined \"Flat\"!"));
    EXPECT_EQ(s.lists().last().id(), QStringLiteral("shared"));
    EXPECT_EQ(s.currentListId(), QStringLiteral("shared"));

    // A well-formed code that matches no list fails at the backend and shows the failure banner.
    ASSERT_TRUE(finishes([&] { s.joinList(QStringLiteral("ZZZ999")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to join list"));
}

TEST_F(ListsState, RenamingChangesTheTabAndTheCurrentListAtOnce) {
    ShoppingListScreen& s = startWithThreeLists();
    // A blank name is refused and the dialog stays open.
    EXPECT_FALSE(s.renameList(QStringLiteral("a"), QStringLiteral(" ")));
    ASSERT_TRUE(finishes([&] { s.renameList(QStringLiteral("a"), QStringLiteral(" Food ")); }));
    EXPECT_EQ(s.lists().first().name(), QStringLiteral("Food"));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Food"));
    // Another list: only its tab.
    ASSERT_TRUE(finishes([&] { s.renameList(QStringLiteral("b"), QStringLiteral("Drinks")); }));
    EXPECT_EQ(s.lists().at(1).name(), QStringLiteral("Drinks"));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Food"));

    stores->backend->failures.insert(QStringLiteral("renameList"), QStringLiteral("503"));
    ASSERT_TRUE(finishes([&] { s.renameList(QStringLiteral("c"), QStringLiteral("Tools")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to rename list"));
    // A failed rename leaves the old name on the tab.
    EXPECT_EQ(s.lists().at(2).name(), QStringLiteral("Gamma"));
}

TEST_F(ListsState, SharingFetchesTheCodeAndCopiesIt) {
    ShoppingListScreen& s = startWithThreeLists();
    stores->backend->inviteCodes.insert(QStringLiteral("b"), QStringLiteral("XY7Q2K"));
    QSignalSpy ready(&s, &ShoppingListScreen::shareCodeReady);
    // shareCodeReady carries the list's name and then its code.
    ASSERT_TRUE(finishes([&] { s.requestShareCode(QStringLiteral("b")); }));
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready[0][0].toString(), QStringLiteral("Beta"));
    EXPECT_EQ(ready[0][1].toString(), QStringLiteral("XY7Q2K"));

    s.copyShareCode(QStringLiteral("XY7Q2K"));
    EXPECT_EQ(banner(), QStringLiteral("Code copied!"));
    // copyShareCode puts the code on the system clipboard and confirms it with a banner.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("XY7Q2K"));

    // A list without a code: the banner, and no dialog.
    ASSERT_TRUE(finishes([&] { s.requestShareCode(QStringLiteral("c")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to get share code"));
    EXPECT_EQ(ready.size(), 1);
}

TEST_F(ListsState, LeavingOrDeletingTheCurrentListShowsTheFirstRemaining) {
    ShoppingListScreen& s = startWithThreeLists();
    s.switchToList(QStringLiteral("b"));
    // Leaving the current list makes the first remaining list, Alpha, current.
    ASSERT_TRUE(finishes([&] { s.leaveList(QStringLiteral("b")); }));
    EXPECT_EQ(tabNames(*s.listTabs()),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
    EXPECT_EQ(s.currentListId(), QStringLiteral("a"));

    // A list that is not current goes; the current one stays.
    ASSERT_TRUE(finishes([&] { s.deleteList(QStringLiteral("c")); }));
    EXPECT_EQ(s.currentListId(), QStringLiteral("a"));
    EXPECT_EQ(s.lists().size(), 1);

    stores->backend->failures.insert(QStringLiteral("deleteList"), QStringLiteral("503"));
    // A failed delete or leave keeps Alpha current and shows its own banner.
    ASSERT_TRUE(finishes([&] { s.deleteList(QStringLiteral("a")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to delete list"));
    stores->backend->failures.insert(QStringLiteral("leaveList"), QStringLiteral("503"));
    ASSERT_TRUE(finishes([&] { s.leaveList(QStringLiteral("a")); }));
    EXPECT_EQ(banner(), QStringLiteral("Failed to leave list"));
    EXPECT_EQ(s.currentListId(), QStringLiteral("a"));
}

TEST_F(ListsState, DeletingTheOnlyListWithoutADefaultLeavesNoListCurrent) {
    // Before the first sync no default list can be had: the deleted list must not stay current.
    stores->backend->addList(QStringLiteral("only"), QStringLiteral("Only"), me, 0);
    InMemoryListStore& local = stores->openLocal(false);
    copyBackendInto(local);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(eventually([&] { return s.currentListId() == QStringLiteral("only"); }));
    ASSERT_TRUE(finishes([&] { s.deleteList(QStringLiteral("only")); }));
    EXPECT_FALSE(s.hasCurrentList());
    EXPECT_EQ(s.listTabs()->count(), 0);
    EXPECT_EQ(banner(), QString());
    // Nothing can be added to a list that is gone.
    s.setItemNameText(QStringLiteral("Milk"));
    // With no current list, addItem returns false.
    EXPECT_FALSE(s.addItem());
}

TEST_F(ListsState, LeavingTheOnlyListShowsTheDefaultList) {
    // The only list is someone else's, with the user as a member, and no local store is open.
    // Leaving it ends with the default Groceries list created and current.
    stores->backend->addList(QStringLiteral("theirs"), QStringLiteral("Theirs"),
                             QStringLiteral("user-2"), 0);
    stores->backend->members.append({QStringLiteral("theirs"), me});
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(eventually([&] { return s.currentListId() == QStringLiteral("theirs"); }));
    ASSERT_TRUE(finishes([&] { s.leaveList(QStringLiteral("theirs")); }));
    ASSERT_TRUE(s.hasCurrentList());
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Groceries"));
    EXPECT_EQ(tabNames(*s.listTabs()), QStringList{QStringLiteral("Groceries")});
}

TEST_F(ListsState, ClearingFailuresAreCaughtAndClearsReachTheStore) {
    stores->backend->addItemRecord(QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("Tea"),
                                   0, true);
    stores->backend->addItemRecord(QStringLiteral("m"), QStringLiteral("a"), QStringLiteral("Milk"),
                                   1);
    ShoppingListScreen& s = startWithThreeLists();
    // Tea is ticked and Milk is not, both in list a. Clearing the ticked items removes only Tea.
    s.clearTickedItems(QStringLiteral("a"));
    ASSERT_TRUE(eventually([&] { return stores->backend->item(QStringLiteral("t")) == nullptr; }));
    EXPECT_NE(stores->backend->item(QStringLiteral("m")), nullptr);
    stores->backend->failures.insert(QStringLiteral("deleteItems"), QStringLiteral("503"));
    // With deleteItems failing, the second call reaches the store but deletes nothing, and no
    // banner is shown.
    s.clearAllItems(QStringLiteral("a"));
    ASSERT_TRUE(eventually(
        [&] { return stores->backend->calls.count(QStringLiteral("deleteItems")) == 2; }));
    ASSERT_TRUE(testing_support::drainEvents());
    EXPECT_NE(stores->backend->item(QStringLiteral("m")), nullptr);
    EXPECT_EQ(banner(), QString());
}

// ---- the list options sheet ----

TEST_F(ListsState, OptionsShowTheOwnerContributorsAndWhatTheUserMayDo) {
    InMemoryListStore& backend = *stores->backend;
    stores->backend->profiles.insert(QStringLiteral("user-2"),
                                     profileOf(QStringLiteral("user-2"), QStringLiteral("Bo")));
    stores->backend->profiles.insert(QStringLiteral("user-3"),
                                     profileOf(QStringLiteral("user-3"), QStringLiteral("Cy")));
    ShoppingListScreen& s = startWithThreeLists();
    backend.addList(QStringLiteral("theirs"), QStringLiteral("Theirs"), QStringLiteral("user-2"),
                    3);
    backend.members.append({QStringLiteral("theirs"), QStringLiteral("user-2")});
    backend.members.append({QStringLiteral("theirs"), QStringLiteral("user-3")});
    backend.members.append({QStringLiteral("theirs"), me});
    backend.members.append({QStringLiteral("b"), QStringLiteral("user-3")});
    // Runs the load directly, so the list added after start appears without a change event, making
    // four lists.
    run(s._loadData());
    ASSERT_EQ(s.lists().size(), 4);

    const auto names = [](MemberProfilesModel* model) {
        QStringList found;
        for (const UserProfile& profile : model->profiles()) {
            found.append(profile.shownName());
        }
        return found;
    };
    ListOptions options;
    // Someone else's list, last: moves left and leave only; its owner is a member.
    ASSERT_TRUE(options.openFor(&s, QStringLiteral("theirs")));
    // Members load asynchronously. openFor starts the load and returns at once.
    EXPECT_TRUE(options.isLoadingMembers());
    EXPECT_FALSE(options.isOwner());
    EXPECT_TRUE(options.canMoveLeft());
    EXPECT_FALSE(options.canMoveRight());
    ASSERT_TRUE(eventually([&] { return !options.isLoadingMembers(); }));
    EXPECT_EQ(names(options.owner()), QStringList{QStringLiteral("Bo")});
    // Contributors are the members other than the owner, here Cy and then the user as Ana, and
    // IsYouRole marks the user's row.
    EXPECT_EQ(names(options.contributors()),
              (QStringList{QStringLiteral("Cy"), QStringLiteral("Ana")}));
    EXPECT_TRUE(options.contributors()
                    ->data(options.contributors()->index(1), MemberProfilesModel::IsYouRole)
                    .toBool());

    // The user's own middle list: the owner has no membership row and is the user.
    ASSERT_TRUE(options.openFor(&s, QStringLiteral("b")));
    EXPECT_TRUE(options.isOwner());
    EXPECT_TRUE(options.canMoveLeft() && options.canMoveRight());
    ASSERT_TRUE(eventually([&] { return !options.isLoadingMembers(); }));
    EXPECT_EQ(names(options.owner()), QStringList{QStringLiteral("Ana")});
    EXPECT_TRUE(
        options.owner()->data(options.owner()->index(0), MemberProfilesModel::IsYouRole).toBool());
    EXPECT_EQ(names(options.contributors()), QStringList{QStringLiteral("Cy")});

    // A member without a profile fails the load: "Unknown owner", no contributors.
    backend.members.append({QStringLiteral("a"), QStringLiteral("ghost")});
    ASSERT_TRUE(options.openFor(&s, QStringLiteral("a")));
    // List a is first, so it cannot move left.
    EXPECT_FALSE(options.canMoveLeft());
    ASSERT_TRUE(eventually([&] { return !options.isLoadingMembers(); }));
    EXPECT_EQ(options.owner()->count(), 0);
    EXPECT_EQ(options.contributors()->count(), 0);

    // openFor returns false for an id that is not among the lists.
    EXPECT_FALSE(options.openFor(&s, QStringLiteral("unknown")));
}

} // namespace
