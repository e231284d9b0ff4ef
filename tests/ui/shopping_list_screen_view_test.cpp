#include "models/items_list_model.h"
#include "models/shopping_item.h"
#include "models/user_profile.h"
#include "screens/shopping_list_screen.h"
#include "support/async.h"
#include "support/screen_harness.h"
#include "widgets/animated_item_tile.h"
#include "widgets/styled_snack_bar.h"

#include <QQmlProperty>
#include <QTest>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The main screen's state as the view reads it: the same properties, signals and invokables,
// with a real items model, recording each gesture the view forwards.
class RecordingScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading MEMBER isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString loadError MEMBER loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY loadErrorChanged)
    Q_PROPERTY(ItemsListModel* items READ items CONSTANT)
    Q_PROPERTY(bool isRefreshing MEMBER isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(QString itemNameText MEMBER itemNameText NOTIFY addItemFieldsChanged)
    Q_PROPERTY(QString itemQuantityText MEMBER itemQuantityText NOTIFY addItemFieldsChanged)
    Q_PROPERTY(QString itemUnitText MEMBER itemUnitText NOTIFY addItemFieldsChanged)
    Q_PROPERTY(StyledSnackBar* snackBar READ snackBar CONSTANT)

public:
    bool isLoading = false;
    QString loadError;
    bool failed = false;
    bool isRefreshing = false;
    QString itemNameText;
    QString itemQuantityText;
    QString itemUnitText;
    ItemsListModel model;
    StyledSnackBar bar;
    QStringList calls;
    QObject* lastAddDialog = nullptr;

    [[nodiscard]] bool hasLoadError() const { return failed; }
    [[nodiscard]] ItemsListModel* items() { return &model; }
    [[nodiscard]] StyledSnackBar* snackBar() { return &bar; }

    Q_INVOKABLE void onAddButtonTap() {
        calls << QStringLiteral("addTap");
        emit addItemDialogRequested();
    }
    Q_INVOKABLE bool addItem(QObject* dialog) {
        calls << QStringLiteral("add:%1").arg(itemNameText);
        lastAddDialog = dialog;
        return !itemNameText.isEmpty();
    }
    Q_INVOKABLE void requestEditItem(const QString& id) { calls << QStringLiteral("edit:") + id; }
    Q_INVOKABLE bool saveEditedItem(const QString& id, const QString& name, const QString& qty,
                                    const QString& unit) {
        calls << QStringLiteral("save:%1:%2:%3:%4").arg(id, name, qty, unit);
        return !name.trimmed().isEmpty();
    }
    Q_INVOKABLE void toggleItem(const QString& id, bool checked) {
        calls << QStringLiteral("toggle:%1:%2").arg(id).arg(checked);
    }
    Q_INVOKABLE void deleteItem(const QString& id) { calls << QStringLiteral("delete:") + id; }
    Q_INVOKABLE void reorderItems(int from, int to) {
        calls << QStringLiteral("reorder:%1:%2").arg(from).arg(to);
    }
    Q_INVOKABLE static int dropIndex(const QList<qreal>& heights, int dragged, qreal offset) {
        return ShoppingListScreen::dropIndex(heights, dragged, offset);
    }
    Q_INVOKABLE void refresh() { calls << QStringLiteral("refresh"); }
    Q_INVOKABLE void retry() { calls << QStringLiteral("retry"); }

signals:
    void isLoadingChanged();
    void loadErrorChanged();
    void isRefreshingChanged();
    void addItemFieldsChanged();
    void addItemDialogRequested();
    void addItemFinished(QObject* dialog, bool succeeded);
    void editItemDialogRequested(const QString& itemId, const QString& name,
                                 const QString& quantityText, const QString& unitText);
    void itemDeleteFailed(const QString& itemId);
};

UserProfile person(const QString& id, const QString& name, const QString& colour) {
    UserProfile::Fields fields;
    fields.id = id;
    fields.displayName = name;
    fields.color = colour;
    return UserProfile(fields);
}

ShoppingItem item(const QString& id, const QString& name, bool checked, qint64 position,
                  std::optional<qint64> quantity = {}, std::optional<QString> unit = {}) {
    ShoppingItem::Fields fields;
    fields.id = id;
    fields.listId = QStringLiteral("list-1");
    fields.name = name;
    fields.isChecked = checked;
    fields.position = position;
    fields.quantity = quantity;
    fields.unit = std::move(unit);
    fields.addedByProfile =
        person(QStringLiteral("u1"), QStringLiteral("Ana"), QStringLiteral("#5E5CE6"));
    if (checked)
        fields.checkedByProfile =
            person(QStringLiteral("u2"), QStringLiteral("Ben"), QStringLiteral("#FF9F43"));
    return ShoppingItem(fields);
}

class ScreenView : public ::testing::Test {
protected:
    void SetUp() override { AnimatedItemTile::clearAnimationCache(); }

    QQuickItem* show(RecordingScreenState& state) {
        return harness.load(QStringLiteral("ShoppingListScreenView.qml"),
                            {{QStringLiteral("screen"), QVariant::fromValue<QObject*>(&state)}});
    }
    [[nodiscard]] bool shown(const QString& objectName) const {
        const QQuickItem* found = harness.item(objectName);
        return found && found->isVisible();
    }
    // The rows of the items list, top to bottom, by their tile's name.
    [[nodiscard]] QList<QQuickItem*> rowsInOrder() const {
        QList<QQuickItem*> rows = harness.items(QStringLiteral("itemRow"));
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return rows;
    }
    // Waits until every tile has arrived and its tick box and look have reached the item's state.
    [[nodiscard]] bool settled() const {
        return waitUntil([&] {
            for (QQuickItem* row : harness.items(QStringLiteral("itemRow"))) {
                const QObject* tile = row->childItems().first();
                const qreal target = tile->property("isChecked").toBool() ? 1 : 0;
                if (tile->property("entry").toReal() != 1 ||
                    tile->property("tick").toReal() != target ||
                    tile->property("checkedLook").toReal() != target)
                    return false;
            }
            return true;
        });
    }
    [[nodiscard]] static QString nameOf(QQuickItem* row) {
        return row->findChild<QQuickItem*>(QStringLiteral("nameText"))->property("text").toString();
    }

    // The state outlives the view drawn over it.
    RecordingScreenState state;
    ScreenHarness harness{QSize(1000, 800)};
};

TEST_F(ScreenView, LoadingShowsOnlyThePlaceholderPanel) {
    state.isLoading = true;
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_TRUE(shown(QStringLiteral("placeholderPanel")));
    EXPECT_EQ(harness.items(QStringLiteral("shimmerRow")).size(), 8);
    EXPECT_FALSE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("errorView")));

    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("main_screen_placeholder"));
    // The panel is near-white glass over the coloured background; outside it the gradient.
    const QQuickItem* panel = harness.item(QStringLiteral("placeholderPanel"));
    const QColor inside = pixelAt(
        image, ScreenHarness::windowPoint(panel, {panel->width() - 12, panel->height() - 12}));
    EXPECT_GT(inside.lightness(), 235) << inside.name().toStdString();
    EXPECT_GE(panel->width(), 799);
    EXPECT_LE(panel->width(), 800);
}

TEST_F(ScreenView, ErrorViewShowsTheFailureAndRetries) {
    state.failed = true;
    state.loadError = QStringLiteral("Exception: network unreachable");
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_TRUE(shown(QStringLiteral("errorView")));
    EXPECT_FALSE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("placeholderPanel")));
    EXPECT_EQ(harness.item(QStringLiteral("errorText"))->property("text").toString(),
              state.loadError);
    harness.keep(harness.grab(), QStringLiteral("main_screen_error"));

    harness.click(harness.item(QStringLiteral("retryButton")));
    EXPECT_EQ(state.calls, QStringList{QStringLiteral("retry")});
}

TEST_F(ScreenView, SectionsInOrderWithTickedLook) {
    state.model.applyItems({item("a", "Milk", false, 0, 2, QStringLiteral("l")),
                            item("b", "Bread", false, 1), item("c", "Eggs", true, 2, 12),
                            item("d", "Apples", true, 3)});
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_TRUE(shown(QStringLiteral("contentPanel")));
    EXPECT_FALSE(shown(QStringLiteral("emptyView")));

    const QList<QQuickItem*> rows = rowsInOrder();
    ASSERT_EQ(rows.size(), 4);
    QStringList names;
    for (QQuickItem* row : rows)
        names << nameOf(row);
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
        EXPECT_EQ(name->property("color").value<QColor>(),
                  QColor(c.ticked ? "#AEAEB2" : "#1C1C1E"));
        EXPECT_EQ(rows[c.row]->findChild<QQuickItem*>(QStringLiteral("dragHandle"))->isVisible(),
                  c.handle);
    }
    EXPECT_EQ(rows[0]
                  ->findChild<QQuickItem*>(QStringLiteral("quantityText"))
                  ->property("text")
                  .toString(),
              QStringLiteral("2 l"));
}

TEST_F(ScreenView, GesturesGoToTheState) {
    state.model.applyItems({item("a", "Milk", false, 0), item("c", "Eggs", true, 1)});
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(settled());
    const QList<QQuickItem*> rows = rowsInOrder();
    ASSERT_EQ(rows.size(), 2);

    // A tap on the card (away from the name) ticks or unticks.
    for (int i = 0; i < 2; ++i) {
        QQuickItem* card = rows[i]->findChild<QQuickItem*>(QStringLiteral("card"));
        QTest::mouseClick(
            &harness.window(), Qt::LeftButton, {},
            ScreenHarness::windowPoint(card, {card->width() - 60, card->height() / 2}).toPoint());
    }
    EXPECT_EQ(state.calls, (QStringList{"toggle:a:0", "toggle:c:1"}));
    // A single unticked row has no handle.
    EXPECT_FALSE(rows[0]->findChild<QQuickItem*>(QStringLiteral("dragHandle"))->isVisible());

    // The add button opens the dialog; its fields keep the state's text; "Add" forwards.
    state.calls.clear();
    state.itemNameText = QStringLiteral("Tea");
    emit state.addItemFieldsChanged();
    harness.click(harness.item(QStringLiteral("addButton")));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("addItemDialog")); }));
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_EQ(harness.item(QStringLiteral("nameField"))->property("text").toString(), "Tea");
    QQuickItem* dialog = harness.item(QStringLiteral("addItemDialog"));
    QList<QQuickItem*> addButtons = harness.items(QStringLiteral("addButton"));
    ASSERT_EQ(addButtons.size(), 2);
    harness.click(addButtons.last());
    EXPECT_EQ(state.calls, (QStringList{"addTap", "add:Tea"}));
    ASSERT_NE(state.lastAddDialog, nullptr);
    // A failed add leaves the dialog open; a successful one closes it.
    emit state.addItemFinished(state.lastAddDialog, false);
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_TRUE(dialog->isVisible());
    emit state.addItemFinished(state.lastAddDialog, true);
    ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("addItemDialog")); }));

    // The edit dialog: a blank name keeps it open, a real one closes it.
    state.calls.clear();
    emit state.editItemDialogRequested("a", "Milk", "2", "l");
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("editItemDialog")); }));
    QObject* editDialog =
        harness.root()->findChild<QObject*>(QStringLiteral("editItemDialogPopup"));
    ASSERT_NE(editDialog, nullptr);
    ASSERT_TRUE(harness.waitForFrames(3));
    QQmlProperty::write(editDialog, QStringLiteral("nameText"), QStringLiteral("   "));
    harness.click(harness.item(QStringLiteral("saveButton")));
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_TRUE(shown(QStringLiteral("editItemDialog")));
    QQmlProperty::write(editDialog, QStringLiteral("nameText"), QStringLiteral("Oat milk"));
    harness.click(harness.item(QStringLiteral("saveButton")));
    EXPECT_EQ(state.calls, (QStringList{"save:a:   :2:l", "save:a:Oat milk:2:l"}));
    ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("editItemDialog")); }));
}

TEST_F(ScreenView, AFailedSwipeDeleteBringsTheRowBackAndALongPressOnTheCardTicks) {
    state.model.applyItems({item("a", "Milk", false, 0), item("b", "Bread", false, 1)});
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(settled());
    QQuickItem* row = rowsInOrder().first();
    QQuickItem* card = row->findChild<QQuickItem*>(QStringLiteral("card"));
    QQuickItem* swiped = card->parentItem();

    // Swiped past 30 % of the width: the delete goes out and the card leaves.
    const QPoint from =
        ScreenHarness::windowPoint(card, {card->width() - 80, card->height() / 2}).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&harness.window(), from - QPoint(step * 40, 0));
    }
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, from - QPoint(480, 0));
    ASSERT_TRUE(waitUntil([&] { return state.calls.contains(QStringLiteral("delete:a")); }));
    EXPECT_LT(swiped->x(), -card->width() / 2);
    // The delete failed: the row is back in place, not a red bar.
    emit state.itemDeleteFailed(QStringLiteral("a"));
    EXPECT_TRUE(waitUntil([&] { return swiped->x() == 0; }));

    // A long press on the card away from the name ticks; on the name it edits.
    state.calls.clear();
    const QPoint away =
        ScreenHarness::windowPoint(card, {card->width() - 90, card->height() / 2}).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, away);
    QTest::qWait(1000);
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, away);
    QQuickItem* name = row->findChild<QQuickItem*>(QStringLiteral("nameText"));
    const QPoint onName = ScreenHarness::centreOf(name).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, onName);
    QTest::qWait(1000);
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, onName);
    EXPECT_EQ(state.calls, (QStringList{"toggle:a:0", "edit:a"}));
}

TEST_F(ScreenView, ADragScrollsToRowsOutOfSightAndDropsWhereTheRowsReallyAre) {
    // More rows than the window shows; every other row carries a second line and is taller.
    QList<ShoppingItem> items;
    for (int i = 0; i < 24; ++i) {
        ShoppingItem::Fields fields =
            item(QStringLiteral("i%1").arg(i), QStringLiteral("Row %1").arg(i), false, i).fields();
        if (i % 2 == 1) {
            fields.addedByProfile.reset();
        }
        items.append(ShoppingItem(fields));
    }
    state.model.applyItems(items);
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(settled());
    auto* list = qobject_cast<QQuickItem*>(harness.item(QStringLiteral("itemsList")));
    ASSERT_NE(list, nullptr);
    const QList<QQuickItem*> rows = rowsInOrder();
    ASSERT_GT(rows.size(), 3);
    EXPECT_NE(rows[0]->height(), rows[1]->height());

    // Row 0 held by its handle near the bottom edge: the view scrolls on its own.
    QQuickItem* handle = rows[0]->findChild<QQuickItem*>(QStringLiteral("dragHandle"));
    const QPoint start = ScreenHarness::centreOf(handle).toPoint();
    const int bottom = int(ScreenHarness::windowPoint(list, {0, list->height()}).y()) - 20;
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, start);
    for (int y = start.y(); y < bottom; y += 30) {
        QTest::mouseMove(&harness.window(), QPoint(start.x(), y));
    }
    QTest::mouseMove(&harness.window(), QPoint(start.x(), bottom));
    ASSERT_TRUE(waitUntil([&] { return list->property("contentY").toReal() > 400; }));
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, QPoint(start.x(), bottom));
    ASSERT_EQ(state.calls.size(), 1);
    // It lands past the rows that were out of sight when the drag began.
    const QStringList parts = state.calls.first().split(QLatin1Char(':'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], QStringLiteral("reorder"));
    EXPECT_EQ(parts[1], QStringLiteral("0"));
    EXPECT_GT(parts[2].toInt(), 8);
}

TEST_F(ScreenView, EmptyListShowsTheEmptyView) {
    ASSERT_NE(show(state), nullptr);
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_TRUE(shown(QStringLiteral("emptyView")));
    EXPECT_FALSE(shown(QStringLiteral("itemsList")));
}

TEST_F(ScreenView, PanelWidthFollowsTheWindow) {
    QQuickItem* view = show(state);
    ASSERT_NE(view, nullptr);
    const std::pair<int, int> cases[] = {{1201, 1100}, {1200, 800}, {601, 800}, {600, 500}};
    for (auto [window, maximum] : cases) {
        QVariant result;
        ASSERT_TRUE(QMetaObject::invokeMethod(
            view, "responsiveMaxWidth", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, window)));
        EXPECT_EQ(result.toInt(), maximum) << window;
    }
}

TEST_F(ScreenView, RememberedItemsAppearWithoutEntryAnimation) {
    state.model.applyItems({item("a", "Milk", false, 0), item("b", "Bread", false, 1)});
    ASSERT_TRUE(AnimatedItemTile::claimEntryAnimation(QStringLiteral("b")));
    ASSERT_NE(show(state), nullptr);
    QList<QQuickItem*> rows = rowsInOrder();
    ASSERT_EQ(rows.size(), 2);
    auto tileOf = [](QQuickItem* row) { return row->childItems().first(); };
    EXPECT_TRUE(tileOf(rows[0])->property("playedEntry").toBool());
    EXPECT_FALSE(tileOf(rows[1])->property("playedEntry").toBool());
    EXPECT_EQ(tileOf(rows[1])->opacity(), 1.0);
    EXPECT_TRUE(AnimatedItemTile::hasAnimated(QStringLiteral("a")));
}

} // namespace

#include "shopping_list_screen_view_test.moc"
