// The backend items of the polling source: profiles attached by id, unparsable rows skipped
// with a log line, and the display order it sorts into.
#include "stores/web_items_source.h"
#include "support/log_capture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Returns an empty array when the text is not valid JSON or is not an array.
QJsonArray parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Collects the ids in list order, so one comparison checks both which rows survived and their
// order.
QStringList idsOf(const QList<ShoppingItem>& items) {
    QStringList ids;
    for (const ShoppingItem& it : items) {
        ids.append(it.id());
    }
    return ids;
}

TEST(WebItemsSource, AttachesProfilesAndSkipsBadRows) {
    // i3 has no name and is expected to be dropped; i4's null added_by must not drop it; i2's
    // author u9 has no profile row.
    const QJsonArray rows = parse(R"([
        {"id": "i1", "list_id": "l", "name": "Milk", "added_by": "u1", "checked_by": "u2",
         "is_checked": true, "position": 3},
        {"id": "i2", "list_id": "l", "name": "Bread", "added_by": "u9", "is_checked": false},
        {"id": "i3", "list_id": "l", "is_checked": false},
        {"id": "i4", "list_id": "l", "name": "Eggs", "added_by": null, "is_checked": false}
    ])");
    // The third profile has no id, so no item can match it.
    const QJsonArray profiles = parse(R"([
        {"id": "u1", "display_name": "Anna", "color": "#FF0000"},
        {"id": "u2", "display_name": "Ben", "avatar_url": "https://pics/b.png"},
        {"display_name": "No id"}
    ])");
    testing_support::LogCapture log;
    const QList<ShoppingItem> items = WebItemsSource::parseRows(rows, profiles);
    // Taken right after parseRows, so only lines logged by the parse are counted.
    const QStringList logged = log.lines();

    // i3 is gone, and the rest keep the order they came in.
    ASSERT_EQ(idsOf(items), (QStringList{"i1", "i2", "i4"}));
    ASSERT_TRUE(items[0].addedByProfile().has_value());
    EXPECT_EQ(items[0].addedByProfile()->displayName(), "Anna");
    ASSERT_TRUE(items[0].checkedByProfile().has_value());
    // checked_by u2 resolves to the second profile, which has an avatar but no color.
    EXPECT_EQ(items[0].checkedByProfile()->avatarUrl(), "https://pics/b.png");
    EXPECT_TRUE(items[0].isChecked());
    // An author without a profile row is still listed, without a profile.
    EXPECT_FALSE(items[1].addedByProfile().has_value());
    EXPECT_EQ(items[1].addedBy(), "u9");
    // Exactly one line, for i3; neither the profile without an id nor i4's null author is logged.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith("[WebItemsStream] Skipping invalid row: "))
        << logged[0].toStdString();
}

TEST(WebItemsSource, SortsUntickedByPositionThenTickedNewestFirst) {
    // As the backend returns them: ticked first, each by position descending.
    const QJsonArray rows = parse(R"([
        {"id": "t-old", "list_id": "l", "name": "a", "is_checked": true, "position": 9,
         "updated_at": "2024-05-01T10:00:00.000"},
        {"id": "t-new", "list_id": "l", "name": "b", "is_checked": true, "position": 1,
         "updated_at": "2024-05-03T10:00:00.000"},
        {"id": "u-5", "list_id": "l", "name": "c", "is_checked": false, "position": 5},
        {"id": "u-0", "list_id": "l", "name": "d", "is_checked": false, "position": 0},
        {"id": "u-neg", "list_id": "l", "name": "e", "is_checked": false, "position": -2}
    ])");
    // No profiles are passed, so no item gets one; only the order is under test.
    QList<ShoppingItem> items = WebItemsSource::parseRows(rows, {});
    WebItemsSource::sortForDisplay(items);
    // Unticked items come first in ascending position (-2, 0, 5). The ticked ones follow, with
    // t-new, whose updated_at is two days later, ahead of t-old.
    EXPECT_EQ(idsOf(items), (QStringList{"u-neg", "u-0", "u-5", "t-new", "t-old"}));
}

} // namespace
