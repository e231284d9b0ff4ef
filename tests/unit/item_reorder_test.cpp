// Dragging unticked items: the index arithmetic of a drop, the positions written (only those
// that change), and the held order shown until the database echoes it.
#include "screens/item_reorder.h"
#include "support/item_builder.h"

#include <gtest/gtest.h>

namespace {

ShoppingItem item(const QString& id, qint64 position, bool checked = false) {
    return testing_support::ItemBuilder(id).position(position).checked(checked);
}

QStringList idsOf(const QList<ShoppingItem>& items) {
    QStringList ids;
    for (const ShoppingItem& it : items) {
        ids.append(it.id());
    }
    return ids;
}

using Positions = QList<std::pair<QString, qint64>>;

TEST(ItemReorder, DropArithmeticAndWrittenPositions) {
    const QList<ShoppingItem> numbered = {item("a", 0), item("b", 1), item("c", 2)};
    // Positions as a new item leaves them: below zero at the top.
    const QList<ShoppingItem> added = {item("n", -1), item("a", 0), item("b", 1), item("c", 2)};
    struct Case {
        const char* description;
        QList<ShoppingItem> shown;
        int oldIndex;
        int newIndex;
        std::optional<QStringList> order;
        Positions positions;
    };
    const QList<Case> cases = {
        // The list reports 2 for "one place down": the target before the row is taken out.
        {"first one place down", numbered, 0, 2, QStringList{"b", "a", "c"}, {{"b", 0}, {"a", 1}}},
        {"first to the end",
         numbered,
         0,
         3,
         QStringList{"b", "c", "a"},
         {{"b", 0}, {"c", 1}, {"a", 2}}},
        {"last to the top",
         numbered,
         2,
         0,
         QStringList{"c", "a", "b"},
         {{"c", 0}, {"a", 1}, {"b", 2}}},
        {"middle one up", numbered, 1, 0, QStringList{"b", "a", "c"}, {{"b", 0}, {"a", 1}}},
        {"dropped where it was", numbered, 1, 1, std::nullopt, {}},
        {"dropped just below itself", numbered, 1, 2, std::nullopt, {}},
        {"renumbers from a negative top",
         added,
         3,
         0,
         QStringList{"c", "n", "a", "b"},
         {{"c", 0}, {"n", 1}, {"a", 2}, {"b", 3}}},
        {"only the changed ones", added, 0, 4, QStringList{"a", "b", "c", "n"}, {{"n", 3}}},
        {"old index outside", numbered, 3, 0, std::nullopt, {}},
        {"new index outside", numbered, 0, 4, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const std::optional<ItemReorder::Plan> plan =
            ItemReorder::plan(c.shown, c.oldIndex, c.newIndex);
        ASSERT_EQ(plan.has_value(), c.order.has_value());
        if (plan) {
            EXPECT_EQ(plan->order, *c.order);
            EXPECT_EQ(plan->positions, c.positions);
        }
    }
}

TEST(ItemReorder, HeldOrderIsShownUntilEchoed) {
    const QList<ShoppingItem> emitted = {item("a", 0), item("b", 1), item("c", 2),
                                         item("t", 5, true)};
    const QStringList dragged = {"c", "a", "b"};

    // A stale emission in the old order keeps showing the dragged order.
    EXPECT_EQ(idsOf(ItemReorder::displayOrder(emitted, dragged)),
              (QStringList{"c", "a", "b", "t"}));
    EXPECT_FALSE(ItemReorder::isEchoed(emitted, dragged));
    EXPECT_EQ(idsOf(ItemReorder::displayOrder(emitted, std::nullopt)),
              (QStringList{"a", "b", "c", "t"}));
    // Ticked items before unticked ones are put after them even without a held order.
    EXPECT_EQ(idsOf(ItemReorder::displayOrder({item("t", 5, true), item("a", 0), item("b", 1)},
                                              std::nullopt)),
              (QStringList{"a", "b", "t"}));

    // An item added meanwhile (not in the held order) comes after the held ones.
    const QList<ShoppingItem> withNew = {item("n", -1), item("a", 0), item("b", 1), item("c", 2)};
    EXPECT_EQ(idsOf(ItemReorder::displayOrder(withNew, dragged)),
              (QStringList{"c", "a", "b", "n"}));
    EXPECT_FALSE(ItemReorder::isEchoed(withNew, dragged));

    // An item ticked meanwhile leaves the held section for the ticked one.
    const QList<ShoppingItem> ticked = {item("a", 0), item("c", 2), item("b", 1, true)};
    EXPECT_EQ(idsOf(ItemReorder::displayOrder(ticked, dragged)), (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(ItemReorder::displayOrder(ticked, dragged).last().isChecked());

    // The database's echo, with ticked items after it.
    const QList<ShoppingItem> echoed = {item("c", 0), item("a", 1), item("b", 2),
                                        item("t", 5, true)};
    EXPECT_TRUE(ItemReorder::isEchoed(echoed, dragged));
    EXPECT_FALSE(ItemReorder::isEchoed(echoed, QStringList{"c", "a"}));
}

TEST(ItemReorder, TheDropPlaceComesFromTheRowsRealHeights) {
    struct Case {
        const char* name;
        QList<qreal> heights;
        int dragged;
        qreal offset;
        int expected;
    };
    const Case cases[] = {
        {"not moved", {60, 60, 60}, 1, 0, 1},
        {"short of the next middle", {60, 60, 60}, 0, 59, 0},
        {"past the next middle", {60, 60, 60}, 0, 61, 1},
        {"to the end and beyond", {60, 60, 60}, 0, 500, 2},
        {"up to the top and beyond", {60, 60, 60}, 2, -500, 0},
        // A tall row below: passing it takes its own half height, not the dragged row's.
        {"short of a tall row's middle", {50, 150, 50}, 0, 95, 0},
        {"past a tall row's middle", {50, 150, 50}, 0, 105, 1},
        {"a tall row dragged up past a short one", {50, 50, 150}, 2, -110, 1},
        {"outside the rows", {60}, 3, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ItemReorder::dropIndex(c.heights, c.dragged, c.offset), c.expected) << c.name;
    }
}

} // namespace
