// The main screen's state against the local backend and a real local database: loading, the
// default list, switching lists, live items after local writes, the polling source without a
// local database, the error view and retry, binding to a database that opens after the screen,
// and results that arrive after the screen is gone.
#include "config/env_config.h"
#include "models/items_list_model.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "screens/shopping_list_screen.h"
#include "screens/sync_state.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "support/app_client.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::run;

using testing_support::appClient;
using testing_support::eventually;
using testing_support::quietOptions;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QStringList namesOf(const ItemsListModel& model) {
    QStringList names;
    for (const ShoppingItem& item : model.items()) {
        names.append(item.name());
    }
    return names;
}

// Counts the structural signals of a model.
struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel& model)
        : resets(&model, &QAbstractItemModel::modelReset)
        , moves(&model, &QAbstractItemModel::rowsMoved)
        , inserts(&model, &QAbstractItemModel::rowsInserted)
        , removes(&model, &QAbstractItemModel::rowsRemoved)
        , changes(&model, &QAbstractItemModel::dataChanged) {}

    QSignalSpy resets;
    QSignalSpy moves;
    QSignalSpy inserts;
    QSignalSpy removes;
    QSignalSpy changes;
};

class ShoppingListScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QStandardPaths::setTestModeEnabled(true);
        (void)appClient();
    }

    void SetUp() override {
        BackendAdmin::reset();
        // As on sign-out: a database left open by an earlier test stops syncing.
        run(PowerSyncRepository().disconnect());
        ShoppingListService::clearCachedProfile();
        const QJsonObject session = BackendAdmin::createUser(u"Screen Person"_s);
        userId = session[u"user"].toObject()[u"id"].toString();
        (void)run(appClient().setSessionFromRefreshToken(session[u"refresh_token"].toString()));
    }

    void TearDown() override {
        screen.reset();
        BackendAdmin::reset();
    }

    static std::shared_ptr<powersync::Database> db() { return PowerSyncRepository().db(); }

    // Opens the user's local database and waits for its first complete sync.
    void openDatabase() {
        run(PowerSyncRepository().switchToUser(userId));
        ASSERT_TRUE(eventually([] { return db()->currentStatus().hasSynced; }));
    }

    ShoppingListScreen& startScreen() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        return *screen;
    }

    bool loaded() {
        return eventually([&] { return !screen->isLoading(); });
    }

    bool showsItems(const QStringList& names) {
        return eventually([&] { return namesOf(*screen->items()) == names; });
    }

    // A list made on the backend directly (visible to the local database after a download).
    ShoppingList backendList(const QString& name, qint64 position) {
        const QJsonObject row{{u"id"_s, newId()},
                              {u"name"_s, name},
                              {u"owner_id"_s, userId},
                              {u"position"_s, position},
                              {u"created_at"_s, u"2024-05-01T08:00:00.000"_s},
                              {u"updated_at"_s, u"2024-05-01T08:00:00.000"_s}};
        const QJsonValue inserted =
            run(appClient().from(u"lists"_s).insert(row).select().single().execute());
        return ShoppingList::fromJson(inserted.toObject().toVariantMap());
    }

    // An item written on the backend directly.
    QString backendItem(const QString& listId, const QString& name, qint64 position,
                        bool checked = false) {
        const QString id = newId();
        const QJsonObject row{{u"id"_s, id},
                              {u"list_id"_s, listId},
                              {u"name"_s, name},
                              {u"added_by"_s, userId},
                              {u"position"_s, position},
                              {u"is_checked"_s, checked},
                              {u"created_at"_s, u"2024-05-01T09:00:00.000"_s},
                              {u"updated_at"_s, u"2024-05-01T09:00:00.000"_s}};
        (void)run(appClient().from(u"items"_s).insert(row).execute());
        return id;
    }

    QString itemIdNamed(const QString& name) {
        for (const ShoppingItem& item : screen->items()->items()) {
            if (item.name() == name) {
                return item.id();
            }
        }
        return {};
    }

    QString userId;
    std::unique_ptr<ShoppingListScreen> screen;
};

TEST_F(ShoppingListScreenTest, LoadsProfileAndListsAndShowsTheFirstList) {
    const ShoppingList alpha = backendList(u"Alpha"_s, 0);
    const ShoppingList beta = backendList(u"Beta"_s, 1);
    backendItem(alpha.id(), u"Milk"_s, 0);
    backendItem(beta.id(), u"Nails"_s, 0);
    openDatabase();

    ShoppingListScreen& s = startScreen();
    EXPECT_TRUE(s.isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.hasLoadError()) << s.loadError().toStdString();
    EXPECT_TRUE(s.usesLocalDatabase());
    ASSERT_EQ(s.lists().size(), 2);
    EXPECT_EQ(s.lists()[0].name(), u"Alpha"_s);
    EXPECT_EQ(s.lists()[1].name(), u"Beta"_s);
    ASSERT_TRUE(s.currentList().has_value());
    EXPECT_EQ(s.currentList()->id(), alpha.id());
    ASSERT_TRUE(s.currentUserProfile().has_value());
    EXPECT_EQ(s.currentUserProfile()->id(), userId);
    EXPECT_TRUE(showsItems({u"Milk"_s}));
}

TEST_F(ShoppingListScreenTest, NewUserGetsTheDefaultList) {
    openDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(eventually([&] { return s.hasCurrentList(); }));
    EXPECT_EQ(s.currentList()->name(), u"Groceries"_s);
    ASSERT_EQ(s.lists().size(), 1);
    EXPECT_EQ(s.lists()[0].id(), s.currentList()->id());
    EXPECT_EQ(s.items()->count(), 0);
}

TEST_F(ShoppingListScreenTest, SwitchingShowsTheOtherListOnly) {
    const ShoppingList alpha = backendList(u"Alpha"_s, 0);
    const ShoppingList beta = backendList(u"Beta"_s, 1);
    backendItem(alpha.id(), u"Milk"_s, 0);
    backendItem(beta.id(), u"Nails"_s, 0);
    backendItem(beta.id(), u"Glue"_s, 1);
    openDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(showsItems({u"Milk"_s}));

    QSignalSpy switched(&s, &ShoppingListScreen::currentListChanged);
    s.switchToList(beta.id());
    EXPECT_EQ(switched.size(), 1);
    EXPECT_EQ(s.currentListId(), beta.id());
    // The other list's rows go at once.
    EXPECT_FALSE(namesOf(*s.items()).contains(u"Milk"_s));
    EXPECT_TRUE(showsItems({u"Nails"_s, u"Glue"_s}));

    s.switchToList(beta.id());
    EXPECT_EQ(switched.size(), 1);
}

TEST_F(ShoppingListScreenTest, LocalWritesShowThroughTheLiveQuery) {
    const ShoppingList list = backendList(u"Home"_s, 0);
    backendItem(list.id(), u"Apples"_s, 0);
    backendItem(list.id(), u"Bread"_s, 1);
    backendItem(list.id(), u"Cheese"_s, 2);
    openDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(showsItems({u"Apples"_s, u"Bread"_s, u"Cheese"_s}));

    // A tick moves the row into the ticked section: one move and a change, never a reset.
    {
        ModelSignals spies(*s.items());
        s.toggleItem(itemIdNamed(u"Bread"_s), false);
        ASSERT_TRUE(showsItems({u"Apples"_s, u"Cheese"_s, u"Bread"_s}));
        ASSERT_TRUE(eventually([&] { return s.items()->checkedCount() == 1; }));
        EXPECT_EQ(spies.resets.size(), 0);
        EXPECT_EQ(spies.moves.size(), 1);
        EXPECT_EQ(spies.inserts.size() + spies.removes.size(), 0);
        EXPECT_GE(spies.changes.size(), 1);
        const int row = s.items()->rowOf(itemIdNamed(u"Bread"_s));
        EXPECT_EQ(s.items()->data(s.items()->index(row), ItemsListModel::PersonLabelRole),
                  u"Bought"_s);
    }

    // An add from the dialog: a second press while it runs adds nothing, and only the dialog
    // that was used is named when it ends.
    QObject dialog;
    QSignalSpy finished(&s, &ShoppingListScreen::addItemFinished);
    s.setItemNameText(u"Eggs"_s);
    s.setItemQuantityText(u"12"_s);
    s.setItemUnitText(u"pcs"_s);
    EXPECT_TRUE(s.addItem(&dialog));
    EXPECT_TRUE(s.isAddingItem());
    EXPECT_FALSE(s.addItem(&dialog));
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished[0][0].value<QObject*>(), &dialog);
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_FALSE(s.isAddingItem());
    EXPECT_TRUE(s.itemNameText().isEmpty());
    EXPECT_TRUE(s.itemQuantityText().isEmpty());
    EXPECT_TRUE(s.itemUnitText().isEmpty());
    ASSERT_TRUE(showsItems({u"Eggs"_s, u"Apples"_s, u"Cheese"_s, u"Bread"_s}));
    EXPECT_EQ(s.items()->data(s.items()->index(0), ItemsListModel::QuantityTextRole), u"12 pcs"_s);
    // Nothing to add without a name.
    EXPECT_FALSE(s.addItem(&dialog));

    // Editing: blanks only keep the dialog open; letters in the quantity clear it.
    const QString eggs = itemIdNamed(u"Eggs"_s);
    EXPECT_FALSE(s.saveEditedItem(eggs, u"   "_s, u"3"_s, u""_s));
    EXPECT_TRUE(s.saveEditedItem(eggs, u"  Duck eggs "_s, u"a few"_s, u" "_s));
    ASSERT_TRUE(showsItems({u"Duck eggs"_s, u"Apples"_s, u"Cheese"_s, u"Bread"_s}));
    EXPECT_FALSE(s.items()->items()[0].quantity().has_value());
    EXPECT_FALSE(s.items()->items()[0].unit().has_value());

    s.deleteItem(itemIdNamed(u"Cheese"_s));
    EXPECT_TRUE(showsItems({u"Duck eggs"_s, u"Apples"_s, u"Bread"_s}));
}

TEST_F(ShoppingListScreenTest, ReorderShowsAtOnceAndWritesOnlyChangedPositions) {
    const ShoppingList list = backendList(u"Home"_s, 0);
    backendItem(list.id(), u"Apples"_s, 0);
    backendItem(list.id(), u"Bread"_s, 1);
    backendItem(list.id(), u"Cheese"_s, 2);
    backendItem(list.id(), u"Done"_s, 7, true);
    openDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(showsItems({u"Apples"_s, u"Bread"_s, u"Cheese"_s, u"Done"_s}));

    // Apples one place down: the list reports index 2.
    s.reorderItems(0, 2);
    EXPECT_EQ(namesOf(*s.items()), (QStringList{u"Bread"_s, u"Apples"_s, u"Cheese"_s, u"Done"_s}));
    ASSERT_TRUE(s.pendingItemOrder().has_value());

    // The database echoes the order: the held order is dropped, and only the two moved items
    // got new positions (Cheese and the ticked item keep theirs, and their update times).
    ASSERT_TRUE(eventually([&] { return !s.pendingItemOrder().has_value(); }));
    EXPECT_EQ(namesOf(*s.items()), (QStringList{u"Bread"_s, u"Apples"_s, u"Cheese"_s, u"Done"_s}));
    const QList<QVariantMap> rows = run(db()->getAll(
        u"SELECT name, position, updated_at FROM items WHERE list_id = ? ORDER BY name"_s,
        {list.id()}));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0][u"position"_s].toLongLong(), 1);
    EXPECT_EQ(rows[1][u"position"_s].toLongLong(), 0);
    EXPECT_EQ(rows[2][u"position"_s].toLongLong(), 2);
    EXPECT_EQ(rows[2][u"updated_at"_s].toString(), u"2024-05-01T09:00:00.000"_s);
    EXPECT_EQ(rows[3][u"position"_s].toLongLong(), 7);

    // Dropping a row where it started writes nothing and holds nothing.
    s.reorderItems(1, 1);
    EXPECT_FALSE(s.pendingItemOrder().has_value());
}

TEST_F(ShoppingListScreenTest, WithoutDatabaseTheItemsArePolled) {
    const ShoppingList list = backendList(u"Web"_s, 0);
    backendItem(list.id(), u"Milk"_s, 0);
    ASSERT_FALSE(PowerSyncRepository().isPowerSyncInitialized());

    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.usesLocalDatabase());
    EXPECT_EQ(s.currentListId(), list.id());
    ASSERT_TRUE(showsItems({u"Milk"_s}));
    EXPECT_TRUE(eventually([&] { return s.syncLabel() == u"Synced"_s; }));
    EXPECT_EQ(s.syncColor(), syncChipColor(SyncChip::Synced));

    // Written elsewhere: the next poll brings it.
    backendItem(list.id(), u"Bread"_s, -1);
    EXPECT_TRUE(showsItems({u"Bread"_s, u"Milk"_s}));

    // A failed poll keeps the rows and shows the failure on the chip; the next one recovers.
    BackendAdmin::armFault(u"rest/items"_s, {{u"status"_s, 503}});
    EXPECT_TRUE(eventually([&] { return s.syncLabel() == u"Sync failed"_s; }));
    EXPECT_EQ(namesOf(*s.items()), (QStringList{u"Bread"_s, u"Milk"_s}));
    EXPECT_TRUE(eventually([&] { return s.syncLabel() == u"Synced"_s; }));
}

TEST_F(ShoppingListScreenTest, FailedLoadShowsTheErrorUntilRetried) {
    const ShoppingList list = backendList(u"Web"_s, 0);
    BackendAdmin::armFault(u"rest/lists"_s, {{u"status"_s, 503}});
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(s.hasLoadError());
    EXPECT_TRUE(s.loadError().startsWith(u"Exception: "_s)) << s.loadError().toStdString();
    EXPECT_FALSE(s.hasCurrentList());

    QSignalSpy finished(&s, &ShoppingListScreen::loadFinished);
    s.retry();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_FALSE(s.hasLoadError());
    EXPECT_EQ(s.currentListId(), list.id());
}

// The first sign-in opens the database behind a screen that is already shown: the screen takes
// it up, so that its items come from the local database (an offline tick shows at once) and a
// list change reloads the lists.
TEST_F(ShoppingListScreenTest, TakesUpADatabaseThatOpensLater) {
    const ShoppingList list = backendList(u"Later"_s, 0);
    backendItem(list.id(), u"Milk"_s, 0);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(showsItems({u"Milk"_s}));
    ASSERT_FALSE(s.usesLocalDatabase());

    run(PowerSyncRepository().switchToUser(userId));
    ASSERT_TRUE(eventually([&] { return s.usesLocalDatabase(); }));
    ASSERT_TRUE(eventually([] { return db()->currentStatus().hasSynced; }));

    // The backend refuses every item request from now on: the poll cannot show the tick and
    // the upload cannot deliver it; only the local database has it.
    BackendAdmin::armFault(u"rest/items"_s, {{u"status"_s, 503}}, 1000);
    const QString milk = itemIdNamed(u"Milk"_s);
    ASSERT_FALSE(milk.isEmpty());
    s.toggleItem(milk, false);
    EXPECT_TRUE(eventually([&] { return s.items()->checkedCount() == 1; }));

    const ShoppingList added = run(ShoppingListService::createList(u"Second"_s));
    EXPECT_TRUE(eventually([&] { return s.lists().size() == 2; }));
    EXPECT_EQ(s.lists().last().id(), added.id());
}

// Before the first sync a reload that finds no list leaves no list current; the rows of the
// list that was current must go with it.
TEST_F(ShoppingListScreenTest, ReloadWithoutAListClearsTheItems) {
    BackendAdmin::armFault(u"sync/stream"_s, {{u"status"_s, 503}}, 1000);
    run(PowerSyncRepository().switchToUser(userId));
    ASSERT_FALSE(db()->currentStatus().hasSynced);
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.hasCurrentList());

    const ShoppingList list = run(ShoppingListService::createList(u"Local"_s));
    ASSERT_TRUE(eventually([&] { return s.currentListId() == list.id(); }));
    (void)run(ShoppingListService::addItem(list.id(), u"Milk"_s));
    ASSERT_TRUE(showsItems({u"Milk"_s}));

    // The list row goes (as a download would take it) while its item is still stored.
    (void)run(db()->execute(u"DELETE FROM lists WHERE id = ?"_s, {list.id()}));
    ASSERT_TRUE(eventually([&] { return !s.hasCurrentList(); }));
    EXPECT_TRUE(eventually([&] { return s.items()->count() == 0; }));
}

// A new user's first load before the first sync finds no list and creates none; once the sync
// has completed, the default list is found or created.
TEST_F(ShoppingListScreenTest, FirstSyncWithoutAListBringsTheDefaultList) {
    BackendAdmin::armFault(u"sync/stream"_s, {{u"status"_s, 503}}, 1000);
    run(PowerSyncRepository().switchToUser(userId));
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.hasCurrentList());

    BackendAdmin::reset();
    ASSERT_TRUE(eventually([&] { return s.hasCurrentList(); }));
    EXPECT_EQ(s.currentList()->name(), u"Groceries"_s);
    EXPECT_TRUE(db()->currentStatus().hasSynced);
}

TEST_F(ShoppingListScreenTest, NoCurrentListShowsNoItems) {
    const ShoppingList list = backendList(u"Only"_s, 0);
    backendItem(list.id(), u"Milk"_s, 0);
    openDatabase();
    ShoppingListScreen& s = startScreen();
    ASSERT_TRUE(showsItems({u"Milk"_s}));

    s._setCurrentList(std::nullopt);
    EXPECT_FALSE(s.hasCurrentList());
    EXPECT_EQ(s.items()->count(), 0);
    QObject dialog;
    s.setItemNameText(u"Eggs"_s);
    EXPECT_FALSE(s.addItem(&dialog));
}

TEST_F(ShoppingListScreenTest, ResultsAfterTheScreenIsGoneChangeNothing) {
    backendList(u"Slow"_s, 0);
    // Both screens' list requests are held back; the first screen goes meanwhile.
    BackendAdmin::armFault(u"rest/lists"_s, {{u"delay_ms"_s, 1500}}, 2);
    auto leaving = std::make_unique<ShoppingListScreen>();
    leaving->start();
    ShoppingListScreen& staying = startScreen();
    QSignalSpy finished(&staying, &ShoppingListScreen::loadFinished);
    leaving.reset();
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_TRUE(staying.hasCurrentList());
}

} // namespace
