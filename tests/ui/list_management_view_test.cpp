// The main screen's header, list sheets and list dialogs as a person sees and uses them: the
// real screen state over in-memory stores, drawn under Xvfb, driven by clicks and keys.
// Grabs are kept under <build>/screens for people to look at.

#include "screens/profile_settings_sheet.h"
#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "support/async.h"
#include "support/in_memory_list_store.h"
#include "support/item_builder.h"
#include "support/screen_harness.h"

#include <QQmlProperty>
#include <QTest>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The signed-in id: the backend's caller, owner of two lists and a member of a third.
const QString me = QStringLiteral("user-1");

// Fixture that seeds the backend, not a local store, with three lists and their members, and finds
// items inside popups.
class ListManagementView : public MainScreenTest {
protected:
    ListManagementView()
        : MainScreenTest(me) {}

    void SetUp() override {
        MainScreenTest::SetUp();
        InMemoryListStore& backend = *stores->backend;
        // The backend acts for the same id that the screen is shown for.
        backend.caller = me;
        backend.profiles.insert(me,
                                profileOf(me, QStringLiteral("Ana"), QStringLiteral("#34C759")));
        backend.profiles.insert(
            QStringLiteral("user-2"),
            profileOf(QStringLiteral("user-2"), QStringLiteral("Ben"), QStringLiteral("#FF9F43")));
        backend.addList(QStringLiteral("groceries"), QStringLiteral("Groceries"), me, 0);
        backend.addList(QStringLiteral("hardware"), QStringLiteral("Hardware store"), me, 1);
        // Flat share is owned by user-2, so for the signed-in user it is a joined list, not an
        // owned one.
        backend.addList(QStringLiteral("flat"), QStringLiteral("Flat share"),
                        QStringLiteral("user-2"), 2);
        // Pairs of list id and user id: both users belong to flat, and user-2 also belongs to
        // groceries, so both of those lists have another member.
        backend.members.append({QStringLiteral("flat"), QStringLiteral("user-2")});
        backend.members.append({QStringLiteral("flat"), me});
        backend.members.append({QStringLiteral("groceries"), QStringLiteral("user-2")});
        // The code that the share dialog is expected to show for groceries.
        backend.inviteCodes.insert(QStringLiteral("groceries"), QStringLiteral("K7Q2XM"));
        backend.addItemRecord(QStringLiteral("m"), QStringLiteral("groceries"),
                              QStringLiteral("Milk"), 0);
    }

    // The main screen once its lists are loaded and their tabs drawn.
    ShoppingListScreen* showMainScreen() {
        // Waits until the model holds three lists and three tabs are drawn.
        return MainScreenTest::showMainScreen([&](ShoppingListScreen& shown) {
            return shown.listTabs()->count() == 3 &&
                   harness.items(QStringLiteral("listTab")).size() == 3;
        });
    }
    // The visible item called `objectName` among what the popup holds.
    [[nodiscard]] QQuickItem* inside(const QString& popupName, const QString& objectName) const {
        // Returns nullptr when the popup is not found.
        QObject* found = popup(popupName);
        if (!found) {
            return nullptr;
        }
        // Only a visible match counts, so a hidden action is treated as absent, which the
        // options-sheet checks rely on.
        for (QQuickItem* candidate : found->findChildren<QQuickItem*>(objectName)) {
            if (candidate->isVisible()) {
                return candidate;
            }
        }
        return nullptr;
    }
    void clickIn(const QString& popupName, const QString& objectName) {
        QQuickItem* target = inside(popupName, objectName);
        // The object name is printed when the item is not found.
        ASSERT_NE(target, nullptr) << objectName.toStdString();
        harness.click(target);
    }
};

TEST_F(ListManagementView, HeaderShowsTheChipTheAvatarAndOneTabPerList) {
    ASSERT_NE(showMainScreen(), nullptr);
    // Waits for Synced before the grab, so the kept image and the label show the final state.
    ASSERT_TRUE(eventually([&] { return screen->chipLabel() == QStringLiteral("Synced"); }));
    ASSERT_TRUE(harness.settle());
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("header"));

    EXPECT_EQ(harness.item(QStringLiteral("syncLabel"))->property("text").toString(),
              QStringLiteral("Synced"));
    EXPECT_EQ(harness.item(QStringLiteral("currentUserAvatar"))
                  ->findChild<QQuickItem*>(QStringLiteral("initialLabel"))
                  ->property("text")
                  .toString(),
              QStringLiteral("A"));
    // The current tab is the white one; the others lie on the glass.
    EXPECT_TRUE(tab(0)->property("isCurrent").toBool());
    EXPECT_FALSE(tab(1)->property("isCurrent").toBool());
    // The pixel at (6, 20) inside the current tab must be within a distance of 6 of white.
    const QColor selected = pixelAt(image, ScreenHarness::windowPoint(tab(0), {6, 20}));
    EXPECT_LE(colourDistance(selected, Qt::white), 6) << selected.name().toStdString();
    // The syncDot pixel is compared with the same value that SetUp gives as Ana's colour.
    const QColor chipText =
        pixelAt(image, ScreenHarness::windowPoint(harness.item(QStringLiteral("syncDot")), {7, 7}));
    EXPECT_LE(colourDistance(chipText, QColor(0x34, 0xC7, 0x59)), 40)
        << chipText.name().toStdString();

    // A tap on another tab shows that list.
    harness.click(tab(1));
    ASSERT_TRUE(eventually([&] { return screen->currentListId() == QStringLiteral("hardware"); }));
    EXPECT_TRUE(eventually([&] { return tab(1)->property("isCurrent").toBool(); }));

    // The chip retries on a tap and reads "Retrying" meanwhile.
    stores->backend->held.insert(QStringLiteral("userLists"));
    harness.click(harness.item(QStringLiteral("syncChip")));
    ASSERT_TRUE(eventually([&] {
        return harness.item(QStringLiteral("syncLabel"))->property("text").toString() ==
               QStringLiteral("Retrying");
    }));
    stores->backend->release();
    ASSERT_TRUE(eventually([&] { return !screen->isRetrying(); }));
    // Expected after the release: the retry reports a timeout and keeps the local data.
    EXPECT_EQ(screen->snackBar()->message(), QStringLiteral("Retry timed out. Using local data."));
}

TEST_F(ListManagementView, TheAvatarOpensTheProfileSheetOfTheSignedInUser) {
    ASSERT_NE(showMainScreen(), nullptr);
    // Waits for the profile to load, so the sheet opens for Ana and not for an empty profile.
    ASSERT_TRUE(eventually([&] { return screen->userProfile().isValid(); }));
    ASSERT_TRUE(harness.settle());
    harness.click(harness.item(QStringLiteral("avatarButton")));
    ASSERT_TRUE(popupOpened(QStringLiteral("profileSheetPopup")));
    // The sheet's state object is read from its sheetState property to check whose profile it
    // shows.
    auto* sheetState = popup(QStringLiteral("profileSheetPopup"))
                           ->property("sheetState")
                           .value<ProfileSettingsSheet*>();
    ASSERT_NE(sheetState, nullptr);
    EXPECT_EQ(sheetState->displayName(), QStringLiteral("Ana"));
}

TEST_F(ListManagementView, TheOptionsSheetOfOwnAndJoinedLists) {
    ASSERT_NE(showMainScreen(), nullptr);
    // Tab 0 is Groceries, which the signed-in user owns and user-2 has joined.
    harness.longPress(tab(0));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    // The member row shows up only once the members have loaded, so the sheet is complete before
    // the grab.
    ASSERT_TRUE(eventually([&] { return harness.item(QStringLiteral("memberRow")) != nullptr; }));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("list_options_owner"));
    // An owned list offers all six of these actions; being first, it has no Move Left, and being
    // owned, it has no Leave.
    for (const char* action : {"moveRightAction", "renameAction", "shareAction",
                               "clearTickedAction", "clearAllAction", "deleteAction"}) {
        EXPECT_NE(inside(QStringLiteral("listOptionsSheet"), QString::fromLatin1(action)), nullptr)
            << action;
    }
    EXPECT_EQ(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("moveLeftAction")),
              nullptr);
    EXPECT_EQ(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("leaveAction")), nullptr);

    // "Move Right" closes the sheet and swaps the first two tabs.
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("moveRightAction"));
    ASSERT_TRUE(popupClosed(QStringLiteral("listOptionsSheet")));
    ASSERT_TRUE(
        eventually([&] { return screen->lists().first().id() == QStringLiteral("hardware"); }));
    // The current list stays what it was.
    EXPECT_EQ(screen->currentListId(), QStringLiteral("groceries"));

    // Someone else's list: only the moves and "Leave List".
    ASSERT_TRUE(harness.settle());
    // Flat share is still at index 2 after the swap, and it belongs to user-2.
    harness.longPress(tab(2));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    ASSERT_TRUE(eventually([&] { return harness.item(QStringLiteral("memberRow")) != nullptr; }));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("list_options_member"));
    EXPECT_NE(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("leaveAction")), nullptr);
    EXPECT_NE(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("moveLeftAction")),
              nullptr);
    EXPECT_EQ(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("renameAction")), nullptr);
    EXPECT_EQ(inside(QStringLiteral("listOptionsSheet"), QStringLiteral("deleteAction")), nullptr);

    // Leaving asks first; the answer yes takes the tab away.
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("leaveAction"));
    ASSERT_TRUE(popupOpened(QStringLiteral("confirmDialog")));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("confirm_leave"));
    // The confirm message quotes the list's name.
    EXPECT_EQ(inside(QStringLiteral("confirmDialog"), QStringLiteral("confirmMessage"))
                  ->property("text")
                  .toString(),
              QStringLiteral("You will no longer have access to \"Flat share\"."));
    clickIn(QStringLiteral("confirmDialog"), QStringLiteral("confirmButton"));
    // Leaving removes the list from the screen, taking it from three lists to two.
    ASSERT_TRUE(eventually([&] { return screen->lists().size() == 2; }));
}

TEST_F(ListManagementView, CreatingJoiningRenamingAndSharingThroughTheirDialogs) {
    ASSERT_NE(showMainScreen(), nullptr);

    // "+" → "Create New List" → "New List".
    harness.click(harness.item(QStringLiteral("addListButton")));
    ASSERT_TRUE(popupOpened(QStringLiteral("addListSheet")));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("add_list_sheet"));
    clickIn(QStringLiteral("addListSheet"), QStringLiteral("createListOption"));
    ASSERT_TRUE(popupOpened(QStringLiteral("createListDialog")));
    // The spaces around the name are expected to be trimmed, giving "Party".
    harness.type(QStringLiteral("  Party  "));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("create_list_dialog"));
    clickIn(QStringLiteral("createListDialog"), QStringLiteral("confirmButton"));
    ASSERT_TRUE(popupClosed(QStringLiteral("createListDialog")));
    ASSERT_TRUE(eventually([&] {
        return screen->currentList() && screen->currentList()->name() == QStringLiteral("Party");
    }));
    // A created list is added at the end, after the three seeded lists.
    EXPECT_EQ(screen->lists().last().name(), QStringLiteral("Party"));

    // "Join List" with too short a code warns and stays open; a good one joins.
    stores->backend->addList(QStringLiteral("club"), QStringLiteral("Club"),
                             QStringLiteral("user-2"), 0);
    stores->backend->inviteCodes.insert(QStringLiteral("club"), QStringLiteral("CLUB42"));
    // The new tab moved "+" along: clicked where it is drawn now.
    ASSERT_TRUE(harness.settle());
    harness.click(harness.item(QStringLiteral("addListButton")));
    ASSERT_TRUE(popupOpened(QStringLiteral("addListSheet")));
    clickIn(QStringLiteral("addListSheet"), QStringLiteral("joinListOption"));
    ASSERT_TRUE(popupOpened(QStringLiteral("joinListDialog")));
    // Five characters: too short, so the dialog warns and stays open.
    harness.type(QStringLiteral("club4"));
    clickIn(QStringLiteral("joinListDialog"), QStringLiteral("confirmButton"));
    ASSERT_TRUE(eventually([&] {
        return screen->snackBar()->message() == QStringLiteral("Please enter a 6-character code");
    }));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("join_list_dialog_warning"));
    EXPECT_TRUE(popup(QStringLiteral("joinListDialog"))->property("opened").toBool());
    // Adding a sixth character gives "club42", which in lower case is expected to join the Club
    // list coded CLUB42.
    harness.type(QStringLiteral("2"));
    clickIn(QStringLiteral("joinListDialog"), QStringLiteral("confirmButton"));
    // The joined list becomes the current one.
    ASSERT_TRUE(eventually([&] { return screen->currentListId() == QStringLiteral("club"); }));
    EXPECT_EQ(screen->snackBar()->message(), QStringLiteral("Joined \"Club\"!"));

    // "Rename List" starts with the name.
    harness.longPress(tab(0));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("renameAction"));
    ASSERT_TRUE(popupOpened(QStringLiteral("renameListDialog")));
    QQuickItem* field = inside(QStringLiteral("renameListDialog"), QStringLiteral("listNameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Groceries"));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("rename_list_dialog"));
    // Select all, so "Food" replaces "Groceries".
    harness.key(Qt::Key_A, Qt::ControlModifier);
    harness.type(QStringLiteral("Food"));
    clickIn(QStringLiteral("renameListDialog"), QStringLiteral("confirmButton"));
    ASSERT_TRUE(
        eventually([&] { return screen->lists().first().name() == QStringLiteral("Food"); }));

    // "Share List" shows the code; "Copy" keeps the dialog open.
    ASSERT_TRUE(harness.settle());
    // Groceries, now renamed Food, keeps its id, so its seeded code K7Q2XM is expected here.
    harness.longPress(tab(0));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("shareAction"));
    ASSERT_TRUE(popupOpened(QStringLiteral("shareCodeDialog")));
    EXPECT_EQ(inside(QStringLiteral("shareCodeDialog"), QStringLiteral("shareCode"))
                  ->property("text")
                  .toString(),
              QStringLiteral("K7Q2XM"));
    // Copy shows a snack bar message but must not close the dialog; Done below closes it.
    clickIn(QStringLiteral("shareCodeDialog"), QStringLiteral("copyButton"));
    ASSERT_TRUE(eventually(
        [&] { return screen->snackBar()->message() == QStringLiteral("Code copied!"); }));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("share_code_dialog"));
    EXPECT_TRUE(popup(QStringLiteral("shareCodeDialog"))->property("opened").toBool());
    clickIn(QStringLiteral("shareCodeDialog"), QStringLiteral("doneButton"));
    ASSERT_TRUE(popupClosed(QStringLiteral("shareCodeDialog")));
}

TEST_F(ListManagementView, DeletingAListAsksFirstAndCancelDoesNothing) {
    ASSERT_NE(showMainScreen(), nullptr);
    // Tab 1 is Hardware store, an owned list that is not the current one.
    harness.longPress(tab(1));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("deleteAction"));
    ASSERT_TRUE(popupOpened(QStringLiteral("confirmDialog")));
    ASSERT_TRUE(harness.settle());
    harness.keep(harness.grab(), QStringLiteral("confirm_delete"));
    EXPECT_EQ(inside(QStringLiteral("confirmDialog"), QStringLiteral("confirmMessage"))
                  ->property("text")
                  .toString(),
              QStringLiteral("This will permanently delete \"Hardware store\" and all its items."));
    clickIn(QStringLiteral("confirmDialog"), QStringLiteral("cancelButton"));
    ASSERT_TRUE(popupClosed(QStringLiteral("confirmDialog")));
    // Pending events are processed first, so a deletion that ran in spite of Cancel would show in
    // the count.
    ASSERT_TRUE(drainEvents());
    EXPECT_EQ(screen->lists().size(), 3);

    harness.longPress(tab(1));
    ASSERT_TRUE(popupOpened(QStringLiteral("listOptionsSheet")));
    clickIn(QStringLiteral("listOptionsSheet"), QStringLiteral("deleteAction"));
    ASSERT_TRUE(popupOpened(QStringLiteral("confirmDialog")));
    // This time the confirm button is clicked, so the list is deleted.
    clickIn(QStringLiteral("confirmDialog"), QStringLiteral("confirmButton"));
    ASSERT_TRUE(eventually([&] { return screen->lists().size() == 2; }));
    // The deleted list was not the current one, so Groceries stays current.
    EXPECT_EQ(screen->currentListId(), QStringLiteral("groceries"));
}

} // namespace
