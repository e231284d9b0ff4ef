// The main screen's view over its real state, the state over lists and items held in memory:
// what each state of the screen shows, and where the view's gestures and dialogs lead.

#include "models/items_list_model.h"
#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"
#include "support/item_builder.h"
#include "support/screen_harness.h"
#include "widgets/animated_item_tile.h"

#include <QQmlProperty>
#include <QTest>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// ana's profile carries the signed-in id, so items built by item() count as added by the signed-in
// user.
const QString me = QStringLiteral("u1");
const UserProfile ana = profileOf(me, QStringLiteral("Ana"), QStringLiteral("#5E5CE6"));
const UserProfile ben =
    profileOf(QStringLiteral("u2"), QStringLiteral("Ben"), QStringLiteral("#FF9F43"));

// Every item is added by ana. A checked item is also checked by ben, which lets the tick test see
// the store record the signed-in user instead. The builder is returned as a ShoppingItem through
// its conversion.
ShoppingItem item(const QString& id, const QString& name, bool checked, qint64 position,
                  std::optional<qint64> quantity = {}, std::optional<QString> unit = {}) {
    ItemBuilder built(id);
    built.name(name).position(position).quantity(quantity).unit(std::move(unit)).addedBy(ana);
    if (checked) {
        built.checked().checkedBy(ben);
    }
    return built;
}

// The real screen state over a local database held in memory: list "list-1" of the signed-in
// user, with the items each test puts in.
class ScreenView : public InMemoryScreenTest {
protected:
    // A 1000-wide window falls in the band where responsiveMaxWidth gives 800, which the
    // placeholder panel's width check relies on.
    ScreenView()
        : InMemoryScreenTest(me, QSize(1000, 800)) {}

    // The base fixture must be set up before stores exists. The list "list-1" is then added for
    // the signed-in user, and both users' profiles are saved locally, because items mention both
    // of them.
    void SetUp() override {
        InMemoryScreenTest::SetUp();
        stores->backend->profiles.insert(me, ana);
        local = &stores->openLocal(true);
        local->addList(QStringLiteral("list-1"), QStringLiteral("Groceries"), me, 0);
        local->savedProfiles.insert(me, ana);
        local->savedProfiles.insert(ben.id(), ben);
    }
    void TearDown() override {
        // The state outlives the view drawn over it.
        harness.unload();
        // The screen is destroyed only after the view is unloaded, since the loaded QML was given
        // a pointer to it as its screen property.
        screen.reset();
        InMemoryScreenTest::TearDown();
    }

    // Each call makes a new screen and starts it before the view loads over it. Nothing waits for
    // loading here, so the loading test can catch the placeholder state. The result is null when
    // the QML fails to load.
    QQuickItem* show() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        return harness.load(QStringLiteral("ShoppingListScreenView.qml"),
                            {{QStringLiteral("screen"), QVariant::fromValue(screen.get())}});
    }
    // Shows the screen once it has loaded its items.
    QQuickItem* showLoaded() {
        QQuickItem* view = show();
        // Loaded means not loading and the model holds as many items as the store. An empty store
        // therefore counts as loaded at zero. On timeout the result is null, so ASSERT_NE stops
        // the test.
        const bool loaded = eventually(
            [&] { return !screen->isLoading() && screen->items()->count() == countInList(); });
        return loaded ? view : nullptr;
    }
    [[nodiscard]] qsizetype countInList() const { return local->items.size(); }
    // The search is linear over the store's current items. The returned pointer is re-read on each
    // call, because the list can change between polls. The result is null when the id is gone,
    // which the delete test checks against.
    [[nodiscard]] const ShoppingItem* stored(const QString& id) const {
        for (const ShoppingItem& candidate : local->items) {
            if (candidate.id() == id) {
                return &candidate;
            }
        }
        return nullptr;
    }
    // The result is false both when no item has that name and when it exists but is hidden.
    [[nodiscard]] bool shown(const QString& objectName) const {
        const QQuickItem* found = harness.item(objectName);
        return found && found->isVisible();
    }

    // Points into the store set that stores owns. The fixture only borrows it.
    InMemoryListStore* local = nullptr;
    std::unique_ptr<ShoppingListScreen> screen;
};

TEST_F(ScreenView, LoadingShowsOnlyThePlaceholderPanel) {
    // The lists are on their way while the screen loads.
    local->held.insert(QStringLiteral("userLists"));
    ASSERT_NE(show(), nullptr);
    // A few frames pass so the placeholder is really drawn while the held lists keep the screen
    // loading.
    ASSERT_TRUE(harness.waitForFrames(3));
    ASSERT_TRUE(screen->isLoading());
    EXPECT_TRUE(shown(QStringLiteral("placeholderPanel")));
    // Eight rows is the ShimmerItemList default, since the placeholder sets no count.
    EXPECT_EQ(harness.items(QStringLiteral("shimmerRow")).size(), 8);
    EXPECT_FALSE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("errorView")));

    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("main_screen_placeholder"));
    // The panel is near-white glass over the coloured background; outside it the gradient.
    const QQuickItem* panel = harness.item(QStringLiteral("placeholderPanel"));
    // The sample is 12 units in from the panel's bottom-right corner, so it falls inside the glass
    // and not on its rounded edge.
    const QColor inside = pixelAt(
        image, ScreenHarness::windowPoint(panel, {panel->width() - 12, panel->height() - 12}));
    EXPECT_GT(inside.lightness(), 235) << inside.name().toStdString();
    // The 1000-wide window maps to an 800 maximum, with one unit allowed for rounding.
    EXPECT_GE(panel->width(), 799);
    EXPECT_LE(panel->width(), 800);

    local->held.clear();
    // Clearing the hold and releasing lets the pending list load finish, and the content panel
    // replaces the placeholder.
    local->release();
    EXPECT_TRUE(eventually([&] { return shown(QStringLiteral("contentPanel")); }));
}

TEST_F(ScreenView, ErrorViewShowsTheFailureAndRetries) {
    local->failures.insert(QStringLiteral("userLists"), QStringLiteral("network unreachable"));
    ASSERT_NE(show(), nullptr);
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("errorView")); }));
    EXPECT_FALSE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("placeholderPanel")));
    // The failure text set for userLists appears prefixed with "Exception: ".
    EXPECT_EQ(harness.item(QStringLiteral("errorText"))->property("text").toString(),
              QStringLiteral("Exception: network unreachable"));
    harness.keep(harness.grab(), QStringLiteral("main_screen_error"));

    // The backend answers again: Retry loads the lists.
    local->failures.clear();
    harness.click(harness.item(QStringLiteral("retryButton")));
    EXPECT_TRUE(eventually([&] { return shown(QStringLiteral("contentPanel")); }));
    EXPECT_FALSE(shown(QStringLiteral("errorView")));
    // Two calls mean the retry fetched the lists again, on top of the first failed load.
    EXPECT_EQ(local->calls.count(QStringLiteral("userLists")), 2);
}

TEST_F(ScreenView, SectionsInOrderWithTickedLook) {
    // Two unticked items come first, Milk with quantity 2 and unit "l" and Bread, then two ticked
    // ones, Eggs with 12 and Apples. Positions 0 to 3 match that order.
    local->items = {item("a", "Milk", false, 0, 2, QStringLiteral("l")),
                    item("b", "Bread", false, 1), item("c", "Eggs", true, 2, 12),
                    item("d", "Apples", true, 3)};
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_TRUE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("emptyView")));

    const QList<QQuickItem*> rows = harness.rows();
    ASSERT_EQ(rows.size(), 4);
    QStringList names;
    for (QQuickItem* row : rows)
        names << ScreenHarness::nameOf(row);
    EXPECT_EQ(names, (QStringList{"Milk", "Bread", "Eggs", "Apples"}));
    // A gap of 20 separates the sections, and only there.
    EXPECT_EQ(rows[2]->y() - (rows[1]->y() + rows[1]->height()), 0);
    EXPECT_EQ(rows[2]->height() - rows[3]->height(), 20);

    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("main_screen_items"));
    struct Case {
        int row;
        bool ticked;
        bool handle;
    };
    for (const Case& c :
         {Case{0, false, true}, Case{1, false, true}, Case{2, true, false}, Case{3, true, false}}) {
        SCOPED_TRACE(c.row);
        QQuickItem* box = rows[c.row]->findChild<QQuickItem*>(QStringLiteral("tickBox"));
        // Just inside the circle's edge: green fill when ticked, near-white when not.
        const QColor edge = pixelAt(image, ScreenHarness::windowPoint(box, {5, 14}));
        if (c.ticked)
            EXPECT_LE(colourDistance(edge, QColor(0x34, 0xC7, 0x59)), 24)
                << edge.name().toStdString();
        else
            EXPECT_GT(edge.lightness(), 225) << edge.name().toStdString();
        const QQuickItem* name = rows[c.row]->findChild<QQuickItem*>(QStringLiteral("nameText"));
        // Ticked names are drawn in grey, unticked ones in near-black.
        EXPECT_EQ(name->property("color").value<QColor>(),
                  QColor(c.ticked ? "#AEAEB2" : "#1C1C1E"));
        EXPECT_EQ(rows[c.row]->findChild<QQuickItem*>(QStringLiteral("dragHandle"))->isVisible(),
                  c.handle);
    }
    // The quantity and unit are joined by a space: 2 and "l" give "2 l".
    EXPECT_EQ(rows[0]
                  ->findChild<QQuickItem*>(QStringLiteral("quantityText"))
                  ->property("text")
                  .toString(),
              QStringLiteral("2 l"));
}

// A resting card's rounded rim and shadows are drawn by one picture in a layer under every row,
// its inside by opaque rectangles; a card being ticked draws itself in place until it rests.
TEST_F(ScreenView, RestingCardsDrawTheirRimUnderTheRowsAndTickedOnesInPlace) {
    local->items = {item("a", "Milk", false, 0), item("b", "Bread", false, 1),
                    item("c", "Eggs", true, 2)};
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    ASSERT_TRUE(harness.waitForFrames(2));
    const QQuickItem* layer = harness.item(QStringLiteral("rowShadowLayer"));
    ASSERT_NE(layer, nullptr);
    const auto shadowsOf = [](const QQuickItem* row) {
        return row->findChild<QQuickItem*>(QStringLiteral("cardShadows"));
    };

    const QImage image = harness.grab();
    for (const QString& name : {QStringLiteral("Milk"), QStringLiteral("Eggs")}) {
        SCOPED_TRACE(name.toStdString());
        const QQuickItem* row = harness.row(name);
        // Each resting row's cardShadows item is reparented into the one shared layer, whatever
        // its ticked state.
        EXPECT_EQ(shadowsOf(row)->parentItem(), layer);
        const QQuickItem* card = row->findChild<QQuickItem*>(QStringLiteral("card"));
        const qreal middle = card->height() / 2;
        // The rim's left edge: the unticked card's border, the ticked card's flat grey.
        const QColor edge = pixelAt(image, ScreenHarness::windowPoint(card, {0.2, middle}));
        // Unticked Milk shows the border colour, ticked Eggs the flat grey. Both are allowed a
        // distance of 12.
        EXPECT_LE(colourDistance(edge, QColor(name == "Milk" ? "#E8E8ED" : "#F8F8FA")), 12)
            << edge.name().toStdString();
        // Inside the rounded corner and beside the opaque middle: the card's fill.
        for (const QPointF at : {QPointF(6, 6), QPointF(card->width() - 6, card->height() - 6),
                                 QPointF(1.5, middle), QPointF(12, 2.5)}) {
            const QColor inside = pixelAt(image, ScreenHarness::windowPoint(card, at));
            EXPECT_GT(inside.lightness(), 240) << at.x() << "," << at.y();
        }
    }

    // Ticked: the card draws itself while its look changes, and goes back under the rows.
    const QQuickItem* milk = harness.row(QStringLiteral("Milk"));
    harness.tapCard(milk);
    // The order matters: the shadows must first leave the layer while the look changes and only
    // then come back. Checking the return first would pass at once.
    EXPECT_TRUE(eventually([&] { return shadowsOf(milk)->parentItem() != layer; }));
    EXPECT_TRUE(eventually([&] { return shadowsOf(milk)->parentItem() == layer; }));
    EXPECT_TRUE(stored(QStringLiteral("a"))->isChecked());
}

TEST_F(ScreenView, TicksGoToTheStore) {
    local->items = {item("a", "Milk", false, 0), item("c", "Eggs", true, 1)};
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    // A single unticked row has no handle.
    EXPECT_FALSE(harness.row(QStringLiteral("Milk"))
                     ->findChild<QQuickItem*>(QStringLiteral("dragHandle"))
                     ->isVisible());

    harness.tapCard(harness.row(QStringLiteral("Milk")));
    ASSERT_TRUE(eventually([&] { return stored(QStringLiteral("a"))->isChecked(); }));
    // The tick is stored under the signed-in user, not ben, who checked the seeded items.
    EXPECT_EQ(stored(QStringLiteral("a"))->checkedBy(), me);
    // The ticked row moves between sections, so rows must settle before Eggs is tapped.
    ASSERT_TRUE(harness.rowsSettled());
    harness.tapCard(harness.row(QStringLiteral("Eggs")));
    // Tapping a ticked row unticks it.
    EXPECT_TRUE(eventually([&] { return !stored(QStringLiteral("c"))->isChecked(); }));
}

TEST_F(ScreenView, TheAddDialogAddsAndStaysOpenOnFailure) {
    ASSERT_NE(showLoaded(), nullptr);
    // The add button opens the dialog; its fields keep the state's text.
    screen->setItemNameText(QStringLiteral("Tea"));
    harness.click(harness.item(QStringLiteral("addButton")));
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("addItemDialog")); }));
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_EQ(harness.item(QStringLiteral("nameField"))->property("text").toString(), "Tea");
    QQuickItem* dialog = harness.item(QStringLiteral("addItemDialog"));
    QList<QQuickItem*> addButtons = harness.items(QStringLiteral("addButton"));
    // One add button is on the screen and one is in the dialog. The test takes the last as the
    // dialog's.
    ASSERT_EQ(addButtons.size(), 2);

    // A failed add leaves the dialog open with its text; the next one adds and closes it.
    local->failures.insert(QStringLiteral("addItem"), QStringLiteral("disk full"));
    harness.click(addButtons.last());
    // The test waits for the failed call itself, then a few frames, so the dialog has had time to
    // react before it is seen still open.
    ASSERT_TRUE(eventually([&] { return local->calls.contains(QStringLiteral("addItem")); }));
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(screen->itemNameText(), QStringLiteral("Tea"));
    // The store stays empty after the refused add, and the typed text is kept for the next try.
    EXPECT_TRUE(local->items.isEmpty());

    local->failures.clear();
    harness.click(addButtons.last());
    ASSERT_TRUE(eventually([&] { return !shown(QStringLiteral("addItemDialog")); }));
    // The second attempt stores exactly one item, and the dialog closes on success.
    ASSERT_EQ(local->items.size(), 1);
    EXPECT_EQ(local->items[0].name(), QStringLiteral("Tea"));
    EXPECT_TRUE(eventually([&] { return harness.row(QStringLiteral("Tea")) != nullptr; }));
}

TEST_F(ScreenView, TheEditDialogKeepsABlankNameAndSavesARealOne) {
    local->items = {item("a", "Milk", false, 0, 2, QStringLiteral("l"))};
    ASSERT_NE(showLoaded(), nullptr);
    screen->requestEditItem(QStringLiteral("a"));
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("editItemDialog")); }));
    // The popup object that holds nameText is separate from the visible item named editItemDialog.
    QObject* editDialog =
        harness.root()->findChild<QObject*>(QStringLiteral("editItemDialogPopup"));
    ASSERT_NE(editDialog, nullptr);
    ASSERT_TRUE(harness.waitForFrames(3));
    // A whitespace-only name counts as blank. Save then neither calls updateItem nor closes the
    // dialog.
    QQmlProperty::write(editDialog, QStringLiteral("nameText"), QStringLiteral("   "));
    harness.click(harness.item(QStringLiteral("saveButton")));
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_TRUE(shown(QStringLiteral("editItemDialog")));
    EXPECT_FALSE(local->calls.contains(QStringLiteral("updateItem")));

    QQmlProperty::write(editDialog, QStringLiteral("nameText"), QStringLiteral("Oat milk"));
    harness.click(harness.item(QStringLiteral("saveButton")));
    ASSERT_TRUE(eventually([&] { return !shown(QStringLiteral("editItemDialog")); }));
    ASSERT_TRUE(eventually([&] { return stored(QStringLiteral("a"))->name() == "Oat milk"; }));
    // Renaming keeps the item's other fields: the quantity and unit stay 2 and "l".
    EXPECT_EQ(stored(QStringLiteral("a"))->quantity(), 2);
    EXPECT_EQ(stored(QStringLiteral("a"))->unit(), QStringLiteral("l"));
}

TEST_F(ScreenView, AFailedSwipeDeleteBringsTheRowBackAndALongPressOnTheCardTicks) {
    local->items = {item("a", "Milk", false, 0), item("b", "Bread", false, 1)};
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    QQuickItem* row = harness.row(QStringLiteral("Milk"));
    QQuickItem* card = row->findChild<QQuickItem*>(QStringLiteral("card"));
    // The card's parent is the item that slides. Its x is the swipe offset, back at 0 once the
    // card returns.
    QQuickItem* swiped = card->parentItem();

    // Swiped past 30 % of the width: the delete goes out and the card leaves; the store refuses.
    local->failures.insert(QStringLiteral("deleteItem"), QStringLiteral("disk full"));
    const QPoint from =
        ScreenHarness::windowPoint(card, {card->width() - 80, card->height() / 2}).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, from);
    // Twelve 40-unit steps move 480 left of the start, which is 80 in from the card's right edge.
    // That goes well past 30 % of a card at most 800 wide.
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&harness.window(), from - QPoint(step * 40, 0));
    }
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, from - QPoint(480, 0));
    ASSERT_TRUE(eventually([&] { return local->calls.contains(QStringLiteral("deleteItem")); }));
    // The delete failed: the row is back in place, not a red bar.
    EXPECT_TRUE(eventually([&] { return swiped->x() == 0; }));
    // The refused delete leaves the item stored.
    EXPECT_NE(stored(QStringLiteral("a")), nullptr);
    local->failures.clear();

    // A long press on the card away from the name ticks; on the name it edits.
    const QPoint away =
        ScreenHarness::windowPoint(card, {card->width() - 90, card->height() / 2}).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, away);
    QTest::qWait(1000);
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, away);
    ASSERT_TRUE(eventually([&] { return stored(QStringLiteral("a"))->isChecked(); }));
    ASSERT_TRUE(harness.rowsSettled());
    // Ticked Milk has moved to the other section, so the second long press goes to Bread, looked
    // up again after the rows settle.
    row = harness.row(QStringLiteral("Bread"));
    QQuickItem* name = row->findChild<QQuickItem*>(QStringLiteral("nameText"));
    const QPoint onName = ScreenHarness::centreOf(name).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, onName);
    QTest::qWait(1000);
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, onName);
    EXPECT_TRUE(eventually([&] { return shown(QStringLiteral("editItemDialog")); }));
    // Pressing on the name opens the editor without ticking.
    EXPECT_FALSE(stored(QStringLiteral("b"))->isChecked());
}

TEST_F(ScreenView, ADragScrollsToRowsOutOfSightAndDropsWhereTheRowsReallyAre) {
    // More rows than the window shows; every other row carries a second line and is taller.
    for (int i = 0; i < 24; ++i) {
        ItemBuilder built(QStringLiteral("i%1").arg(i));
        built.name(QStringLiteral("Row %1").arg(i)).position(i);
        // Only even rows get addedBy, which gives them a second line and so a different height
        // from odd rows.
        if (i % 2 == 0) {
            built.addedBy(ana);
        }
        local->items.append(built);
    }
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    auto* list = qobject_cast<QQuickItem*>(harness.item(QStringLiteral("itemsList")));
    ASSERT_NE(list, nullptr);
    const QList<QQuickItem*> rows = harness.rows();
    ASSERT_GT(rows.size(), 3);
    EXPECT_NE(rows[0]->height(), rows[1]->height());

    // Row 0 held by its handle near the bottom edge: the view scrolls on its own.
    QQuickItem* handle = rows[0]->findChild<QQuickItem*>(QStringLiteral("dragHandle"));
    const QPoint start = ScreenHarness::centreOf(handle).toPoint();
    // The drag target lies 20 above the list's bottom edge, in window coordinates.
    const int bottom = int(ScreenHarness::windowPoint(list, {0, list->height()}).y()) - 20;
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, start);
    // The pointer moves down in 30-unit steps and then lands exactly on the bottom target, so the
    // drag sees gradual motion.
    for (int y = start.y(); y < bottom; y += 30) {
        QTest::mouseMove(&harness.window(), QPoint(start.x(), y));
    }
    QTest::mouseMove(&harness.window(), QPoint(start.x(), bottom));
    // contentY past 400 shows the list scrolled by itself while the pointer rested near the edge.
    ASSERT_TRUE(eventually([&] { return list->property("contentY").toReal() > 400; }));
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, QPoint(start.x(), bottom));
    ASSERT_TRUE(
        eventually([&] { return local->calls.contains(QStringLiteral("updateItemPositions")); }));
    // It lands past the rows that were out of sight when the drag began.
    QList<ShoppingItem> byPosition = local->items;
    std::sort(
        byPosition.begin(), byPosition.end(),
        [](const ShoppingItem& a, const ShoppingItem& b) { return a.position() < b.position(); });
    // The found index counts how many items now sort before i0, which started at position 0.
    const auto moved =
        std::find_if(byPosition.begin(), byPosition.end(),
                     [](const ShoppingItem& x) { return x.id() == QStringLiteral("i0"); });
    EXPECT_GT(moved - byPosition.begin(), 8);
}

TEST_F(ScreenView, EmptyListShowsTheEmptyView) {
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("emptyView")); }));
    EXPECT_FALSE(shown(QStringLiteral("itemsList")));
    // The badge has faded in, with its halo.
    const QQuickItem* badge = harness.item(QStringLiteral("emptyBadge"));
    ASSERT_NE(badge, nullptr);
    // Full opacity marks the end of the badge's fade-in.
    ASSERT_TRUE(eventually([&] { return badge->opacity() == 1.0; }));
    harness.keep(harness.grab(), QStringLiteral("main_screen_empty"));
}

TEST_F(ScreenView, PanelWidthFollowsTheWindow) {
    QQuickItem* view = show();
    ASSERT_NE(view, nullptr);
    // Each pair is a window width and the expected maximum. Widths above 1200 give 1100, from 601
    // to 1200 give 800, and 600 or less give 500.
    const std::pair<int, int> cases[] = {{1201, 1100}, {1200, 800}, {601, 800}, {600, 500}};
    for (auto [window, maximum] : cases) {
        QVariant result;
        // responsiveMaxWidth is a QML function on the view, so its argument and result travel as
        // QVariant.
        ASSERT_TRUE(QMetaObject::invokeMethod(
            view, "responsiveMaxWidth", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, window)));
        EXPECT_EQ(result.toInt(), maximum) << window;
    }
}

TEST_F(ScreenView, RememberedItemsAppearWithoutEntryAnimation) {
    local->items = {item("a", "Milk", false, 0), item("b", "Bread", false, 1)};
    // Claiming b's entry animation before the view exists makes its tile appear already settled.
    // Only a then plays its entry.
    ASSERT_TRUE(AnimatedItemTile::claimEntryAnimation(QStringLiteral("b")));
    ASSERT_NE(showLoaded(), nullptr);
    ASSERT_TRUE(eventually([&] { return harness.rows().size() == 2; }));
    QList<QQuickItem*> rows = harness.rows();
    // The tile is taken to be each row's first child item.
    auto tileOf = [](QQuickItem* row) { return row->childItems().first(); };
    EXPECT_TRUE(tileOf(rows[0])->property("playedEntry").toBool());
    EXPECT_FALSE(tileOf(rows[1])->property("playedEntry").toBool());
    EXPECT_EQ(tileOf(rows[1])->opacity(), 1.0);
    EXPECT_TRUE(AnimatedItemTile::hasAnimated(QStringLiteral("a")));
}

} // namespace
