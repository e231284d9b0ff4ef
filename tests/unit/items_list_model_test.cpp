// The items model applies each new list of items as per-row removals, insertions, moves and
// changes, matched by item id: a view that follows only those signals ends with the same rows,
// and a tick costs one move and one change, never a reset.
#include "models/items_list_model.h"
#include "support/item_builder.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Builds a ShoppingItem through ItemBuilder, converted to ShoppingItem on return; an empty name
// becomes "Item " plus the id, so two items built with the same id and default name compare equal
// in name.
ShoppingItem item(const QString& id, bool checked = false, qint64 position = 0,
                  const QString& name = {}) {
    return testing_support::ItemBuilder(id)
        .name(name.isEmpty() ? QStringLiteral("Item ") + id : name)
        .checked(checked)
        .position(position);
}

// Unticked items "a", "b", ... at positions 0, 1, ...
QList<ShoppingItem> unticked(const QStringList& ids) {
    QList<ShoppingItem> items;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        items.append(item(ids[i], false, i));
    }
    return items;
}

// Ids in list order, so a model's items or an emitted list can be compared directly with a Step's
// expected id lists.
QStringList idsOf(const QList<ShoppingItem>& items) {
    QStringList ids;
    for (const ShoppingItem& it : items) {
        ids.append(it.id());
    }
    return ids;
}

// A view that knows the rows only from the model's signals.
class FollowingView {
public:
    // Takes a snapshot of the model's rows at construction and afterwards changes it only through
    // signals; build it after the first applyItems so that its counters cover only the following
    // call.
    explicit FollowingView(ItemsListModel& model)
        : _model(model) {
        for (int row = 0; row < model.rowCount(); ++row) {
            _rows.append(model.data(model.index(row), ItemsListModel::ItemIdRole).toString());
        }
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, [this](auto, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    _rows.insert(
                        row, _model.data(_model.index(row), ItemsListModel::ItemIdRole).toString());
                }
                ++inserts;
            });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](auto, int first, int last) {
                             // A contiguous run is one signal: first 1 and last 3 drop three rows
                             // but count as one remove.
                             _rows.remove(first, last - first + 1);
                             ++removes;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](auto, int first, int last, auto, int destination) {
                             // The expected counts assume single-row moves, so any multi-row move
                             // is reported as a failure here.
                             EXPECT_EQ(first, last);
                             const QString moved = _rows.takeAt(first);
                             // Qt's destination is the row before which the moved row goes,
                             // counted before the move; moving down therefore loses one place once
                             // the row is taken out. For example, in a,b,c,d, moving a (first 0)
                             // to the end gives destination 4: taking a leaves b,c,d, and
                             // inserting at 3 gives b,c,d,a. Moving d to the top gives destination
                             // 0, used as is.
                             _rows.insert(destination > first ? destination - 1 : destination,
                                          moved);
                             ++moves;
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             // Adds the number of rows each dataChanged spans, so a range over
                             // rows 1..3 adds 3, not 1.
                             changedRows += bottomRight.row() - topLeft.row() + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    // Resets only the counters; the followed rows stay as they are.
    void clearCounts() { inserts = removes = moves = changedRows = resets = 0; }

    [[nodiscard]] const QStringList& rows() const { return _rows; }

    int inserts = 0;
    int removes = 0;
    int moves = 0;
    int changedRows = 0;
    int resets = 0;

private:
    ItemsListModel& _model;
    QStringList _rows;
};

// inserts, removes and moves are expected signal counts, so they count contiguous runs rather than
// rows.
struct Step {
    const char* description;
    QStringList before;
    QStringList after;
    int inserts;
    int removes;
    int moves;
};

// "remove two runs" expects 3 because a, c and e are not adjacent and each needs its own signal,
// while "remove middle run" drops b..d with one. "rotated, one replaced" expects no move: removing
// a and appending n already gives b,c,d,n.
TEST(ItemsListModel, AppliesStructuralChangesWithFewestSignals) {
    const QList<Step> steps = {
        {"first emission", {}, {"a", "b", "c"}, 1, 0, 0},
        {"same order", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0},
        {"first to last", {"a", "b", "c", "d"}, {"b", "c", "d", "a"}, 0, 0, 1},
        {"last to first", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, 0, 0, 1},
        {"one place down", {"a", "b", "c"}, {"b", "a", "c"}, 0, 0, 1},
        {"swap ends", {"a", "b", "c", "d"}, {"d", "b", "c", "a"}, 0, 0, 2},
        {"reverse", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 0, 0, 3},
        {"add on top", {"a", "b"}, {"n", "a", "b"}, 1, 0, 0},
        {"add two apart", {"a", "b"}, {"n", "a", "m", "b"}, 2, 0, 0},
        {"remove middle run", {"a", "b", "c", "d", "e"}, {"a", "e"}, 0, 1, 0},
        {"remove two runs", {"a", "b", "c", "d", "e"}, {"b", "d"}, 0, 3, 0},
        {"everything new", {"a", "b"}, {"x", "y"}, 1, 1, 0},
        {"to empty", {"a", "b"}, {}, 0, 1, 0},
        {"mixed", {"a", "b", "c", "d"}, {"c", "n", "a", "d"}, 1, 1, 1},
        {"middle row down", {"a", "b", "c", "d", "e"}, {"a", "c", "d", "b", "e"}, 0, 0, 1},
        {"middle row up", {"a", "b", "c", "d", "e"}, {"a", "d", "b", "c", "e"}, 0, 0, 1},
        {"two neighbour swaps", {"a", "b", "c", "d", "e"}, {"b", "a", "c", "e", "d"}, 0, 0, 2},
        {"one row replaced", {"a", "b", "c"}, {"a", "n", "c"}, 1, 1, 0},
        {"rotated, one replaced", {"a", "b", "c", "d"}, {"b", "c", "d", "n"}, 1, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.description);
        // A fresh model for each step keeps one step's rows and signals out of the next.
        ItemsListModel model;
        // The tester checks the model's consistency on every signal it emits and fails the test at
        // once on the first breach.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.applyItems(unticked(step.before));
        FollowingView view(model);
        model.applyItems(unticked(step.after));
        // Both the model's own items and the view rebuilt from signals must equal the target.
        EXPECT_EQ(idsOf(model.items()), step.after);
        EXPECT_EQ(view.rows(), step.after);
        EXPECT_EQ(view.inserts, step.inserts);
        EXPECT_EQ(view.removes, step.removes);
        EXPECT_EQ(view.moves, step.moves);
        EXPECT_EQ(view.resets, 0);
    }
}

// Starts with rows a,b,c,d (unticked, positions 0..3) and t (ticked, position 9); with "b" ticked,
// the expected rows become a,c,d,b,t.
TEST(ItemsListModel, TickIsOneMoveAndOneChange) {
    ItemsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QList<ShoppingItem> items = unticked({"a", "b", "c", "d"});
    items.append(item("t", true, 9));
    model.applyItems(items);
    ASSERT_EQ(model.uncheckedCount(), 4);
    ASSERT_EQ(model.checkedCount(), 1);

    FollowingView view(model);
    // The spies are created after the first applyItems, so they record only the tick.
    QSignalSpy sections(&model, &ItemsListModel::sectionCountsChanged);
    QSignalSpy counts(&model, &ItemsListModel::countChanged);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // "b" is ticked: it leaves the unticked section and becomes the newest ticked item.
    model.applyItems({item("a", false, 0), item("c", false, 2), item("d", false, 3),
                      item("b", true, 1), item("t", true, 9)});

    EXPECT_EQ(view.rows(), (QStringList{"a", "c", "d", "b", "t"}));
    EXPECT_EQ(view.moves, 1);
    EXPECT_EQ(view.inserts + view.removes + view.resets, 0);
    // Exactly one dataChanged, spanning only row 3, which is where "b" sits after its move.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changes[0][1].toModelIndex().row(), 3);
    EXPECT_TRUE(model.data(model.index(3), ItemsListModel::IsCheckedRole).toBool());
    EXPECT_EQ(model.data(model.index(3), ItemsListModel::SectionRole).toString(),
              ItemsListModel::checkedSection);
    EXPECT_EQ(model.uncheckedCount(), 3);
    EXPECT_EQ(model.checkedCount(), 2);
    // The section counts change once (4/1 to 3/2), while the total stays at five rows, so
    // countChanged is expected not to fire.
    EXPECT_EQ(sections.size(), 1);
    EXPECT_EQ(counts.size(), 0);
}

// b and d are renamed. Because changedRows sums spans, a single range over rows 1..3 would give 3,
// so a total of 2 shows that only the two renamed rows were signalled.
TEST(ItemsListModel, ChangedContentSignalsOnlyTheChangedRows) {
    ItemsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.applyItems(unticked({"a", "b", "c", "d"}));
    FollowingView view(model);
    QList<ShoppingItem> renamed = unticked({"a", "b", "c", "d"});
    renamed[1] = item("b", false, 1, "Oat milk");
    renamed[3] = item("d", false, 3, "Bread");
    model.applyItems(renamed);
    EXPECT_EQ(view.changedRows, 2);
    EXPECT_EQ(view.inserts + view.removes + view.moves + view.resets, 0);
    EXPECT_EQ(model.data(model.index(1), ItemsListModel::NameRole).toString(), "Oat milk");

    // Applying an identical list again must emit no dataChanged at all.
    view.clearCounts();
    model.applyItems(renamed);
    EXPECT_EQ(view.changedRows, 0);
}

// The second "a" (position 5, name "Second") is dropped, and the first keeps its name and place,
// so the rows are a,b.
TEST(ItemsListModel, DuplicateIdsKeepTheFirst) {
    ItemsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.applyItems({item("a", false, 0, "First"), item("b"), item("a", false, 5, "Second")});
    EXPECT_EQ(idsOf(model.items()), (QStringList{"a", "b"}));
    EXPECT_EQ(model.items()[0].name(), "First");
}

// Random sequences of removals, insertions, reorderings and edits: the following view always
// ends with the model's rows, and the model with the emitted ones.
TEST(ItemsListModel, RandomEmissionsAreFollowedExactly) {
    // A fixed seed makes every round reproducible; the round number is printed with each failure.
    QRandomGenerator random(20240501);
    ItemsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    FollowingView view(model);
    QList<ShoppingItem> current;
    int nextId = 0;
    // Each round keeps about 80% of the items, drops 10%, toggles the tick of 10%, adds 0–3 new
    // ones at random places, and makes 0–2 swaps, one of which may pick the same index twice.
    for (int round = 0; round < 300; ++round) {
        QList<ShoppingItem> next;
        for (const ShoppingItem& it : std::as_const(current)) {
            const int roll = random.bounded(100);
            if (roll < 10) {
                continue; // removed
            }
            // The toggled copy keeps its id and position and the default name, so only its checked
            // state differs.
            next.append(roll < 20 ? item(it.id(), !it.isChecked(), it.position()) : it);
        }
        const int additions = random.bounded(4);
        for (int i = 0; i < additions; ++i) {
            // Ids come from a counter that only grows, so no id is ever reused within the run.
            next.insert(random.bounded(int(next.size()) + 1),
                        item(QString::number(nextId++), random.bounded(2) == 1));
        }
        for (int swaps = random.bounded(3); swaps > 0 && next.size() > 1; --swaps) {
            next.swapItemsAt(random.bounded(int(next.size())), random.bounded(int(next.size())));
        }
        model.applyItems(next);
        // The model's items must equal the emitted list itself, in its emitted order, even when
        // ticked and unticked items are interleaved.
        ASSERT_EQ(model.items(), next) << "round " << round;
        ASSERT_EQ(view.rows(), idsOf(next)) << "round " << round;
        // The unticked count is recomputed from the emitted list independently of the model.
        int unchecked = 0;
        for (const ShoppingItem& it : next) {
            unchecked += it.isChecked() ? 0 : 1;
        }
        ASSERT_EQ(model.uncheckedCount(), unchecked);
        current = next;
    }
    EXPECT_EQ(view.resets, 0);
}

// Person roles come from the profile that ticked the item when it is ticked and has one; otherwise
// they come from the adder. A profile without a name falls back to its e-mail, and one with
// neither gives "Unknown" and "?". Quantity text joins quantity and unit with a space, a unit
// without a quantity gives "", and a zero quantity still gives "0".
TEST(ItemsListModel, PersonRolesNameTickerOrAdder) {
    const UserProfile adder(UserProfile::Fields{"u-a", std::nullopt, QStringLiteral("anna"),
                                                QStringLiteral("https://pics/a.png"),
                                                QStringLiteral("#FF0000"), QDateTime()});
    const UserProfile ticker(UserProfile::Fields{"u-b", QStringLiteral("bob@example.org"),
                                                 std::nullopt, std::nullopt,
                                                 QStringLiteral("#00FF00"), QDateTime()});
    const UserProfile nameless(UserProfile::Fields{"u-c", std::nullopt, std::nullopt, std::nullopt,
                                                   UserProfile::defaultColor, QDateTime()});
    // Starts from the fields of a plain item "x" and replaces only the two profiles, the quantity
    // and the unit.
    auto withProfiles = [](bool checked, std::optional<UserProfile> added,
                           std::optional<UserProfile> checkedBy, std::optional<qint64> quantity,
                           std::optional<QString> unit) {
        ShoppingItem::Fields fields = item("x", checked).fields();
        fields.addedByProfile = std::move(added);
        fields.checkedByProfile = std::move(checkedBy);
        fields.quantity = quantity;
        fields.unit = std::move(unit);
        return ShoppingItem(fields);
    };
    struct Case {
        const char* description;
        ShoppingItem item;
        bool hasPerson;
        QString label;
        QString name;
        QString initial;
        QRgb color;
        QString avatar;
        QString quantityText;
    };
    const QList<Case> cases = {
        {"unticked with adder", withProfiles(false, adder, std::nullopt, 2, "kg"), true, "Added",
         "anna", "A", 0xFFFF0000, "https://pics/a.png", "2 kg"},
        {"ticked with ticker", withProfiles(true, adder, ticker, 3, std::nullopt), true, "Bought",
         "bob@example.org", "B", 0xFF00FF00, "", "3"},
        {"ticked without ticker", withProfiles(true, adder, std::nullopt, std::nullopt, "kg"), true,
         "Added", "anna", "A", 0xFFFF0000, "https://pics/a.png", ""},
        {"unticked keeps adder", withProfiles(false, adder, ticker, std::nullopt, std::nullopt),
         true, "Added", "anna", "A", 0xFFFF0000, "https://pics/a.png", ""},
        {"nobody", withProfiles(true, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
         false, "", "", "", 0, "", ""},
        {"no name, no e-mail", withProfiles(false, nameless, std::nullopt, 0, std::nullopt), true,
         "Added", "Unknown", "?", 0xFF5E5CE6, "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        ItemsListModel model;
        // A one-item model, so the case's item is always row 0.
        model.applyItems({c.item});
        const QModelIndex row = model.index(0);
        EXPECT_EQ(model.data(row, ItemsListModel::HasPersonRole).toBool(), c.hasPerson);
        EXPECT_EQ(model.data(row, ItemsListModel::PersonLabelRole).toString(), c.label);
        EXPECT_EQ(model.data(row, ItemsListModel::PersonNameRole).toString(), c.name);
        EXPECT_EQ(model.data(row, ItemsListModel::PersonInitialRole).toString(), c.initial);
        // The colour is compared only when there is a person; the "nobody" case leaves it
        // unchecked.
        if (c.hasPerson) {
            EXPECT_EQ(model.data(row, ItemsListModel::PersonColorRole).value<QColor>().rgba(),
                      c.color);
        }
        EXPECT_EQ(model.data(row, ItemsListModel::PersonAvatarUrlRole).toString(), c.avatar);
        EXPECT_EQ(model.data(row, ItemsListModel::QuantityTextRole).toString(), c.quantityText);
    }
}

} // namespace
