// The main screen worked from the keyboard alone: the real screen state over lists and items
// held in memory, drawn under Xvfb and driven by key events sent to the window.

#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"
#include "support/item_builder.h"
#include "support/screen_harness.h"

#include <QAccessible>
#include <QQmlProperty>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString me = QStringLiteral("u1");

// Splits on commas only, with no trimming, so an expected order such as "Apples,Cheese,Bread" must
// be written without spaces to match shownNames().
QStringList names(const char* commaSeparated) {
    return QString::fromLatin1(commaSeparated).split(u',');
}

// Fixture with two lists in the local store: Groceries holds Apples, Bread and Cheese at positions
// 0, 1 and 2, and Hardware holds only Hammer.
class KeyboardUse : public MainScreenTest {
protected:
    KeyboardUse()
        : MainScreenTest(me) {}

    // Seeds the backend and the local store before any screen exists, so showMainScreen() must be
    // called after this for the screen to load these lists and items.
    void SetUp() override {
        MainScreenTest::SetUp();
        const UserProfile ana = profileOf(me, QStringLiteral("Ana"), QStringLiteral("#5E5CE6"));
        stores->backend->profiles.insert(me, ana);
        // Kept so the tests can read stored item records and the calls made on the local store
        // after the screen has acted on them.
        local = &stores->openLocal(true);
        local->savedProfiles.insert(me, ana);
        local->addList(QStringLiteral("groceries"), QStringLiteral("Groceries"), me, 0);
        local->addList(QStringLiteral("hardware"), QStringLiteral("Hardware"), me, 1);
        // Read later by the share-code case, which opens the share dialog for groceries.
        stores->backend->inviteCodes.insert(QStringLiteral("groceries"), QStringLiteral("K7Q2XM"));
        local->addItemRecord(QStringLiteral("a"), QStringLiteral("groceries"),
                             QStringLiteral("Apples"), 0);
        local->addItemRecord(QStringLiteral("b"), QStringLiteral("groceries"),
                             QStringLiteral("Bread"), 1);
        local->addItemRecord(QStringLiteral("c"), QStringLiteral("groceries"),
                             QStringLiteral("Cheese"), 2);
        local->addItemRecord(QStringLiteral("h"), QStringLiteral("hardware"),
                             QStringLiteral("Hammer"), 0);
    }

    // The main screen once the first list's items are drawn and the list holds the focus.
    ShoppingListScreen* showMainScreen() {
        // Waits for three rows (the Groceries items), two drawn tabs and active focus on the list,
        // because every key test assumes the keys land on the list first.
        return MainScreenTest::showMainScreen([&](ShoppingListScreen& shown) {
            return shown.items()->count() == 3 &&
                   harness.items(QStringLiteral("listTab")).size() == 2 && list() != nullptr &&
                   list()->hasActiveFocus();
        });
    }
    // Looked up by objectName on each call and may be nullptr before the list is drawn, which the
    // showMainScreen() predicate checks before using it.
    [[nodiscard]] QQuickItem* list() const { return harness.item(QStringLiteral("itemsList")); }
    // The name on the row that holds the list's focus.
    [[nodiscard]] QString focusedRow() const {
        // The list's currentItem is the delegate under the keyboard focus; with no current row
        // this returns an empty string, which the Delete step checks for.
        const auto* row = list()->property("currentItem").value<QQuickItem*>();
        return row ? row->property("name").toString() : QString();
    }
    // Reads names from the screen's model in row order, not from drawn delegates, so a move shows
    // here as soon as the model changes.
    [[nodiscard]] QStringList shownNames() const {
        QStringList names;
        for (int row = 0; row < screen->items()->count(); ++row) {
            names << screen->items()
                         ->data(screen->items()->index(row), ItemsListModel::NameRole)
                         .toString();
        }
        return names;
    }
    // Reads the stored record rather than the row, and gives false for an unknown id, such as an
    // item that has been deleted.
    [[nodiscard]] bool checked(const QString& id) const {
        const ShoppingItem* found = local->item(id);
        return found && found->isChecked();
    }
    // Keys are sent to the window, so they go to whatever item holds active focus at that moment.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        harness.key(key, modifiers);
    }
    void type(const QString& text) { harness.type(text); }

    InMemoryListStore* local = nullptr;
};

} // namespace

// One long scenario: each step starts from the order, ticks and current list that the step before
// left behind.
TEST_F(KeyboardUse, AddTickEditReorderDeleteAndSwitchListsWithKeysAlone) {
    ASSERT_NE(showMainScreen(), nullptr);

    // The first arrow shows where the focus is; the next ones move it.
    key(Qt::Key_Down);
    // The first Down only reveals the focus, which stays on row 0.
    EXPECT_EQ(focusedRow(), QStringLiteral("Apples"));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(focusedRow(), QStringLiteral("Cheese"));
    key(Qt::Key_Down);
    // Down on the last row leaves the focus where it is, with no wrap back to the top.
    EXPECT_EQ(focusedRow(), QStringLiteral("Cheese"));

    // Ctrl+Up moves the focused row one place, through the drag's path: shown at once,
    // positions written, and the focus stays on the row.
    key(Qt::Key_Up, Qt::ControlModifier);
    // The shown order is checked at once, but the stored positions are written later, so they are
    // polled below.
    EXPECT_EQ(shownNames(), names("Apples,Cheese,Bread"));
    // Cheese goes from position 2 to 1 and Bread from 1 to 2, while Apples keeps 0.
    ASSERT_TRUE(eventually([&] {
        return local->item(QStringLiteral("c"))->position() == 1 &&
               local->item(QStringLiteral("b"))->position() == 2;
    }));
    EXPECT_EQ(focusedRow(), QStringLiteral("Cheese"));
    // Ctrl+Down moves Cheese back down, restoring the seeded order.
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(shownNames(), names("Apples,Bread,Cheese"));

    // Space ticks the focused row; the focus follows it into the ticked section.
    key(Qt::Key_Up);
    // From Cheese in row 2, Up lands on Bread in row 1.
    ASSERT_EQ(focusedRow(), QStringLiteral("Bread"));
    key(Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return checked(QStringLiteral("b")); }));
    // Ticked rows are shown after unticked ones, so Bread is expected to end up last.
    ASSERT_TRUE(eventually([&] { return shownNames().last() == QStringLiteral("Bread"); }));
    EXPECT_EQ(focusedRow(), QStringLiteral("Bread"));
    // A ticked row does not move.
    key(Qt::Key_Up, Qt::ControlModifier);
    // Bread is still last after Ctrl+Up, so a ticked row keeps its place.
    EXPECT_EQ(shownNames().last(), QStringLiteral("Bread"));
    key(Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return !checked(QStringLiteral("b")); }));

    // Enter edits the focused row (the focus followed Bread back); Enter in the dialog saves.
    ASSERT_TRUE(eventually([&] { return focusedRow() == QStringLiteral("Bread"); }));
    // Return on a row opens the edit dialog, which must be open before typing.
    key(Qt::Key_Return);
    ASSERT_TRUE(popupOpened(QStringLiteral("editItemDialogPopup")));
    // Ctrl+A selects the old name, so the typed text replaces it instead of adding to it.
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("Rye bread"));
    key(Qt::Key_Return);
    ASSERT_TRUE(popupClosed(QStringLiteral("editItemDialogPopup")));
    ASSERT_TRUE(eventually(
        [&] { return local->item(QStringLiteral("b"))->name() == QStringLiteral("Rye bread"); }));
    // The focus came back to the list.
    EXPECT_TRUE(eventually([&] { return list()->hasActiveFocus(); }));

    // Delete deletes the focused row, and the focus stays in the list.
    const QString doomed = focusedRow();
    key(Qt::Key_Delete);
    ASSERT_TRUE(eventually([&] { return !shownNames().contains(doomed); }));
    // A non-empty name means some row still holds the list's focus after the deletion.
    EXPECT_FALSE(focusedRow().isEmpty());

    // Ctrl+N opens the add dialog; Enter adds.
    key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(popupOpened(QStringLiteral("addItemDialogPopup")));
    type(QStringLiteral("Tea"));
    key(Qt::Key_Return);
    ASSERT_TRUE(popupClosed(QStringLiteral("addItemDialogPopup")));
    // The dialog only has to close; the new row is polled because adding completes after that.
    ASSERT_TRUE(eventually([&] { return shownNames().contains(QStringLiteral("Tea")); }));

    // The row menu (Menu key) offers what the gestures do: its second entry ticks.
    ASSERT_TRUE(eventually([&] { return list()->hasActiveFocus(); }));
    // Home focuses row 0; its id is taken from model index 0 so that the tick can be checked in
    // the store.
    key(Qt::Key_Home);
    const QString first = focusedRow();
    const QString firstId =
        screen->items()->data(screen->items()->index(0), ItemsListModel::ItemIdRole).toString();
    key(Qt::Key_Menu);
    ASSERT_TRUE(popupOpened(QStringLiteral("rowMenu")));
    // Down moves from the menu's first entry to its second, and Return activates it.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // The name is only printed when the check fails.
    ASSERT_TRUE(eventually([&] { return checked(firstId); })) << first.toStdString();

    // Ctrl+2 shows the second tab's list; Ctrl+9 (no ninth tab) changes nothing.
    key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return screen->currentListId() == QStringLiteral("hardware"); }));
    ASSERT_TRUE(eventually([&] { return shownNames() == names("Hammer"); }));
    key(Qt::Key_9, Qt::ControlModifier);
    // Only two tabs exist, so Ctrl+9 has no target and the current list is checked at once,
    // without polling.
    EXPECT_EQ(screen->currentListId(), QStringLiteral("hardware"));

    // F5 syncs again.
    key(Qt::Key_F5);
    // The local store records method names in calls, so this shows F5 led to a restartSync call.
    EXPECT_TRUE(eventually([&] { return local->calls.contains(QStringLiteral("restartSync")); }));
}

// The cases share one screen and run in order, so later cases depend on earlier ones: Enter adds
// the Jam that Escape kept, the blank-name case still sees two lists, and the delete case looks
// for the list renamed DIY.
TEST_F(KeyboardUse, EnterConfirmsAndEscapeCancelsInEveryDialogAndSheet) {
    ASSERT_NE(showMainScreen(), nullptr);
    // Calls a named method of a popup through Qt's meta-object system, with up to two QVariant
    // arguments; unused argument slots are passed as null QGenericArguments.
    const auto invoke = [&](const char* popupName, const char* method, QVariantList args = {}) {
        QObject* target = popup(QString::fromLatin1(popupName));
        ASSERT_NE(target, nullptr) << popupName;
        QGenericArgument a0 =
            args.size() > 0 ? Q_ARG(QVariant, args.at(0)) : QGenericArgument(nullptr);
        QGenericArgument a1 =
            args.size() > 1 ? Q_ARG(QVariant, args.at(1)) : QGenericArgument(nullptr);
        ASSERT_TRUE(QMetaObject::invokeMethod(target, method, a0, a1)) << method;
    };
    // The options of the focused first tab, by its Menu key; its rows are then walked by Down.
    const auto optionsRow = [&](int downs) {
        tab(0)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Menu);
        ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
        for (int i = 0; i < downs; ++i) {
            key(Qt::Key_Down);
        }
    };
    // Looks for a list by name in the local store, where created and renamed lists are expected to
    // show up.
    const auto listNamed = [&](const QString& name) {
        for (const ShoppingList& candidate : std::as_const(local->lists)) {
            if (candidate.name() == name) {
                return true;
            }
        }
        return false;
    };

    struct Case {
        const char* name;
        // Run first, to open the popup that the case checks.
        std::function<void()> open;
        const char* popup;
        // The one key sent once the popup is open.
        Qt::Key key;
        // What the key led to, once the popup has closed (or, for stays-open, right away).
        std::function<bool()> outcome;
        // When true, the key must leave the popup visible; the loop then closes it with Escape.
        bool staysOpen = false;
    };
    const QList<Case> cases{
        {"add item, Escape keeps the text",
         [&] {
             key(Qt::Key_N, Qt::ControlModifier);
             ASSERT_TRUE(popupOpened(QStringLiteral("addItemDialogPopup")));
             type(QStringLiteral("Jam"));
         },
         "addItemDialogPopup", Qt::Key_Escape,
         [&] {
             // Escape closes the dialog but keeps "Jam" in the screen's item text, and the next
             // case's Enter relies on that text to add Jam.
             return screen->itemNameText() == QStringLiteral("Jam") &&
                    !shownNames().contains(QStringLiteral("Jam"));
         }},
        {"add item, Enter adds", [&] { key(Qt::Key_N, Qt::ControlModifier); }, "addItemDialogPopup",
         Qt::Key_Enter,
         [&] { return eventually([&] { return shownNames().contains(QStringLiteral("Jam")); }); }},
        {"edit item, Escape saves nothing",
         [&] {
             // The list is refocused before Home, because the previous case's dialog had the
             // focus.
             list()->forceActiveFocus();
             key(Qt::Key_Home);
             key(Qt::Key_Return);
             ASSERT_TRUE(popupOpened(QStringLiteral("editItemDialogPopup")));
             // The typed text is added to the name already in the field, so "zzz" appearing
             // anywhere in the shown names would mean the edit was saved.
             type(QStringLiteral("zzz"));
         },
         "editItemDialogPopup", Qt::Key_Escape,
         [&] { return !shownNames().join(QString()).contains(QStringLiteral("zzz")); }},
        {"new list, a blank name keeps the dialog open on Enter",
         [&] { invoke("createListDialog", "open"); }, "createListDialog", Qt::Key_Return,
         [&] { return local->lists.size() == 2; }, true},
        {"new list, Enter creates",
         [&] {
             // The blank-name case before this one expected two lists; typing Tools here gives the
             // dialog a name, so Enter creates a third list.
             invoke("createListDialog", "open");
             ASSERT_TRUE(popupOpened(QStringLiteral("createListDialog")));
             type(QStringLiteral("Tools"));
         },
         "createListDialog", Qt::Key_Return,
         [&] { return eventually([&] { return listNamed(QStringLiteral("Tools")); }); }},
        {"join, a short code warns and stays open on Enter",
         [&] {
             invoke("joinListDialog", "open");
             ASSERT_TRUE(popupOpened(QStringLiteral("joinListDialog")));
             // Three characters are too few, so Enter must warn in the snack bar and leave the
             // dialog open.
             type(QStringLiteral("AB1"));
         },
         "joinListDialog", Qt::Key_Return,
         [&] {
             return screen->snackBar()->message() ==
                    QStringLiteral("Please enter a 6-character code");
         },
         true},
        {"rename, Enter saves",
         [&] {
             // openFor takes the list id and its current name; Ctrl+A then selects that name so
             // DIY replaces it.
             invoke("renameListDialog", "openFor",
                    {QStringLiteral("hardware"), QStringLiteral("Hardware")});
             ASSERT_TRUE(popupOpened(QStringLiteral("renameListDialog")));
             key(Qt::Key_A, Qt::ControlModifier);
             type(QStringLiteral("DIY"));
         },
         "renameListDialog", Qt::Key_Return,
         [&] { return eventually([&] { return listNamed(QStringLiteral("DIY")); }); }},
        {"options sheet, Escape closes", [&] { optionsRow(0); }, "listOptionsSheet", Qt::Key_Escape,
         [&] { return screen->lists().first().id() == QStringLiteral("groceries"); }},
        {"options sheet, Enter picks the focused row (Move Right)", [&] { optionsRow(0); },
         "listOptionsSheet", Qt::Key_Return,
         [&] { return screen->lists().at(1).id() == QStringLiteral("groceries"); }},
        {"share code, Enter closes",
         [&] {
             // Opens the share dialog for groceries directly, without going through the options
             // sheet.
             screen->requestShareCode(QStringLiteral("groceries"));
             ASSERT_TRUE(popupOpened(QStringLiteral("shareCodeDialog")));
         },
         "shareCodeDialog", Qt::Key_Return, [] { return true; }},
        {"delete list, Escape declines",
         [&] {
             // The Move Right case left DIY at index 0; five Downs reach the sheet row whose
             // Return opens the confirm dialog, and declining it must leave DIY in the store.
             screen->switchToListAt(0);
             optionsRow(5);
             key(Qt::Key_Return);
             ASSERT_TRUE(popupOpened(QStringLiteral("confirmDialog")));
         },
         "confirmDialog", Qt::Key_Escape, [&] { return listNamed(QStringLiteral("DIY")); }},
        {"add-list sheet, Enter picks its first option", [&] { invoke("addListSheet", "open"); },
         "addListSheet", Qt::Key_Return,
         [&] {
             // The add-list sheet's first option is expected to open the create dialog; Escape
             // then closes that dialog so no popup stays open.
             const bool dialog = popupOpened(QStringLiteral("createListDialog"));
             key(Qt::Key_Escape);
             return dialog && popupClosed(QStringLiteral("createListDialog"));
         }},
    };
    // Each case: open the popup, send its key, close stays-open popups with Escape, then require
    // the popup closed and the outcome true.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(popupOpened(QString::fromLatin1(c.popup)));
        key(c.key);
        if (c.staysOpen) {
            // Polled, because the warning or refusal may take a few events to show.
            EXPECT_TRUE(eventually(c.outcome));
            EXPECT_TRUE(popup(QString::fromLatin1(c.popup))->property("visible").toBool());
            key(Qt::Key_Escape);
        }
        EXPECT_TRUE(popupClosed(QString::fromLatin1(c.popup)));
        // Checked once the popup has closed; outcomes that wait on the store poll inside
        // themselves.
        EXPECT_TRUE(c.outcome());
        // Two frames are drawn before the next case opens its popup.
        harness.waitForFrames(2);
    }
}

TEST_F(KeyboardUse, TheFocusedRowWearsARingOnlyWhileTheKeyboardIsInUse) {
    ASSERT_NE(showMainScreen(), nullptr);
    // The row for Apples, seeded at position 0, which is the first row to take the focus.
    QQuickItem* firstRow = harness.row(QStringLiteral("Apples"));
    ASSERT_NE(firstRow, nullptr);
    QQuickItem* card = firstRow->findChild<QQuickItem*>(QStringLiteral("card"));
    QQuickItem* ring = firstRow->findChild<QQuickItem*>(QStringLiteral("focusRing"));
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(harness.rowsSettled());
    // The point is the card's horizontal centre, 1 pixel below its top edge, where the ring's
    // colour is sampled.
    const QPointF edge(card->width() / 2, 1);

    // Before any key: focus on the list, but no ring.
    ASSERT_TRUE(list()->hasActiveFocus());
    // The list already has active focus here, yet the ring is hidden until a key is pressed.
    EXPECT_FALSE(ring->isVisible());

    key(Qt::Key_Down);
    ASSERT_TRUE(eventually([&] { return ring->isVisible(); }));
    harness.waitForFrames(2);
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("keyboard_focus_ring"));
    const QColor drawn = pixelAt(image, ScreenHarness::windowPoint(card, edge));
    // The sampled pixel must lie within a distance of 40 of this colour while the ring shows.
    EXPECT_LE(colourDistance(drawn, QColor(0x00, 0x7A, 0xFF)), 40) << drawn.name().toStdString();

    // A click elsewhere hides it; the focus itself stays.
    QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(eventually([&] { return !ring->isVisible(); }));
    harness.waitForFrames(2);
    const QColor plain = pixelAt(harness.grab(), ScreenHarness::windowPoint(card, edge));
    // After the click the same pixel must be more than 80 away from the ring's colour.
    EXPECT_GT(colourDistance(plain, QColor(0x00, 0x7A, 0xFF)), 80) << plain.name().toStdString();
}

TEST_F(KeyboardUse, EveryStopOfTheTabChainHasAnAccessibleName) {
    ASSERT_NE(showMainScreen(), nullptr);
    QStringList names;
    QQuickItem* start = list();
    QQuickItem* stop = start;
    // The 40-step cap ends the walk even if the focus chain never comes back to the list.
    for (int steps = 0; steps < 40; ++steps) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        // A stop with no accessible interface gives an empty name, which fails the check below.
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        EXPECT_FALSE(name.trimmed().isEmpty())
            << stop->metaObject()->className() << " " << stop->objectName().toStdString();
        names << name;
        // Moves forward through the focus chain; the walk stops on null or on wrapping back to the
        // list.
        stop = stop->nextItemInFocusChain(true);
        if (!stop || stop == start) {
            break;
        }
    }
    // filter() matches substrings, so exactly one stop may carry the sync status prefix, whatever
    // status follows it.
    EXPECT_EQ(names.filter(QStringLiteral("Sync status: ")).size(), 1)
        << names.join(QStringLiteral(" | ")).toStdString();
    // QStringList::contains compares whole strings, so each of these must be a stop's exact name.
    for (const char* expected : {"Items", "Profile", "Sign out", "Groceries", "Hardware",
                                 "New list or join one", "Add item", "Hold to speak"}) {
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected)))
            << expected << " in " << names.join(QStringLiteral(" | ")).toStdString();
    }
}
