// The "Changes not saved" notice and panel over a local database holding changes the server
// refused: what a person sees, and what "Try again" and "Discard" do to the database.

#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "screens/changes_not_saved.h"
#include "services/local_migrations.h"
#include "services/rejected_changes.h"
#include "support/async.h"
#include "support/screen_harness.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Inline QML that pins the notice to the bottom-left corner with 16-pixel margins; the changes
// property is filled from C++ through loadSource's initial properties, and the notice reads it
// through parent.changes.
const QByteArray screen = R"(
import QtQuick
import Brelo

Rectangle {
    property ChangesNotSaved changes
    color: "#ECEFF8"
    ChangesNotSavedNotice {
        objectName: "notice"
        notSaved: parent.changes
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }
}
)";

// Fixed ids, so the rejected rename can point at the seeded item and the rejected item-add can
// point at the seeded list.
const QString kList = QStringLiteral("0b5f1d2e-3c4b-4a59-8e7f-6a5b4c3d2e1f");
const QString kItem = QStringLiteral("8f8b7e0a-1c2d-4e3f-9a0b-1c2d3e4f5a6b");

class ChangesNotSavedViewTest : public ::testing::Test {
protected:
    // Builds a fresh database in a temporary folder, applies the migrations, seeds a list and an
    // item, empties the upload queue, stores three rejected changes, and only then binds the model
    // and loads the screen. The model has to see all three rows before the screen is checked.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        powersync::DatabaseOptions options;
        options.path = _dir.filePath(QStringLiteral("local.db"));
        options.schema = localSchema();
        database = std::make_shared<powersync::Database>(std::move(options));
        run(database->waitForReady());
        run(LocalMigrations::apply(*database));
        // Rows as a download leaves them: nothing queued.
        (void)run(database->execute(
            QStringLiteral("INSERT INTO lists (id, name, owner_id) VALUES (?, ?, ?)"),
            {kList, QStringLiteral("Groceries"), QStringLiteral("u")}));
        (void)run(database->execute(
            QStringLiteral("INSERT INTO items (id, list_id, name, position) VALUES (?, ?, ?, 0)"),
            {kItem, kList, QStringLiteral("Oat milk")}));
        // Completes every queued transaction, so the seeded rows count as already uploaded and
        // later pendingUploadCount checks start from zero.
        while (std::optional<powersync::CrudTransaction> queued =
                   run(database->getNextCrudTransaction())) {
            run(queued->complete());
        }
        // Three rejections: a rename of the seeded item refused as read-only, an added item
        // refused on a foreign key, and an added list refused for an unknown column. The panel
        // test expects their titles in this same order.
        run(RejectedChanges::store(
            *database,
            {RejectedChange{1, QStringLiteral("patch"), QStringLiteral("items"), kItem,
                            QStringLiteral(R"json({"name":"Oat milk (2 l)"})json"),
                            RejectedChanges::kRowReadOnlyCode, QStringLiteral("No row changed"),
                            QString(), QString(), 200, QStringLiteral("2025-03-14T09:26:53.589")},
             RejectedChange{
                 2, QStringLiteral("put"), QStringLiteral("items"),
                 QStringLiteral("2a0d1b2c-3d4e-4f50-8a1b-2c3d4e5f6a7b"),
                 QStringLiteral(R"({"name":"Bread","list_id":"%1","position":1})").arg(kList),
                 QStringLiteral("23503"), QStringLiteral("violates foreign key"), QString(),
                 QString(), 409, QStringLiteral("2025-03-14T09:27:10.000")},
             RejectedChange{3, QStringLiteral("put"), QStringLiteral("lists"),
                            QStringLiteral("3a0d1b2c-3d4e-4f50-8a1b-2c3d4e5f6a7b"),
                            QStringLiteral(R"({"name":"Party","legacy_note":"x"})"),
                            QStringLiteral("PGRST204"), QStringLiteral("unknown column"), QString(),
                            QString(), 400, QStringLiteral("2025-03-14T09:30:00.000")}}));
        // The model loads from the database asynchronously, hence the wait for all three rows.
        changes._useDatabase(database);
        ASSERT_TRUE(eventually([&] { return changes.count() == 3; }));
        ASSERT_NE(harness.loadSource(screen,
                                     {{QStringLiteral("changes"), QVariant::fromValue(&changes)}}),
                  nullptr);
        // Lets frames render before any test reads items or grabs images.
        ASSERT_TRUE(harness.waitForFrames());
    }
    // Unloads the screen before closing the database the model reads from.
    void TearDown() override {
        harness.unload();
        run(database->close());
    }

    // A button of the listed change whose title is `title`, once the list shows it.
    QQuickItem* rowButton(const QString& title, const QString& name) {
        // On each poll, found is reset and the visible rows are scanned again, so a row that has
        // gone since the last poll is not returned. If several rows share the title, the last one
        // wins. After a match, two frames are awaited so the button is laid out before it is
        // clicked.
        QQuickItem* found = nullptr;
        EXPECT_TRUE(eventually([&] {
            found = nullptr;
            for (QQuickItem* row : harness.items(QStringLiteral("changeRow"))) {
                QQuickItem* label = row->findChild<QQuickItem*>(QStringLiteral("changeTitle"));
                if (row->isVisible() && label && label->property("text").toString() == title) {
                    found = row->findChild<QQuickItem*>(name);
                }
            }
            return found != nullptr;
        })) << title.toStdString();
        EXPECT_TRUE(harness.waitForFrames(2));
        return found;
    }

    // Destroyed in reverse order: the harness goes first, before the model its QML points at, and
    // the temporary folder goes last.
    QTemporaryDir _dir;
    std::shared_ptr<powersync::Database> database;
    ChangesNotSaved changes;
    ScreenHarness harness{QSize(900, 700)};
};

TEST_F(ChangesNotSavedViewTest, TheNoticeOpensThePanelWhereEachChangeCanBeSentAgainOrDiscarded) {
    QQuickItem* button = harness.item(QStringLiteral("changesNotSavedButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(harness.item(QStringLiteral("notice"))->isVisible());
    // The count in the text comes from the three stored rows.
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("3 changes not saved"));
    EXPECT_TRUE(changes.hasUnseen());
    harness.keep(harness.grab(), QStringLiteral("changes_not_saved_notice"));

    harness.click(button);
    ASSERT_TRUE(eventually([&] { return harness.items(QStringLiteral("changeRow")).size() == 3; }));
    // Opening the panel marks the changes as seen.
    ASSERT_TRUE(eventually([&] { return !changes.hasUnseen(); }));
    ASSERT_TRUE(harness.waitForFrames(4));
    QStringList titles;
    QStringList reasons;
    for (QQuickItem* label : harness.items(QStringLiteral("changeTitle"))) {
        titles.append(label->property("text").toString());
    }
    for (QQuickItem* label : harness.items(QStringLiteral("changeReason"))) {
        reasons.append(label->property("text").toString());
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Changed: Oat milk (2 l)"),
                           QStringLiteral("Added: Bread"), QStringLiteral("Added: Party")}));
    // Only the first two reasons are checked: those of the read-only rename and of the foreign-key
    // add.
    EXPECT_EQ(reasons.at(0), QStringLiteral("You are not allowed to make this change."));
    EXPECT_EQ(reasons.at(1), QStringLiteral("What it belongs to no longer exists."));
    harness.keep(harness.grab(), QStringLiteral("changes_not_saved_panel"));

    // The list refers to a column this version no longer has: it cannot be sent again.
    harness.click(rowButton(QStringLiteral("Added: Party"), QStringLiteral("tryAgainButton")));
    // Resending the list change fails: the change stays listed and the error shows in the panel.
    ASSERT_TRUE(eventually([&] { return !changes.errorText().isEmpty(); }));
    EXPECT_EQ(changes.count(), 3);
    EXPECT_TRUE(harness.item(QStringLiteral("changesNotSavedError"))->isVisible());

    harness.click(rowButton(QStringLiteral("Added: Party"), QStringLiteral("discardButton")));
    // Discarding removes the rejection, clears the earlier error and queues nothing for upload.
    ASSERT_TRUE(eventually([&] { return changes.count() == 2; }));
    EXPECT_TRUE(changes.errorText().isEmpty());
    EXPECT_EQ(run(database->pendingUploadCount()), 0);

    // "Try again" on the rename: the item shows it again and it waits for upload.
    harness.click(
        rowButton(QStringLiteral("Changed: Oat milk (2 l)"), QStringLiteral("tryAgainButton")));
    // Try again re-applies the rename locally, so it leaves the list and becomes one queued
    // upload.
    ASSERT_TRUE(eventually([&] { return changes.count() == 1; }));
    EXPECT_EQ(run(database->pendingUploadCount()), 1);
    EXPECT_EQ(run(database->get(QStringLiteral("SELECT name FROM items WHERE id = ?"), {kItem}))
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("Oat milk (2 l)"));

    // The last one goes: the panel closes and the notice hides.
    QSignalSpy finished(&changes, &ChangesNotSaved::actionFinished);
    harness.click(rowButton(QStringLiteral("Added: Bread"), QStringLiteral("discardButton")));
    ASSERT_TRUE(eventually([&] { return changes.count() == 0; }));
    // The spy was made just before this click, so it holds exactly this discard: change id 2 with
    // a true flag.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toLongLong(), 2);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    // Either outcome is accepted: the notice may be removed or only hidden.
    ASSERT_TRUE(eventually([&] {
        return !harness.item(QStringLiteral("notice")) ||
               !harness.item(QStringLiteral("notice"))->isVisible();
    }));
    // Likewise, the rows may be gone or only hidden.
    EXPECT_TRUE(harness.items(QStringLiteral("changeRow")).isEmpty() ||
                !harness.items(QStringLiteral("changeRow")).at(0)->isVisible());
}

} // namespace
