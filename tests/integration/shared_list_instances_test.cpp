// End to end: two instances of the application (host program, real application library, own
// settings and local database each), signed in as two users of one shared list, against the
// local backend. A tick in one window appears in the other, and so does the untick.
#include "support/app_instance.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testing_support::AppInstance;
using testing_support::BackendAdmin;
using testing_support::eventually;
using testing_support::HttpResult;
using Row = testing_support::ShownRow;

namespace {

// The first sync and a change travelling through the backend: generous waits.
constexpr int syncWaitMs = 90'000;

// A REST request as the signed-in user `session`; anything but a success fails the test.
HttpResult rest(const QByteArray& method, const QString& path, const QJsonObject& session,
                const QJsonValue& body = {}) {
    const QByteArray payload =
        body.isArray()    ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
        : body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                          : QByteArray();
    HttpResult result = testing_support::restAs(session, method, path, payload);
    if (result.status < 200 || result.status >= 300) {
        ADD_FAILURE() << method.constData() << ' ' << path.toStdString() << ": " << result.status
                      << ' ' << result.body.toStdString();
    }
    return result;
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isChecked(const QList<Row>& rows, const QString& name, bool checked) {
    return std::any_of(rows.cbegin(), rows.cend(), [&](const Row& row) {
        return row.name == name && row.checked == checked && row.tick == (checked ? 1.0 : 0.0);
    });
}

QStringList namesOf(const QList<Row>& rows) {
    QStringList names;
    for (const Row& row : rows) {
        names.append(row.name);
    }
    return names;
}

TEST(SharedListInstances, ATickInOneWindowAppearsInTheOther) {
    BackendAdmin::reset();
    const QJsonObject owner = BackendAdmin::createUser(u"Ana"_s);
    const QJsonObject member = BackendAdmin::createUser(u"Ben"_s);
    const QString ownerId = owner[u"user"].toObject()[u"id"].toString();

    // Ana's "Groceries" with two items; Ben joins it by its invite code.
    const QString listId = newId();
    const QJsonArray lists =
        QJsonDocument::fromJson(rest("POST", u"lists"_s, owner,
                                     QJsonObject{{u"id"_s, listId},
                                                 {u"name"_s, u"Groceries"_s},
                                                 {u"owner_id"_s, ownerId},
                                                 {u"position"_s, 0},
                                                 {u"created_at"_s, u"2026-01-01T08:00:00.000"_s},
                                                 {u"updated_at"_s, u"2026-01-01T08:00:00.000"_s}})
                                    .body)
            .array();
    ASSERT_EQ(lists.size(), 1);
    const QString inviteCode = lists[0][u"invite_code"].toString();
    ASSERT_FALSE(inviteCode.isEmpty());
    qint64 position = 0;
    for (const QString& name : {u"Milk"_s, u"Bread"_s}) {
        rest("POST", u"items"_s, owner,
             QJsonObject{{u"id"_s, newId()},
                         {u"list_id"_s, listId},
                         {u"name"_s, name},
                         {u"added_by"_s, ownerId},
                         {u"position"_s, position++},
                         {u"is_checked"_s, false},
                         {u"created_at"_s, u"2026-01-01T09:00:00.000"_s},
                         {u"updated_at"_s, u"2026-01-01T09:00:00.000"_s}});
    }
    rest("POST", u"rpc/join_list_by_invite_code"_s, member, QJsonObject{{u"code"_s, inviteCode}});

    AppInstance ana(owner);
    AppInstance ben(member);
    ana.start();
    ben.start();
    ASSERT_TRUE(ana.waitShown()) << ana.log().toStdString();
    ASSERT_TRUE(ben.waitShown()) << ben.log().toStdString();

    const QStringList both{u"Milk"_s, u"Bread"_s};
    const auto showsBothUnticked = [&](const QList<Row>& rows) {
        return namesOf(rows) == both && isChecked(rows, u"Milk"_s, false) &&
               isChecked(rows, u"Bread"_s, false);
    };
    ASSERT_TRUE(ana.waitForRows(showsBothUnticked, syncWaitMs)) << ana.log().toStdString();
    ASSERT_TRUE(ben.waitForRows(showsBothUnticked, syncWaitMs)) << ben.log().toStdString();
    // Start-up is over once the first sync has been waited for: the screen binds to the synced
    // database then and builds its rows again, and a click in between lands on a row going away.
    for (AppInstance* instance : {&ana, &ben}) {
        ASSERT_TRUE(eventually([&] { return instance->log().contains(u"First sync result: "_s); },
                               syncWaitMs))
            << instance->log().toStdString();
        ASSERT_TRUE(instance->waitForRows(showsBothUnticked, syncWaitMs));
    }

    // Ana ticks the milk: it drops to the ticked section in both windows. (A click that lands
    // while the rows are rebuilt asks for nothing and is given again.)
    ASSERT_TRUE(eventually([&] { return ana.tap(u"Milk"_s); }, 30'000)) << ana.log().toStdString();
    const auto milkTicked = [&](const QList<Row>& rows) {
        return namesOf(rows) == QStringList{u"Bread"_s, u"Milk"_s} &&
               isChecked(rows, u"Milk"_s, true) && isChecked(rows, u"Bread"_s, false);
    };
    EXPECT_TRUE(ana.waitForRows(milkTicked, syncWaitMs)) << ana.log().toStdString();
    EXPECT_TRUE(ben.waitForRows(milkTicked, syncWaitMs)) << ben.log().toStdString();
    ana.grab(u"two_instances_ana"_s);
    ben.grab(u"two_instances_ben"_s);

    // Ben unticks it again: both windows show it among the items still to buy.
    ASSERT_TRUE(eventually([&] { return ben.tap(u"Milk"_s); }, 30'000)) << ben.log().toStdString();
    const auto bothUnticked = [&](const QList<Row>& rows) {
        return rows.size() == 2 && isChecked(rows, u"Milk"_s, false) &&
               isChecked(rows, u"Bread"_s, false);
    };
    EXPECT_TRUE(ben.waitForRows(bothUnticked, syncWaitMs)) << ben.log().toStdString();
    EXPECT_TRUE(ana.waitForRows(bothUnticked, syncWaitMs)) << ana.log().toStdString();
}

// Everything a person does with the mouse: Ana creates "Party" and reads its code from the share
// dialog, Ben joins with that code, and each adds an item the other one sees.
TEST(SharedListInstances, AListCreatedAndSharedInOneWindowIsJoinedInTheOther) {
    BackendAdmin::reset();
    AppInstance ana(BackendAdmin::createUser(u"Ana"_s));
    AppInstance ben(BackendAdmin::createUser(u"Ben"_s));
    ana.start();
    ben.start();
    ASSERT_TRUE(ana.waitShown()) << ana.log().toStdString();
    ASSERT_TRUE(ben.waitShown()) << ben.log().toStdString();
    // A new user gets "Groceries" once the first sync has completed.
    for (AppInstance* instance : {&ana, &ben}) {
        ASSERT_TRUE(
            eventually([&] { return instance->tabs() == QStringList{u"Groceries"_s}; }, syncWaitMs))
            << instance->log().toStdString();
    }

    // Ana: "+", "Create New List", "Party", "Create".
    ASSERT_TRUE(ana.click(u"addListButton"_s));
    ASSERT_TRUE(eventually([&] { return ana.click(u"createListOption"_s); }, 10'000));
    ASSERT_TRUE(eventually([&] { return ana.click(u"listNameField"_s); }, 10'000));
    ana.type(u"Party"_s);
    ASSERT_TRUE(ana.click(u"confirmButton"_s));
    QString current;
    ASSERT_TRUE(eventually(
        [&] {
            return ana.tabs(&current) == QStringList{u"Groceries"_s, u"Party"_s} &&
                   current == u"Party"_s;
        },
        syncWaitMs))
        << ana.log().toStdString();

    // Ana: a long press on "Party", "Share List": the code.
    // (A press that a reload of the tabs interrupts is pressed again.)
    ASSERT_TRUE(
        eventually([&] { return ana.pressTab(u"Party"_s) && ana.click(u"shareAction"_s); }, 30'000))
        << ana.log().toStdString();
    QString code;
    ASSERT_TRUE(eventually(
        [&] {
            code = ana.text(u"shareCode"_s);
            return code.size() == 6;
        },
        syncWaitMs))
        << ana.log().toStdString();
    ana.grab(u"e2e_share_code"_s);
    ASSERT_TRUE(ana.click(u"doneButton"_s));

    // Ben: "+", "Join List with Code", the code in lower case, "Join".
    ASSERT_TRUE(ben.click(u"addListButton"_s));
    ASSERT_TRUE(eventually([&] { return ben.click(u"joinListOption"_s); }, 10'000));
    ASSERT_TRUE(eventually([&] { return ben.click(u"codeField"_s); }, 10'000));
    ben.type(code.toLower());
    ASSERT_TRUE(ben.click(u"confirmButton"_s));
    ASSERT_TRUE(eventually(
        [&] {
            return ben.tabs(&current) == QStringList{u"Groceries"_s, u"Party"_s} &&
                   current == u"Party"_s;
        },
        syncWaitMs))
        << ben.log().toStdString();

    // Each adds an item; both windows show both.
    const auto add = [](AppInstance& instance, const QString& name) {
        ASSERT_TRUE(instance.click(u"addButton"_s));
        ASSERT_TRUE(eventually([&] { return instance.click(u"nameField"_s); }, 10'000));
        instance.type(name, true);
    };
    add(ana, u"Cake"_s);
    add(ben, u"Balloons"_s);
    const auto showsBoth = [](const QList<Row>& rows) {
        QStringList names = namesOf(rows);
        names.sort();
        return names == QStringList{u"Balloons"_s, u"Cake"_s};
    };
    EXPECT_TRUE(ana.waitForRows(showsBoth, syncWaitMs)) << ana.log().toStdString();
    EXPECT_TRUE(ben.waitForRows(showsBoth, syncWaitMs)) << ben.log().toStdString();
    ana.grab(u"e2e_joined_ana"_s);
    ben.grab(u"e2e_joined_ben"_s);
}

// The sync chip as a person sees it: "Synced" when all is in step, "Offline" while the sync
// service cannot be reached, and "Sync failed" once the server has refused a change for good.
TEST(SharedListInstances, TheChipFollowsTheConnectionAndRefusedChanges) {
    BackendAdmin::reset();
    AppInstance ana(BackendAdmin::createUser(u"Ana"_s));
    ana.start();
    ASSERT_TRUE(ana.waitShown()) << ana.log().toStdString();
    ASSERT_TRUE(eventually([&] { return ana.tabs() == QStringList{u"Groceries"_s}; }, syncWaitMs))
        << ana.log().toStdString();
    ASSERT_TRUE(eventually([&] { return ana.text(u"syncLabel"_s) == u"Synced"_s; }, syncWaitMs))
        << ana.log().toStdString();

    // The sync service drops its next streams: a click on the chip retries, and the chip says
    // "Offline" until the service answers again.
    BackendAdmin::armFault(u"sync/stream"_s, QJsonObject{{u"drop"_s, true}}, 1000);
    ASSERT_TRUE(ana.click(u"syncChip"_s));
    EXPECT_TRUE(eventually([&] { return ana.text(u"syncLabel"_s) == u"Offline"_s; }, syncWaitMs))
        << ana.log().toStdString();
    ana.grab(u"e2e_chip_offline"_s);
    BackendAdmin::reset();
    EXPECT_TRUE(eventually([&] { return ana.text(u"syncLabel"_s) == u"Synced"_s; }, syncWaitMs))
        << ana.log().toStdString();

    // The server refuses the next item for good: the change is set aside and the chip fails.
    BackendAdmin::armFault(u"rest/items"_s, QJsonObject{{u"status"_s, 400}}, 1);
    ASSERT_TRUE(ana.click(u"addButton"_s));
    ASSERT_TRUE(eventually([&] { return ana.click(u"nameField"_s); }, 10'000));
    ana.type(u"Confetti"_s, true);
    EXPECT_TRUE(
        eventually([&] { return ana.text(u"syncLabel"_s) == u"Sync failed"_s; }, syncWaitMs))
        << ana.log().toStdString();
    EXPECT_TRUE(
        eventually([&] { return ana.text(u"changesNotSavedButton"_s) == u"1 change not saved"_s; },
                   syncWaitMs));
    ana.grab(u"e2e_chip_rejected"_s);
}

} // namespace
