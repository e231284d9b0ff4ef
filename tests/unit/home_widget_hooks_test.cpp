// When the main screen calls the home widget's hooks, over in-memory stores: the lists after a
// load, the widget's ticks and the lists again on resume, and one refresh of the current list
// 500 ms after a burst of redraws, none after the screen is gone.

#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "services/widget_service.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using testing_support::eventually;
using testing_support::InMemoryListStore;
using testing_support::InMemoryListStores;

namespace {

// The one user who owns both lists in the backend.
const QString me = QStringLiteral("user-1");

// A widget bridge that records what it is asked, in order.
class RecordingWidget final : public HomeWidget {
public:
    // Keeps a reference to the fixture's list, which outlives the widget because TearDown resets
    // the services that own it.
    explicit RecordingWidget(QStringList& calls)
        : _calls(calls) {}
    // Each hook appends its name and finishes at once; takeBackItems reports no items taken back.
    QCoro::Task<> syncAllLists() override {
        _calls.append(QStringLiteral("syncAllLists"));
        co_return;
    }
    QCoro::Task<int> takeBackItems() override {
        _calls.append(QStringLiteral("takeBackItems"));
        co_return 0;
    }
    QCoro::Task<> refresh(QString listId) override {
        _calls.append(QStringLiteral("refresh ") + listId);
        co_return;
    }

private:
    QStringList& _calls;
};

class HomeWidgetHooks : public ::testing::Test {
protected:
    // The backend gets lists alpha and beta and one item, Milk, in alpha; the local store is
    // filled with the same rows so the screen loads them without syncing.
    void SetUp() override {
        AppServices::reset();
        stores = &testing_support::installInMemoryStores(me);
        AppServices::current().setHomeWidget(std::make_unique<RecordingWidget>(calls));
        InMemoryListStore& backend = *stores->backend;
        backend.addList(QStringLiteral("alpha"), QStringLiteral("Alpha"), me, 0);
        backend.addList(QStringLiteral("beta"), QStringLiteral("Beta"), me, 1);
        backend.addItemRecord(QStringLiteral("m"), QStringLiteral("alpha"), QStringLiteral("Milk"),
                              0);
        local = &stores->openLocal(true);
        local->lists = backend.lists;
        local->items = backend.items;
    }
    void TearDown() override {
        // The screen goes first, while the services it was built against still exist.
        screen.reset();
        AppServices::reset();
    }

    // Waits until loading ends with Milk shown, by which point the load's hooks have been
    // triggered.
    ShoppingListScreen& loadedScreen() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        EXPECT_TRUE(
            eventually([&] { return !screen->isLoading() && screen->items()->rowCount() > 0; }));
        return *screen;
    }
    qsizetype count(const QString& call) const { return calls.count(call); }

    QStringList calls;
    InMemoryListStores* stores = nullptr;
    InMemoryListStore* local = nullptr;
    std::unique_ptr<ShoppingListScreen> screen;
};

TEST_F(HomeWidgetHooks, TheListsGoToTheWidgetAfterALoadAndOnResumeTheTicksComeBackFirst) {
    loadedScreen();
    ASSERT_TRUE(eventually([&] {
        return count(QStringLiteral("syncAllLists")) == 1 &&
               count(QStringLiteral("refresh alpha")) == 1;
    }));
    // Cleared so the resume below is counted on its own.
    calls.clear();

    // Going inactive and then active is a resume: takeBackItems must come first, then the lists
    // are synced once.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(eventually([&] { return count(QStringLiteral("syncAllLists")) == 1; }));
    EXPECT_EQ(calls.first(), QStringLiteral("takeBackItems"));
    EXPECT_EQ(count(QStringLiteral("takeBackItems")), 1);
    // Nothing about the lists changed.
    EXPECT_EQ(screen->lists().size(), 2);
    EXPECT_EQ(screen->currentListId(), QStringLiteral("alpha"));
}

TEST_F(HomeWidgetHooks, ABurstOfRedrawsRefreshesTheCurrentListOnceHalfASecondAfterTheLast) {
    loadedScreen();
    ASSERT_TRUE(eventually([&] { return count(QStringLiteral("refresh alpha")) == 1; }));
    calls.clear();

    // Restarted after each change, so after the loop it measures from the last of the three.
    QElapsedTimer sinceLastChange;
    for (int i = 0; i < 3; ++i) {
        local->addItemRecord(QStringLiteral("x%1").arg(i), QStringLiteral("alpha"),
                             QStringLiteral("Extra %1").arg(i), i + 1);
        local->itemsChanged(QStringLiteral("alpha"));
        sinceLastChange.start();
        ASSERT_TRUE(eventually([&] { return screen->items()->rowCount() == i + 2; }));
    }
    ASSERT_TRUE(eventually([&] { return count(QStringLiteral("refresh alpha")) == 1; }));
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(sinceLastChange.elapsed(), 475);
    // A further 700 ms shows the burst gave one refresh and nothing else.
    QTest::qWait(700);
    EXPECT_EQ(calls, QStringList{QStringLiteral("refresh alpha")});

    // The refresh names whichever list is current when it fires.
    screen->switchToList(QStringLiteral("beta"));
    local->addItemRecord(QStringLiteral("n"), QStringLiteral("beta"), QStringLiteral("Nails"), 0);
    local->itemsChanged(QStringLiteral("beta"));
    EXPECT_TRUE(eventually([&] { return count(QStringLiteral("refresh beta")) == 1; }));
}

TEST_F(HomeWidgetHooks, NoRefreshOrResumeHookAfterTheScreenIsGone) {
    loadedScreen();
    ASSERT_TRUE(eventually([&] { return count(QStringLiteral("refresh alpha")) == 1; }));
    calls.clear();
    local->addItemRecord(QStringLiteral("x"), QStringLiteral("alpha"), QStringLiteral("Extra"), 1);
    local->itemsChanged(QStringLiteral("alpha"));
    ASSERT_TRUE(eventually([&] { return screen->items()->rowCount() == 2; }));
    // After dispose, neither a resume nor the pending redraw may reach the widget; 800 ms is
    // longer than the 500 ms delay.
    screen->dispose();

    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(800);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u", ").toStdString();
}

} // namespace
