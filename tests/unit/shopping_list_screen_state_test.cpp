// The main screen's own decisions over in-memory stores, through the real ShoppingListService:
// loading, the default list, switching lists, the error view and retry, the held order of a
// drag until the items echo it, list changes, taking up a database that opens behind the
// screen, the sync chip of the polling source, and results that arrive after the screen went.

#include "screens/shopping_list_screen.h"
#include "screens/sync_state.h"
#include "services/app_services.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using testing_support::InMemoryListStore;
using testing_support::InMemoryListStores;
using testing_support::waitUntil;

namespace {

const QString me = QStringLiteral("user-1");

QStringList namesOf(const ItemsListModel& model) {
    QStringList names;
    for (const ShoppingItem& item : model.items()) {
        names.append(item.name());
    }
    return names;
}

UserProfile profileOf(const QString& id, const QString& name) {
    UserProfile::Fields fields;
    fields.id = id;
    fields.displayName = name;
    return UserProfile(std::move(fields));
}

class ScreenState : public ::testing::Test {
protected:
    void SetUp() override {
        AppServices::reset();
        auto provider = std::make_unique<InMemoryListStores>();
        stores = provider.get();
        AppServices::current().setListStores(std::move(provider));
        AppServices::current().installBackendClient(testing_support::offlineClientSignedInAs(me));
        stores->backend->profiles.insert(me, profileOf(me, QStringLiteral("Ana")));
    }
    void TearDown() override {
        screen.reset();
        AppServices::reset();
    }

    // A local database that holds what the backend holds.
    InMemoryListStore& openSyncedDatabase() {
        InMemoryListStore& local = stores->openLocal(true);
        copyBackendInto(local);
        return local;
    }
    void copyBackendInto(InMemoryListStore& local) const {
        local.lists = stores->backend->lists;
        local.items = stores->backend->items;
        local.members = stores->backend->members;
    }

    ShoppingListScreen& startScreen() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        return *screen;
    }
    bool loaded() {
        return waitUntil([&] { return !screen->isLoading(); });
    }
    bool shows(const QStringList& names) {
        return waitUntil([&] { return namesOf(*screen->items()) == names; });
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
    EXPECT_TRUE(s.isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.hasLoadError());
    EXPECT_TRUE(s.usesLocalDatabase());
    ASSERT_EQ(s.lists().size(), 2);
    EXPECT_EQ(s.currentListId(), QStringLiteral("alpha"));
    ASSERT_TRUE(s.currentUserProfile().has_value());
    EXPECT_EQ(s.currentUserProfile()->displayName(), QStringLiteral("Ana"));
    EXPECT_TRUE(shows({QStringLiteral("Milk"), QStringLiteral("Bread"), QStringLiteral("Eggs")}));
    // The profiles of the list are copied into the local database after the load.
    EXPECT_TRUE(waitUntil([&] { return local.savedProfiles.contains(me); }));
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

    local.completeFirstSync();
    ASSERT_TRUE(waitUntil([&] { return s.hasCurrentList(); }));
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
        waitUntil([&] { return backend.calls.count(QStringLiteral("profilesInvolvedIn")); }));

    QSignalSpy switched(&s, &ShoppingListScreen::currentListChanged);
    s.switchToList(QStringLiteral("beta"));
    EXPECT_EQ(switched.size(), 1);
    // The other list's rows go at once.
    EXPECT_EQ(s.items()->count(), 0);
    EXPECT_TRUE(shows({QStringLiteral("Nails")}));
    EXPECT_EQ(backend.calls.count(QStringLiteral("profilesInvolvedIn")), 2);

    const qsizetype sources = local.calls.count(QStringLiteral("watchItems"));
    s.switchToList(QStringLiteral("beta"));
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
    EXPECT_EQ(s.loadError(), QStringLiteral("Exception: network unreachable"));
    EXPECT_FALSE(s.hasCurrentList());

    // The error goes when the next load starts, before it ends.
    local.failures.clear();
    local.held.insert(QStringLiteral("userLists"));
    QSignalSpy finished(&s, &ShoppingListScreen::loadFinished);
    s.retry();
    EXPECT_FALSE(s.hasLoadError());
    local.release();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(s.hasLoadError());
    EXPECT_EQ(s.currentListId(), QStringLiteral("alpha"));
}

TEST_F(ScreenState, ADraggedOrderIsHeldUntilTheItemsShowIt) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    backend.addItemRecord(QStringLiteral("a"), QStringLiteral("home"), QStringLiteral("Apples"), 0);
    backend.addItemRecord(QStringLiteral("b"), QStringLiteral("home"), QStringLiteral("Bread"), 1);
    backend.addItemRecord(QStringLiteral("c"), QStringLiteral("home"), QStringLiteral("Cheese"), 2);
    backend.addItemRecord(QStringLiteral("d"), QStringLiteral("home"), QStringLiteral("Done"), 7,
                          true);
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
    ASSERT_TRUE(s.pendingItemOrder().has_value());
    // An emission of the old order meanwhile does not undo the drag.
    const int emitted = local.emissions;
    local.itemsChanged(QStringLiteral("home"));
    ASSERT_TRUE(waitUntil([&] { return local.emissions > emitted; }));
    EXPECT_EQ(namesOf(*s.items()), dragged);
    EXPECT_TRUE(s.pendingItemOrder().has_value());

    // The write lands and the items echo it: the held order is dropped. Only the two moved
    // items got new positions.
    local.release();
    ASSERT_TRUE(waitUntil([&] { return !s.pendingItemOrder().has_value(); }));
    EXPECT_EQ(namesOf(*s.items()), dragged);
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
    ASSERT_TRUE(waitUntil([&] { return s.lists()[1].name() == QStringLiteral("Hardware"); }));
    EXPECT_EQ(s.currentList()->name(), QStringLiteral("Beta"));

    // Removed elsewhere: the first list becomes current.
    local.lists.removeLast();
    local.listsChangedElsewhere();
    ASSERT_TRUE(waitUntil([&] { return s.lists().size() == 1; }));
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
    ASSERT_TRUE(waitUntil([&] { return !s.hasCurrentList(); }));
    EXPECT_TRUE(waitUntil([&] { return s.items()->count() == 0; }));
}

// The first sign-in opens the database behind a screen that is already shown.
TEST_F(ScreenState, TakesUpADatabaseThatOpensBehindTheScreen) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("home"), QStringLiteral("Milk"), 0);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));
    EXPECT_FALSE(s.usesLocalDatabase());

    // A brand-new database: bound at once, but its items are taken up only after its first
    // sync; until then the backend's items stay.
    InMemoryListStore& local = stores->openLocal(false);
    EXPECT_TRUE(s.usesLocalDatabase());
    local.addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    local.addItemRecord(QStringLiteral("t"), QStringLiteral("home"), QStringLiteral("Tea"), 0);
    EXPECT_FALSE(local.calls.contains(QStringLiteral("watchItems")));
    EXPECT_EQ(namesOf(*s.items()), QStringList{QStringLiteral("Milk")});

    local.completeFirstSync();
    EXPECT_TRUE(shows({QStringLiteral("Tea")}));
    EXPECT_TRUE(waitUntil([&] { return local.calls.contains(QStringLiteral("userLists")); }));

    // The database closes: back to the backend.
    stores->closeLocal();
    EXPECT_FALSE(s.usesLocalDatabase());
    EXPECT_TRUE(shows({QStringLiteral("Milk")}));
}

TEST_F(ScreenState, ThePollingSourceDrivesTheChip) {
    InMemoryListStore& backend = *stores->backend;
    backend.addList(QStringLiteral("web"), QStringLiteral("Web"), me, 0);
    backend.addItemRecord(QStringLiteral("m"), QStringLiteral("web"), QStringLiteral("Milk"), 0);
    ShoppingListScreen& s = startScreen();
    EXPECT_EQ(s.syncLabel(), QStringLiteral("Syncing"));
    ASSERT_TRUE(shows({QStringLiteral("Milk")}));
    EXPECT_EQ(s.syncLabel(), QStringLiteral("Synced"));
    EXPECT_EQ(s.syncColor(), syncChipColor(SyncChip::Synced));

    // The same state again does not redraw the chip.
    QSignalSpy redraws(&s, &ShoppingListScreen::syncStatusChanged);
    const int emitted = backend.emissions;
    backend.itemsChanged(QStringLiteral("web"));
    ASSERT_TRUE(waitUntil([&] { return backend.emissions > emitted; }));
    EXPECT_EQ(redraws.size(), 0);

    // A failed fetch keeps the rows and shows the failure; the next one recovers.
    backend.failures.insert(QStringLiteral("watchItems"), QStringLiteral("503"));
    backend.itemsChanged(QStringLiteral("web"));
    ASSERT_TRUE(waitUntil([&] { return s.syncLabel() == QStringLiteral("Sync failed"); }));
    EXPECT_EQ(s.syncColor(), syncChipColor(SyncChip::Failed));
    EXPECT_EQ(namesOf(*s.items()), QStringList{QStringLiteral("Milk")});
    backend.failures.clear();
    backend.itemsChanged(QStringLiteral("web"));
    EXPECT_TRUE(waitUntil([&] { return s.syncLabel() == QStringLiteral("Synced"); }));
}

TEST(SyncChip, AProblemOutranksBeingOfflineWhichOutranksMovingData) {
    struct Case {
        SyncState state;
        SyncChip chip;
        QString label;
    };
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
    EXPECT_EQ(syncChipColor(SyncChip::Failed), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(syncChipColor(SyncChip::Offline), QColor(0xAE, 0xAE, 0xB2));
    EXPECT_EQ(syncChipColor(SyncChip::Syncing), QColor(0xFF, 0x9F, 0x43));
    EXPECT_EQ(syncChipColor(SyncChip::Synced), QColor(0x34, 0xC7, 0x59));
}

TEST_F(ScreenState, AFailedAddKeepsTheFieldsAndShowsTheBanner) {
    stores->backend->addList(QStringLiteral("home"), QStringLiteral("Home"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(waitUntil([&] { return s.hasCurrentList(); }));
    QSignalSpy finished(&s, &ShoppingListScreen::addItemFinished);
    QObject dialog;

    local.failures.insert(QStringLiteral("addItem"), QStringLiteral("disk full"));
    s.setItemNameText(QStringLiteral("Tea"));
    ASSERT_TRUE(s.addItem(&dialog));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_EQ(s.itemNameText(), QStringLiteral("Tea"));
    EXPECT_EQ(s.snackBar()->message(), QStringLiteral("Error adding item"));

    local.failures.clear();
    ASSERT_TRUE(s.addItem(&dialog));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished[1][1].toBool());
    EXPECT_TRUE(s.itemNameText().isEmpty());
    EXPECT_TRUE(shows({QStringLiteral("Tea")}));
}

TEST_F(ScreenState, ResultsAfterTheScreenIsGoneChangeNothing) {
    stores->backend->addList(QStringLiteral("slow"), QStringLiteral("Slow"), me, 0);
    InMemoryListStore& local = openSyncedDatabase();
    local.held.insert(QStringLiteral("userLists"));
    auto leaving = std::make_unique<ShoppingListScreen>();
    leaving->start();
    ShoppingListScreen& staying = startScreen();
    QSignalSpy finished(&staying, &ShoppingListScreen::loadFinished);
    leaving.reset();
    local.release();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(staying.hasCurrentList());
}

} // namespace
