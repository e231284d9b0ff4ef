// ShoppingListService against the local backend: every operation on both paths (the signed-in
// user's local database, and the backend directly when none is open for them), sharing and
// profiles. Other users act through supabase clients of their own.

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "services/service_error.h"
#include "services/shopping_list_service.h"
#include "support/app_client.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/log_capture.h"
#include "utils/iso_date_time.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::run;

using testing_support::appClient;
using testing_support::eventually;
using testing_support::quietOptions;

namespace {

// The two ways every parameterised test runs: Local switches the signed-in user to their local
// database, while Direct leaves none open, so the service has to go to the backend.
enum class Path { Local, Direct };

// Name generator for the parameterised suite: gives readable suffixes such as
// ServicePathTest.X/LocalDatabase instead of the numeric index gtest would append.
std::string pathName(const testing::TestParamInfo<Path>& info) {
    return info.param == Path::Local ? "LocalDatabase" : "DirectBackend";
}

// Each call gives a new in-memory store, so every Peer client keeps its session apart from the app
// client's and from the other peers', and nothing is written to disk.
std::shared_ptr<supabase::PreferenceStore> memoryStore() {
    return std::make_shared<supabase::MemoryPreferenceStore>();
}

// A backend user made for one test. name is the display name given at creation, which later tests
// compare against profile display names.
struct TestUser {
    QString id;
    QString email;
    QString name;
};

// The id and email are read from the user object of the session that the admin call returns. The
// name is kept as given rather than read back.
TestUser newUser(const QString& name) {
    const QJsonObject session = BackendAdmin::createUser(name);
    const QJsonObject user = session[u"user"].toObject();
    return {user[u"id"].toString(), user[u"email"].toString(), name};
}

// Asks the admin endpoint for a new session for the same email and name, and returns only its
// refresh token, so each sign-in starts from a session of its own.
QString freshRefreshToken(const TestUser& user) {
    const QJsonObject session =
        BackendAdmin::admin(u"users"_s, {{u"email"_s, user.email}, {u"name"_s, user.name}}).json();
    return session[u"refresh_token"].toString();
}

// Replaces the app client's session with one for this user. The result is discarded: run rethrows
// failures (serviceMessage relies on this), so a failed sign-in still fails the test.
void signIn(const TestUser& user) {
    (void)run(appClient().setSessionFromRefreshToken(freshRefreshToken(user)));
}

// Sign-out errors are swallowed so that a test which only needs the signed-out state can go on.
void signOut() {
    try {
        run(appClient().signOut());
    } catch (const std::exception&) {
        // The local sign-out has happened; only the revocation on the service failed.
    }
}

// Returns the ServiceError message, so tests can compare the text the user would see. Any other
// exception type propagates and fails the test. When nothing is thrown, the sentinel text makes
// the mismatch readable in the EXPECT_EQ output.
QString serviceMessage(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ServiceError& error) {
        return error.message();
    }
    return u"<no ServiceError>"_s;
}

// A null column gives nullopt, so tests can compare a cleared timestamp directly. Otherwise the
// text is parsed, which works the same for local rows and backend JSON rows.
std::optional<QDateTime> timeOf(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    return brelo::parseIsoDateTime(value.toString());
}

// Brings backend JSON rows into the QVariantMap shape that the local database's getAll returns, so
// the row helpers and assertions are shared by both paths. A non-array answer becomes an empty
// array and so gives no rows.
QList<QVariantMap> toMaps(const QJsonValue& answer) {
    QList<QVariantMap> rows;
    for (const QJsonValue& row : answer.toArray()) {
        rows.append(row.toObject().toVariantMap());
    }
    return rows;
}

// Another user, acting on the backend with a client of their own.
class Peer {
public:
    // The peer gets a backend user and a client of its own on the same URL and anon key. The
    // session is set in the constructor, so every later call on client acts as this peer.
    explicit Peer(const QString& name)
        : user(newUser(name))
        , client(QUrl(EnvConfig::supabaseUrl()), EnvConfig::supabaseAnonKey(), memoryStore(),
                 quietOptions()) {
        (void)run(client.setSessionFromRefreshToken(freshRefreshToken(user)));
    }

    // Creates a list of the peer's own; returns its row (with the invite code the backend gave
    // it).
    QJsonObject createList(const QString& name, qint64 position,
                           const QString& createdAt = u"2020-01-01T08:00:00.000"_s) {
        // Both timestamps get the same value. The position is passed in, because getUserLists
        // ordering tests depend on the position and on created_at.
        const QJsonObject row{{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {u"name"_s, name},
                              {u"owner_id"_s, user.id},
                              {u"position"_s, position},
                              {u"created_at"_s, createdAt},
                              {u"updated_at"_s, createdAt}};
        // select().single() makes the insert return the stored row, so columns the backend fills
        // in, such as invite_code, reach the test.
        return run(client.from(u"lists"_s).insert(row).select().single().execute()).toObject();
    }

    // Joins a list the only way there is: the backend's join function adds the membership.
    void join(const QString& code) {
        // The join function answers with an array of result rows. Exactly one row with joined set
        // is required.
        const QJsonArray found =
            run(client.rpc(u"join_list_by_invite_code"_s, {{u"code"_s, code}}).execute()).toArray();
        // A fatal assertion here returns only from join, not from the calling test; the test keeps
        // running and reports the failure.
        ASSERT_EQ(found.size(), 1);
        ASSERT_TRUE(found.first()[u"joined"].toBool());
    }

    QString addItem(const QString& listId, const QString& name) {
        // Position 100 and unticked are fixed, so peer items never compete with the negative
        // positions the service hands out in these tests.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject row{{u"id"_s, id},        {u"list_id"_s, listId},
                              {u"name"_s, name},    {u"added_by"_s, user.id},
                              {u"position"_s, 100}, {u"is_checked"_s, false}};
        (void)run(client.from(u"items"_s).insert(row).execute());
        return id;
    }

    void tick(const QString& itemId) {
        // Sets the tick, the ticker and both timestamps in one update, the same fields the service
        // is expected to write when it ticks.
        const QJsonObject values{{u"is_checked"_s, true},
                                 {u"checked_by"_s, user.id},
                                 {u"checked_at"_s, u"2024-05-01T10:00:00.000"_s},
                                 {u"updated_at"_s, u"2024-05-01T10:00:00.000"_s}};
        (void)run(client.from(u"items"_s).update(values).eq(u"id"_s, itemId).execute());
    }

    // Read through the peer's own client, so it returns only the membership rows this peer may see
    // on the backend.
    QList<QVariantMap> memberships(const QString& listId) {
        return toMaps(
            run(client.from(u"list_members"_s).select(u"*"_s).eq(u"list_id"_s, listId).execute()));
    }

    TestUser user;
    supabase::Client client;
};

using testing_support::LogCapture;

class ServiceFixture {
protected:
    // A new repository object is made on each call, and the tests use separate temporaries for
    // disconnect and switchToUser; they rely on every temporary reaching the same database.
    static std::shared_ptr<powersync::Database> db() { return PowerSyncRepository().db(); }

    // Test mode sends QStandardPaths lookups to test locations, so local database files stay out
    // of the user's real folders. The first appClient() call creates the shared client before any
    // test uses it.
    static void startSuite() {
        QStandardPaths::setTestModeEnabled(true);
        (void)appClient();
    }

    // Signs in a new user; with `openDatabase` their local database is opened and syncing.
    void begin(bool openDatabase) {
        // Starts from a clean backend, then disconnects the local database before the new user's
        // session replaces the old one.
        BackendAdmin::reset();
        // As on sign-out: a database left open by an earlier test stops syncing before another
        // user signs in.
        run(PowerSyncRepository().disconnect());
        // Without this, the previous test user's cached profile could be returned to the new user.
        ShoppingListService::clearCachedProfile();
        me = newUser(u"Owner Person"_s);
        signIn(me);
        // Only the Local path and the local-only tests open the database. The Direct path depends
        // on it staying closed, which SetUp asserts.
        if (openDatabase) {
            run(PowerSyncRepository().switchToUser(me.id));
        }
    }

    // Waits until every local change has reached the backend.
    static bool uploadsDone() {
        // Polls the pending upload count until it reaches zero. A false result means the wait ran
        // out, and callers assert on it.
        return eventually([] { return run(db()->pendingUploadCount()) == 0; });
    }

    // hasSynced becomes true only after the first full download. Default-list creation on the
    // local path waits for it.
    static bool firstSyncDone() {
        return eventually([] { return db()->currentStatus().hasSynced; });
    }

    TestUser me;
};

// ---- both paths --------------------------------------------------------------------------

class ServicePathTest : public ServiceFixture, public testing::TestWithParam<Path> {
protected:
    // Runs once per instantiation, before any test of the suite.
    static void SetUpTestSuite() { startSuite(); }

    // Opens the local database only for the Local parameter, so each instantiation really takes
    // the path it names.
    void SetUp() override {
        begin(local());
        // Each path must really be the one under test.
        ASSERT_EQ(PowerSyncRepository().isPowerSyncInitialized(), local());
    }
    // Removes this test's users and rows, and any armed faults, from the backend.
    void TearDown() override { BackendAdmin::reset(); }

    // The gtest parameter decides, per test, which storage the helpers below read from.
    bool local() const { return GetParam() == Path::Local; }

    // Rows as stored by the path under test: the local database, or the backend.
    std::optional<QVariantMap> itemRow(const QString& itemId) {
        // Locally the row is read from the device's table. Directly it is read through the app
        // client as the signed-in user, so rows that user cannot see also come back as nullopt.
        if (local()) {
            return run(db()->getOptional(u"SELECT * FROM items WHERE id = ?"_s, {itemId}));
        }
        const auto rows =
            toMaps(run(appClient().from(u"items"_s).select(u"*"_s).eq(u"id"_s, itemId).execute()));
        return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
    }

    // Both branches sort by name, so the same assertions hold for either path.
    QList<QVariantMap> itemRows(const QString& listId) {
        if (local()) {
            return run(
                db()->getAll(u"SELECT * FROM items WHERE list_id = ? ORDER BY name"_s, {listId}));
        }
        return toMaps(run(appClient()
                              .from(u"items"_s)
                              .select(u"*"_s)
                              .eq(u"list_id"_s, listId)
                              .order(u"name"_s)
                              .execute()));
    }

    std::optional<QVariantMap> listRow(const QString& listId) {
        if (local()) {
            return run(db()->getOptional(u"SELECT * FROM lists WHERE id = ?"_s, {listId}));
        }
        const auto rows =
            toMaps(run(appClient().from(u"lists"_s).select(u"*"_s).eq(u"id"_s, listId).execute()));
        return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
    }

    // Only lists owned by the signed-in user. Joined lists are left out, which the default-list
    // tests depend on.
    QList<QVariantMap> ownedListRows() {
        if (local()) {
            return run(db()->getAll(u"SELECT * FROM lists WHERE owner_id = ?"_s, {me.id}));
        }
        return toMaps(
            run(appClient().from(u"lists"_s).select(u"*"_s).eq(u"owner_id"_s, me.id).execute()));
    }

    // Membership rows of one list, as stored on the path under test. Locally they appear only
    // after the backend's rows have been downloaded.
    QList<QVariantMap> membershipRows(const QString& listId) {
        if (local()) {
            return run(db()->getAll(u"SELECT * FROM list_members WHERE list_id = ?"_s, {listId}));
        }
        return toMaps(run(
            appClient().from(u"list_members"_s).select(u"*"_s).eq(u"list_id"_s, listId).execute()));
    }

    // The list a peer shares with me, once it is visible on this path.
    bool seesList(const QString& listId) {
        // The backend sees a share at once. The local database first has to download it, so that
        // branch polls.
        if (!local()) {
            return true;
        }
        return eventually([&] { return listRow(listId).has_value(); });
    }

    // My new list, once other users can reach it on the backend.
    ShoppingList newList(const QString& name) {
        // Locally the list is first written to the device. Waiting for the upload makes it
        // joinable and readable for peers before the test goes on.
        const ShoppingList list = run(ShoppingListService::createList(name));
        if (local()) {
            EXPECT_TRUE(uploadsDone());
        }
        return list;
    }
};

INSTANTIATE_TEST_SUITE_P(BothPaths, ServicePathTest, testing::Values(Path::Local, Path::Direct),
                         pathName);

// ---- items ----

TEST_P(ServicePathTest, NewItemsGoAboveTheUntickedOnesAndTickedOnesDoNotCount) {
    // Each item's position is checked both in the returned item and in the stored row.
    const QString listId = newList(u"Positions"_s).id();
    struct Step {
        const char* name;
        bool tickAfterwards;
        qint64 expectedPosition;
    };
    // The smallest unticked position moves down by one per item; ticking the smallest one
    // makes the next item reuse its position; with nothing unticked left, 0 again.
    const QList<Step> steps{
        {"first", false, 0},  {"second", false, -1}, {"third", true, -2},
        {"fourth", true, -2}, {"fifth", false, -2},
    };
    // Trace: first gets 0 (nothing unticked). second gets -1. third gets -2 and is ticked, leaving
    // 0 and -1 unticked. fourth again gets -2 and is ticked. fifth likewise gets -2.
    QStringList ids;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ShoppingItem item =
            run(ShoppingListService::addItem(listId, QString::fromUtf8(step.name)));
        EXPECT_EQ(item.position(), step.expectedPosition);
        const auto row = itemRow(item.id());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value(u"position"_s).toLongLong(), step.expectedPosition);
        if (step.tickAfterwards) {
            run(ShoppingListService::toggleItem(item.id(), true));
        }
        ids.append(item.id());
    }
    // After every item is ticked there is no unticked position left, so the next add starts from 0
    // again.
    for (const QString& id : std::as_const(ids)) {
        run(ShoppingListService::toggleItem(id, true));
    }
    EXPECT_EQ(run(ShoppingListService::addItem(listId, u"after all ticked"_s)).position(), 0);
}

// One case with quantity and unit and one without, to check that absent values are stored as null
// and not as 0 or an empty string.
TEST_P(ServicePathTest, AddedItemIsUntickedAndCarriesTheAddingUserAndOneTimestamp) {
    const QString listId = newList(u"Fields"_s).id();
    struct Case {
        const char* name;
        std::optional<qint64> quantity;
        std::optional<QString> unit;
    };
    const QList<Case> cases{{"Milk", 2, u"l"_s}, {"Bread", std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShoppingItem item = run(
            ShoppingListService::addItem(listId, QString::fromUtf8(c.name), c.quantity, c.unit));
        EXPECT_EQ(item.listId(), listId);
        EXPECT_EQ(item.quantity(), c.quantity);
        EXPECT_EQ(item.unit(), c.unit);
        EXPECT_FALSE(item.isChecked());
        EXPECT_EQ(item.addedBy(), me.id);
        // One timestamp serves both fields, so a new item reads as never edited.
        EXPECT_EQ(item.createdAt(), item.updatedAt());

        const auto row = itemRow(item.id());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value(u"name"_s).toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(row->value(u"quantity"_s).isNull(), !c.quantity);
        if (c.quantity) {
            EXPECT_EQ(row->value(u"quantity"_s).toLongLong(), *c.quantity);
        }
        EXPECT_EQ(row->value(u"unit"_s).isNull(), !c.unit);
        // A null unit converts to an empty QString, which is why the absent case compares against
        // value_or(QString()).
        EXPECT_EQ(row->value(u"unit"_s).toString(), c.unit.value_or(QString()));
        EXPECT_FALSE(row->value(u"is_checked"_s).toBool());
        EXPECT_EQ(row->value(u"added_by"_s).toString(), me.id);
        EXPECT_TRUE(row->value(u"checked_by"_s).isNull());
        EXPECT_TRUE(row->value(u"checked_at"_s).isNull());
        EXPECT_EQ(timeOf(*row, u"created_at"_s), item.createdAt());
        EXPECT_EQ(timeOf(*row, u"updated_at"_s), item.createdAt());
    }
}

TEST_P(ServicePathTest, TickingRecordsWhoAndWhenAndUntickingClearsBoth) {
    const QString listId = newList(u"Ticks"_s).id();
    const ShoppingItem item = run(ShoppingListService::addItem(listId, u"Apples"_s));

    // The capture is made right before the toggle, so it holds only the toggle's log lines.
    LogCapture log;
    run(ShoppingListService::toggleItem(item.id(), true));
    // The log line names the path taken, so both paths can be matched with one format string.
    const QString usesPowerSync = local() ? u"true"_s : u"false"_s;
    EXPECT_TRUE(
        log.lines().contains(u"TOGGLE: itemId=%1 isChecked=true userId=%2 usesPowerSync=%3"_s.arg(
            item.id(), me.id, usesPowerSync)))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().contains(local() ? u"TOGGLE: PowerSync local write complete"_s
                                             : u"TOGGLE: Direct Supabase update complete"_s));

    const auto ticked = itemRow(item.id());
    ASSERT_TRUE(ticked);
    EXPECT_TRUE(ticked->value(u"is_checked"_s).toBool());
    EXPECT_EQ(ticked->value(u"checked_by"_s).toString(), me.id);
    const auto checkedAt = timeOf(*ticked, u"checked_at"_s);
    ASSERT_TRUE(checkedAt);
    EXPECT_EQ(checkedAt, timeOf(*ticked, u"updated_at"_s));
    // The tick time must not be earlier than the item's last update: timestamps only move forward.
    EXPECT_GE(*checkedAt, item.updatedAt());

    run(ShoppingListService::toggleItem(item.id(), false));
    const auto unticked = itemRow(item.id());
    ASSERT_TRUE(unticked);
    EXPECT_FALSE(unticked->value(u"is_checked"_s).toBool());
    EXPECT_TRUE(unticked->value(u"checked_by"_s).isNull());
    EXPECT_TRUE(unticked->value(u"checked_at"_s).isNull());
    // Unticking still bumps updated_at. The checked fields are cleared together, not left from the
    // tick.
    EXPECT_GE(timeOf(*unticked, u"updated_at"_s), checkedAt);
}

TEST_P(ServicePathTest, EditingAnItemWritesAbsentQuantityAndUnitAsNull) {
    const QString listId = newList(u"Edits"_s).id();
    const ShoppingItem item = run(ShoppingListService::addItem(listId, u"Rice"_s, 1, u"kg"_s));
    struct Case {
        const char* name;
        std::optional<qint64> quantity;
        std::optional<QString> unit;
    };
    // Three cases: set new values, leave both absent (null), and give 0 and an empty unit, which
    // must be stored as values and not as null.
    const QList<Case> cases{
        {"Basmati", 3, u"bags"_s}, {"Rice", std::nullopt, std::nullopt}, {"Rice", 0, u""_s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(ShoppingListService::updateItem(item.id(), QString::fromUtf8(c.name), c.quantity,
                                            c.unit));
        const auto row = itemRow(item.id());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value(u"name"_s).toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(row->value(u"quantity"_s).isNull(), !c.quantity);
        // A null quantity converts to 0, so the absent case compares with value_or(0), while the
        // isNull check above tells 0 apart from null.
        EXPECT_EQ(row->value(u"quantity"_s).toLongLong(), c.quantity.value_or(0));
        EXPECT_EQ(row->value(u"unit"_s).isNull(), !c.unit);
        EXPECT_EQ(row->value(u"unit"_s).toString(), c.unit.value_or(QString()));
        EXPECT_GE(timeOf(*row, u"updated_at"_s), item.updatedAt());
    }
}

// The other item in the same list must survive, so a wrong filter in the delete would show up.
TEST_P(ServicePathTest, DeletingAnItemRemovesOnlyThatItem) {
    const QString listId = newList(u"Deletes"_s).id();
    const ShoppingItem kept = run(ShoppingListService::addItem(listId, u"Kept"_s));
    const ShoppingItem gone = run(ShoppingListService::addItem(listId, u"Gone"_s));
    run(ShoppingListService::deleteItem(gone.id()));
    EXPECT_FALSE(itemRow(gone.id()));
    EXPECT_TRUE(itemRow(kept.id()));
}

// Trace of the first case: three items, two ticked, checkedOnly. The count must be 2 and one
// unticked item must be left. An empty list gives 0 and must not fail.
TEST_P(ServicePathTest, ClearingCountsTheItemsAndDeletesThem) {
    struct Case {
        const char* name;
        int ticked;
        int unticked;
        bool checkedOnly;
        int expectedCount;
        int expectedLeft;
    };
    const QList<Case> cases{
        {"ticked ones of a mixed list", 2, 1, true, 2, 1},
        {"ticked ones when none is ticked", 0, 2, true, 0, 2},
        {"all of a mixed list", 2, 1, false, 3, 0},
        {"all of an empty list", 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString listId = newList(QString::fromUtf8(c.name)).id();
        // The first `ticked` items get ticked; the rest stay unticked.
        for (int i = 0; i < c.ticked + c.unticked; ++i) {
            const ShoppingItem item =
                run(ShoppingListService::addItem(listId, u"item %1"_s.arg(i)));
            if (i < c.ticked) {
                run(ShoppingListService::toggleItem(item.id(), true));
            }
        }
        // Both delete calls return how many rows they removed, compared with expectedCount.
        const int count = c.checkedOnly ? run(ShoppingListService::deleteCheckedItems(listId))
                                        : run(ShoppingListService::deleteAllItems(listId));
        EXPECT_EQ(count, c.expectedCount);
        const auto left = itemRows(listId);
        EXPECT_EQ(left.size(), c.expectedLeft);
        // Whatever is left must be unticked: a checked-only clear must never leave a ticked row
        // behind.
        for (const QVariantMap& row : left) {
            EXPECT_FALSE(row.value(u"is_checked"_s).toBool());
        }
    }
}

TEST_P(ServicePathTest, ReorderingWritesEveryPositionWithOneTimestamp) {
    const QString listId = newList(u"Reorder"_s).id();
    const QString a = run(ShoppingListService::addItem(listId, u"a"_s)).id();
    const QString b = run(ShoppingListService::addItem(listId, u"b"_s)).id();
    const QString c = run(ShoppingListService::addItem(listId, u"c"_s)).id();

    // The three items start at 0, -1 and -2 from addItem. The map gives each a new position in one
    // call.
    run(ShoppingListService::updateItemPositions({{c, 0}, {a, 1}, {b, 2}}));
    const QList<std::pair<QString, qint64>> expected{{c, 0}, {a, 1}, {b, 2}};
    std::optional<QDateTime> stamp;
    for (const auto& [id, position] : expected) {
        const auto row = itemRow(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value(u"position"_s).toLongLong(), position);
        // The first row's updated_at becomes the reference, and every other row must carry exactly
        // that time, so the batch writes one time for all.
        if (!stamp) {
            stamp = timeOf(*row, u"updated_at"_s);
        }
        EXPECT_EQ(timeOf(*row, u"updated_at"_s), stamp);
    }

    // An empty map writes nothing at all.
    run(ShoppingListService::updateItemPositions({}));
    // The unchanged timestamps prove that the empty map wrote nothing at all.
    for (const auto& [id, position] : expected) {
        EXPECT_EQ(timeOf(*itemRow(id), u"updated_at"_s), stamp);
    }
}

TEST_P(ServicePathTest, ReorderFailureIsAllOrNothingLocallyAndStopsThereDirectly) {
    const QString listId = newList(u"Reorder failure"_s).id();
    const QString a = run(ShoppingListService::addItem(listId, u"a"_s)).id(); // 0
    const QString b = run(ShoppingListService::addItem(listId, u"b"_s)).id(); // -1
    const QString c = run(ShoppingListService::addItem(listId, u"c"_s)).id(); // -2

    // The local path keeps an ordinary value for b and makes the database refuse it. The direct
    // path uses a value too large for the backend column.
    qint64 bPosition = 11;
    if (local()) {
        // The database refuses any change to b.
        run(db()->execute(u"CREATE TEMP TRIGGER refuse_b INSTEAD OF UPDATE ON items "
                          "WHEN OLD.id = '%1' BEGIN SELECT RAISE(ABORT, 'refused'); END"_s.arg(b)));
    } else {
        // The backend refuses a position beyond its integer column.
        bPosition = 10'000'000'000;
    }
    EXPECT_ANY_THROW(
        run(ShoppingListService::updateItemPositions({{a, 10}, {b, bPosition}, {c, 12}})));
    // Dropped at once, because the database connection is used again by later tests and must
    // accept updates to items.
    if (local()) {
        run(db()->execute(u"DROP TRIGGER temp.refuse_b"_s));
    }

    // Locally nothing changed; directly the entry before the failure stays changed and the
    // one after it was never sent.
    EXPECT_EQ(itemRow(a)->value(u"position"_s).toLongLong(), local() ? 0 : 10);
    // b and c keep their positions from addItem (-1 and -2) on both paths. Only a differs between
    // the paths.
    EXPECT_EQ(itemRow(b)->value(u"position"_s).toLongLong(), -1);
    EXPECT_EQ(itemRow(c)->value(u"position"_s).toLongLong(), -2);
}

// ---- lists ----

TEST_P(ServicePathTest, UserListsComeInOrderWithJoinedListsOnce) {
    Peer peer(u"Sharing Peer"_s);
    // Position 1 and the oldest: it sorts between my two lists.
    const QJsonObject shared = peer.createList(u"Shared"_s, 1, u"2020-01-01T08:00:00.000"_s);
    // Both new lists get positions counted from my own lists: 0 and 1.
    const ShoppingList first = newList(u"First"_s);
    const ShoppingList second = newList(u"Second"_s);
    EXPECT_EQ(first.position(), 0);
    EXPECT_EQ(second.position(), 1);
    (void)run(ShoppingListService::joinByInviteCode(shared[u"invite_code"].toString()));

    // A membership of my own list (held locally from earlier data; the backend no longer lets
    // anyone make one): the list still comes once.
    if (local()) {
        run(db()->execute(u"INSERT INTO list_members (id, list_id, user_id, created_at) "
                          "VALUES (uuid(), ?, ?, '2024-01-01T00:00:00.000')"_s,
                          {first.id(), me.id}));
    }

    // Locally the shared list appears only after the download, so the ordering is checked only
    // once it is there.
    ASSERT_TRUE(seesList(shared[u"id"].toString()));
    const QList<ShoppingList> lists = run(ShoppingListService::getUserLists());
    QStringList names;
    for (const ShoppingList& list : lists) {
        names.append(list.name());
    }
    // Trace: First is at position 0. Shared and Second both have position 1, and Shared's older
    // created_at puts it first. The extra local membership of First must not repeat it.
    EXPECT_EQ(names, (QStringList{u"First"_s, u"Shared"_s, u"Second"_s}));
    EXPECT_EQ(lists[1].ownerId(), peer.user.id);
    EXPECT_EQ(lists[1].inviteCode(), shared[u"invite_code"].toString());
}

TEST_P(ServicePathTest, DefaultListIsFoundOrCreatedExactlyOnce) {
    if (local()) {
        // The default list is not created before the first sync (see
        // BeforeTheFirstSyncNoDefaultListIsCreated), so the Local case waits for it.
        ASSERT_TRUE(firstSyncDone());
    }
    const auto created = run(ShoppingListService::getOrCreateDefaultList());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name(), u"Groceries"_s);
    EXPECT_EQ(created->ownerId(), me.id);

    // The second call must find the list made by the first: same id, and exactly one owned row.
    const auto found = run(ShoppingListService::getOrCreateDefaultList());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), created->id());
    const auto owned = ownedListRows();
    ASSERT_EQ(owned.size(), 1);
    EXPECT_EQ(owned.first().value(u"name"_s).toString(), u"Groceries"_s);
    EXPECT_EQ(owned.first().value(u"position"_s).toLongLong(), 0);
}

TEST_P(ServicePathTest, DefaultListOfAUserWhoOnlyJoinedOne) {
    Peer peer(u"Sharing Peer"_s);
    const QJsonObject shared = peer.createList(u"Their list"_s, 0);
    (void)run(ShoppingListService::joinByInviteCode(shared[u"invite_code"].toString()));
    ASSERT_TRUE(seesList(shared[u"id"].toString()));
    if (local()) {
        ASSERT_TRUE(firstSyncDone());
    }

    // Directly the joined list is shown; locally, once synced, the user gets a list of their own.
    const auto list = run(ShoppingListService::getOrCreateDefaultList());
    ASSERT_TRUE(list);
    // Locally only owned lists count when looking for a default, so a Groceries list is created.
    // Directly any visible list counts, so the joined one comes back and nothing is created.
    if (local()) {
        EXPECT_EQ(list->name(), u"Groceries"_s);
        EXPECT_EQ(list->ownerId(), me.id);
        EXPECT_EQ(ownedListRows().size(), 1);
    } else {
        EXPECT_EQ(list->id(), shared[u"id"].toString());
        EXPECT_TRUE(ownedListRows().isEmpty());
    }
}

TEST_P(ServicePathTest, NewListGoesAfterTheExistingOnes) {
    EXPECT_EQ(newList(u"One"_s).position(), 0);
    const ShoppingList two = newList(u"Two"_s);
    EXPECT_EQ(two.position(), 1);
    // Moving Two to 3 leaves a gap, which shows whether the next position comes from the highest
    // position or from a count of lists.
    run(ShoppingListService::updateListPosition(two.id(), 3));
    Peer peer(u"Sharing Peer"_s);
    const QJsonObject shared = peer.createList(u"Joined"_s, 7);
    (void)run(ShoppingListService::joinByInviteCode(shared[u"invite_code"].toString()));
    ASSERT_TRUE(seesList(shared[u"id"].toString()));

    // Locally after the highest owned position (joined lists do not count); directly after
    // as many lists as the user sees.
    const ShoppingList three = run(ShoppingListService::createList(u"Three"_s));
    // Trace: locally the highest owned position is 3 (Two), giving 4. Directly the user sees three
    // lists (One, Two, Joined), giving 3. Joined's position 7 counts on neither path.
    EXPECT_EQ(three.position(), local() ? 4 : 3);
    EXPECT_EQ(three.ownerId(), me.id);
    const auto row = listRow(three.id());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(u"position"_s).toLongLong(), *three.position());
    EXPECT_EQ(row->value(u"name"_s).toString(), u"Three"_s);
    EXPECT_EQ(timeOf(*row, u"created_at"_s), three.createdAt());
    EXPECT_EQ(timeOf(*row, u"updated_at"_s), three.createdAt());
}

// Two lists, so that the rename and the move can be shown to touch only the list asked for.
TEST_P(ServicePathTest, RenamingAndMovingChangeTheListAndItsUpdateTime) {
    const ShoppingList list = newList(u"Before"_s);
    const ShoppingList other = newList(u"Other"_s);

    run(ShoppingListService::renameList(list.id(), u"After"_s));
    auto row = listRow(list.id());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(u"name"_s).toString(), u"After"_s);
    const auto renamedAt = timeOf(*row, u"updated_at"_s);
    // Checked as not earlier, since creation and rename can fall within the same timestamp
    // resolution.
    EXPECT_GE(renamedAt, list.createdAt());

    run(ShoppingListService::updateListPosition(list.id(), 5));
    row = listRow(list.id());
    EXPECT_EQ(row->value(u"position"_s).toLongLong(), 5);
    EXPECT_GE(timeOf(*row, u"updated_at"_s), renamedAt);

    // The other list keeps its name and position 1 from newList.
    EXPECT_EQ(listRow(other.id())->value(u"name"_s).toString(), u"Other"_s);
    EXPECT_EQ(listRow(other.id())->value(u"position"_s).toLongLong(), 1);
}

TEST_P(ServicePathTest, DeletingAListAsOwnerTakesItsItemsAndMembershipsAlong) {
    const ShoppingList doomed = newList(u"Doomed"_s);
    const ShoppingList kept = newList(u"Kept"_s);
    (void)run(ShoppingListService::addItem(doomed.id(), u"gone 1"_s));
    (void)run(ShoppingListService::addItem(doomed.id(), u"gone 2"_s));
    const QString keptItem = run(ShoppingListService::addItem(kept.id(), u"stays"_s)).id();
    if (local()) {
        // The list and items must be on the backend before a peer can get the invite code and
        // join.
        ASSERT_TRUE(uploadsDone());
    }
    Peer member(u"Member Peer"_s);
    member.join(run(ShoppingListService::getInviteCode(doomed.id())));
    if (local()) {
        // Waits until the member's row has been downloaded, so the local delete really has a
        // membership to remove along with the list.
        ASSERT_TRUE(eventually([&] { return membershipRows(doomed.id()).size() == 1; }));
    }

    run(ShoppingListService::deleteList(doomed.id()));

    // Checks on the path under test first: the list, its items and its memberships are gone, while
    // the other list and its item remain.
    EXPECT_FALSE(listRow(doomed.id()));
    EXPECT_TRUE(itemRows(doomed.id()).isEmpty());
    EXPECT_TRUE(membershipRows(doomed.id()).isEmpty());
    EXPECT_TRUE(listRow(kept.id()));
    EXPECT_TRUE(itemRow(keptItem));
    if (local()) {
        // Locally the delete has to be uploaded before the backend can be checked.
        ASSERT_TRUE(uploadsDone());
    }
    // On the backend the member's membership went with the list.
    EXPECT_TRUE(member.memberships(doomed.id()).isEmpty());
    // Read through the app client as the owner: the list row itself is gone from the backend as
    // well.
    EXPECT_TRUE(run(appClient().from(u"lists"_s).select(u"id"_s).eq(u"id"_s, doomed.id()).execute())
                    .toArray()
                    .isEmpty());
}

TEST_P(ServicePathTest, LeavingAListRemovesOnlyMyMembershipOnTheBackend) {
    Peer owner(u"Owning Peer"_s);
    const QJsonObject shared = owner.createList(u"Theirs"_s, 0);
    const QString listId = shared[u"id"].toString();
    (void)run(ShoppingListService::joinByInviteCode(shared[u"invite_code"].toString()));
    Peer other(u"Other Member"_s);
    other.join(shared[u"invite_code"].toString());
    ASSERT_TRUE(seesList(listId));

    run(ShoppingListService::leaveList(listId));

    // The owner still sees exactly one membership: the other member's.
    const auto memberships = owner.memberships(listId);
    ASSERT_EQ(memberships.size(), 1);
    EXPECT_EQ(memberships.first().value(u"user_id"_s).toString(), other.user.id);
    // The list leaves the local database with the next download.
    EXPECT_TRUE(eventually([&] {
        const auto lists = run(ShoppingListService::getUserLists());
        return std::none_of(lists.begin(), lists.end(),
                            [&](const ShoppingList& list) { return list.id() == listId; });
    }));
}

// ---- members and profiles ----

TEST_P(ServicePathTest, MembersComeWithTheirProfiles) {
    const ShoppingList list = newList(u"Shared"_s);
    const QString code = run(ShoppingListService::getInviteCode(list.id()));
    Peer bea(u"Bea Member"_s);
    Peer cal(u"Cal Member"_s);
    bea.join(code);
    cal.join(code);

    const QList<UserProfile> members = run(ShoppingListService::getListMembers(list.id()));
    QStringList names;
    for (const UserProfile& member : members) {
        names.append(member.displayName().value_or(QString()));
        // Only members are returned, and the owner has no membership row, so the signed-in owner
        // must never be among them.
        EXPECT_NE(member.id(), me.id); // the owner has no membership row
    }
    // Sorted before comparing, so the order in which members are returned does not matter.
    names.sort();
    EXPECT_EQ(names, (QStringList{u"Bea Member"_s, u"Cal Member"_s}));

    if (local()) {
        // On the local path, fetching members also stores their profiles locally, which the main
        // screen's items query joins against.
        const auto stored = run(db()->getAll(
            u"SELECT id, display_name FROM profiles WHERE id IN (?, ?) ORDER BY display_name"_s,
            {bea.user.id, cal.user.id}));
        ASSERT_EQ(stored.size(), 2);
        EXPECT_EQ(stored[0].value(u"display_name"_s).toString(), u"Bea Member"_s);
        EXPECT_EQ(stored[1].value(u"display_name"_s).toString(), u"Cal Member"_s);
    }
}

TEST_P(ServicePathTest, ProfileSyncFailureIsLoggedAndSwallowed) {
    LogCapture log;
    // A list nobody can read: the owner lookup finds no row.
    run(ShoppingListService::syncListProfiles(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(log.startingWith(u"Failed to sync list profiles: "_s).isEmpty())
        << log.lines().join(u'\n').toStdString();
}

// ---- local database only -----------------------------------------------------------------

class LocalDatabaseTest : public ServiceFixture, public testing::Test {
protected:
    static void SetUpTestSuite() { startSuite(); }
    void TearDown() override { BackendAdmin::reset(); }

    // The items query of the main screen.
    QList<QVariantMap> itemsWithProfiles(const QString& listId) {
        // Each item is left-joined twice to profiles, for whoever added it and whoever ticked it.
        // A missing profile gives nulls. Unticked items come first by position, ticked ones by
        // newest updated_at, and created_at breaks ties.
        return run(db()->getAll(
            u"SELECT i.*, ap.id as added_by_profile_id, ap.display_name as "
            "added_by_display_name, ap.avatar_url as added_by_avatar_url, ap.color as "
            "added_by_color, cp.id as checked_by_profile_id, cp.display_name as "
            "checked_by_display_name, cp.avatar_url as checked_by_avatar_url, cp.color as "
            "checked_by_color FROM items i LEFT JOIN profiles ap ON i.added_by = ap.id LEFT JOIN "
            "profiles cp ON i.checked_by = cp.id WHERE i.list_id = ? ORDER BY i.is_checked ASC, "
            "CASE WHEN i.is_checked = 0 THEN i.position END ASC, CASE WHEN i.is_checked = 1 THEN "
            "i.updated_at END DESC, i.created_at DESC"_s,
            {listId}));
    }
};

TEST_F(LocalDatabaseTest, ProfilesAreCopiedLocallyAndShownByTheItemsQuery) {
    // Local database for the whole test, since the profiles are copied into the device's tables.
    begin(true);
    const ShoppingList list = run(ShoppingListService::createList(u"Together"_s));
    const QString milk = run(ShoppingListService::addItem(list.id(), u"Milk"_s)).id();
    // The list and Milk must be on the backend before Bea can join and tick.
    ASSERT_TRUE(uploadsDone());
    Peer bea(u"Bea Member"_s);
    bea.join(run(ShoppingListService::getInviteCode(list.id())));
    const QString tea = bea.addItem(list.id(), u"Tea"_s);
    bea.tick(milk);
    // Polls until both items have been downloaded and Milk carries Bea's tick. Milk is last
    // because ticked items sort after unticked ones.
    ASSERT_TRUE(eventually([&] {
        const auto rows = itemsWithProfiles(list.id());
        return rows.size() == 2 && rows.last().value(u"checked_by"_s).toString() == bea.user.id;
    }));

    // Copies the profiles of the owner, the members and anyone named on the items into the local
    // profiles table.
    run(ShoppingListService::syncListProfiles(list.id()));

    const auto rows = itemsWithProfiles(list.id());
    ASSERT_EQ(rows.size(), 2);
    // Unticked Tea first, then the ticked Milk.
    EXPECT_EQ(rows[0].value(u"id"_s).toString(), tea);
    EXPECT_EQ(rows[0].value(u"added_by_display_name"_s).toString(), u"Bea Member"_s);
    EXPECT_EQ(rows[1].value(u"id"_s).toString(), milk);
    // Milk was added by me, so the adder profile shown must be my own.
    EXPECT_EQ(rows[1].value(u"added_by_display_name"_s).toString(), me.name);
    EXPECT_EQ(rows[1].value(u"checked_by_display_name"_s).toString(), u"Bea Member"_s);
    // The color must come with the profile, since the screen uses it for the ticker.
    EXPECT_FALSE(rows[1].value(u"checked_by_color"_s).toString().isEmpty());

    // Copying again replaces the rows rather than adding to them.
    run(ShoppingListService::syncListProfiles(list.id()));
    // Exactly two profiles, mine and Bea's: the second copy replaced the rows and did not add to
    // them.
    EXPECT_EQ(run(db()->get(u"SELECT COUNT(*) AS n FROM profiles"_s)).value(u"n"_s).toInt(), 2);
}

TEST_F(LocalDatabaseTest, ProfilesOfAListWithoutMembersOrItemsAreJustTheOwners) {
    begin(true);
    // A list with no members and no items, so the owner is the only profile there is to copy.
    const ShoppingList list = run(ShoppingListService::createList(u"Alone"_s));
    ASSERT_TRUE(uploadsDone());
    run(ShoppingListService::syncListProfiles(list.id()));
    const auto stored = run(db()->getAll(u"SELECT id, display_name, email FROM profiles"_s));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().value(u"id"_s).toString(), me.id);
    EXPECT_EQ(stored.first().value(u"display_name"_s).toString(), me.name);
    // The copied row carries my id, display name and email as the backend holds them.
    EXPECT_EQ(stored.first().value(u"email"_s).toString(), me.email);
}

// Found by the chaos run: a member deleted an item and left the list while the delete was
// still queued; the membership ended first, the delete then changed nothing on the backend
// and counted as done, and the item stayed on the list for everyone else.
TEST_F(LocalDatabaseTest, LeavingLetsMyQueuedChangesReachTheBackendFirst) {
    begin(true);
    Peer owner(u"Owning Peer"_s);
    const QJsonObject shared = owner.createList(u"Theirs"_s, 0);
    const QString listId = shared[u"id"].toString();
    const QString eggs = owner.addItem(listId, u"Eggs"_s);
    const QString milk = owner.addItem(listId, u"Milk"_s);
    (void)run(ShoppingListService::joinByInviteCode(shared[u"invite_code"].toString()));
    // Kept in a variable because the lambda below runs the query many times.
    const QVariantList params{eggs};
    ASSERT_TRUE(eventually([&] {
        return run(db()->getOptional(u"SELECT id FROM items WHERE id = ?"_s, params)).has_value();
    }));
    // Slow answers to the item uploads: the leave request would overtake them.
    BackendAdmin::armFault(u"rest/items"_s, {{u"delay_ms"_s, 1500}}, 3);

    // Delete, tick, then leave, all in quick order. The delete and the tick are still queued for
    // upload while the leave is sent.
    run(ShoppingListService::deleteItem(eggs));
    run(ShoppingListService::toggleItem(milk, true));
    run(ShoppingListService::leaveList(listId));

    const auto left = toMaps(run(owner.client.from(u"items"_s)
                                     .select(u"id,is_checked"_s)
                                     .eq(u"list_id"_s, listId)
                                     .execute()));
    // Only Milk is left, and ticked, while my membership is gone: both queued changes reached the
    // backend before the leave.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().value(u"id"_s).toString(), milk);
    EXPECT_TRUE(left.first().value(u"is_checked"_s).toBool());
    EXPECT_TRUE(owner.memberships(listId).isEmpty());
}

TEST_F(LocalDatabaseTest, BeforeTheFirstSyncNoDefaultListIsCreated) {
    // Does its own setup instead of begin, because the sync fault has to be armed before the local
    // database starts syncing.
    BackendAdmin::reset();
    run(PowerSyncRepository().disconnect());
    // The sync service stays unreachable, so no first sync completes.
    BackendAdmin::armFault(u"sync/stream"_s, {{u"status"_s, 503}}, 1000);
    ShoppingListService::clearCachedProfile();
    me = newUser(u"Offline Person"_s);
    signIn(me);
    run(PowerSyncRepository().switchToUser(me.id));
    // Asserted before the service call, so an early sync could not make the result below pass for
    // the wrong reason.
    ASSERT_FALSE(db()->currentStatus().hasSynced);

    // Without a first sync the service cannot know whether the user already owns lists, so it
    // returns none and writes no list.
    EXPECT_FALSE(run(ShoppingListService::getOrCreateDefaultList()));
    EXPECT_TRUE(run(db()->getAll(u"SELECT id FROM lists"_s)).isEmpty());
}

TEST_F(LocalDatabaseTest, AddingAnItemDoesNotWaitForTheProfileFetch) {
    begin(true);
    const ShoppingList list = run(ShoppingListService::createList(u"Quick"_s));
    // The profile request hangs for a long while (as on a slow or dead network).
    BackendAdmin::armFault(u"rest/profiles"_s, {{u"delay_ms"_s, 8000}});

    const ShoppingItem item = run(ShoppingListService::addItem(list.id(), u"Now"_s));

    EXPECT_TRUE(run(db()->getOptional(u"SELECT id FROM items WHERE id = ?"_s, {item.id()})));
    // The item is in while the profile is still on its way: the add did not wait for it.
    EXPECT_FALSE(ShoppingListService::cachedProfile());
    // It lands later, in the cache and in the local table.
    ASSERT_TRUE(eventually([] { return ShoppingListService::cachedProfile().has_value(); }));
    // Once the delay passes, the cache holds the signed-in user's profile, and the local table
    // gets a row for it too.
    EXPECT_EQ(ShoppingListService::cachedProfile()->id(), me.id);
    EXPECT_TRUE(eventually([&] {
        return run(db()->getOptional(u"SELECT id FROM profiles WHERE id = ?"_s, {me.id}))
            .has_value();
    }));
}

// ---- backend only: sharing, profile cache, authentication ---------------------------------

class BackendTest : public ServiceFixture, public testing::Test {
protected:
    static void SetUpTestSuite() { startSuite(); }
    // Database closed, so every service call goes to the backend.
    void SetUp() override {
        begin(false);
        ASSERT_FALSE(PowerSyncRepository().isPowerSyncInitialized());
    }
    void TearDown() override { BackendAdmin::reset(); }
};

TEST_F(BackendTest, InviteCodeIsTheListsCodeAndOnlyForThoseWhoSeeTheList) {
    const ShoppingList list = run(ShoppingListService::createList(u"Coded"_s));
    const QString code = run(ShoppingListService::getInviteCode(list.id()));
    // The code must be six characters, capital letters and digits only.
    EXPECT_TRUE(QRegularExpression(u"^[A-Z0-9]{6}$"_s).match(code).hasMatch())
        << code.toStdString();

    const TestUser stranger = newUser(u"Stranger"_s);
    // Signed in as a user who cannot see the list. The backend's query error comes through as is,
    // not as a ServiceError.
    signIn(stranger);
    EXPECT_THROW(run(ShoppingListService::getInviteCode(list.id())), supabase::PostgrestError);
}

TEST_F(BackendTest, JoiningMatchesTheWholeCodeIgnoringCaseAndNothingElse) {
    Peer owner(u"Owning Peer"_s);
    const QJsonObject shared = owner.createList(u"Shared"_s, 0);
    const QString code = shared[u"invite_code"].toString();
    QString wrong = code;
    // Changes only the sixth character, A to B or anything else to A, so wrong differs from the
    // code in exactly one place.
    wrong[5] = code[5] == u'A' ? u'B' : u'A';

    // None of these is the code, however a pattern match would read them.
    const QStringList invalidCodes{u"******"_s,
                                   u"%"_s,
                                   u"%%%%%%"_s,
                                   u"______"_s,
                                   u"_"_s,
                                   u".*"_s,
                                   u""_s,
                                   u"   "_s,
                                   code.left(5),
                                   code + u"%"_s,
                                   wrong,
                                   code.left(5) + u"_"_s,
                                   code.left(3) + u"*"_s};
    // A fresh reset after each attempt keeps the wrong-code lockout from taking over the message
    // being checked.
    for (const QString& typed : invalidCodes) {
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(serviceMessage([&] { (void)run(ShoppingListService::joinByInviteCode(typed)); }),
                  u"Invalid invite code"_s);
        BackendAdmin::reset(); // forgets the wrong codes, which lock a user out after five
    }
    // Not one of the invalid attempts may have made a membership.
    EXPECT_TRUE(owner.memberships(shared[u"id"].toString()).isEmpty());

    // Typed in lower case with white space around it.
    const ShoppingList joined =
        run(ShoppingListService::joinByInviteCode(u"  "_s + code.toLower() + u"\t"_s));
    EXPECT_EQ(joined.id(), shared[u"id"].toString());
    EXPECT_EQ(joined.name(), u"Shared"_s);
    EXPECT_EQ(joined.ownerId(), owner.user.id);
    const auto memberships = owner.memberships(joined.id());
    ASSERT_EQ(memberships.size(), 1);
    EXPECT_EQ(memberships.first().value(u"user_id"_s).toString(), me.id);

    // A second join with the right code gives the membership message and adds no second row.
    EXPECT_EQ(serviceMessage([&] { (void)run(ShoppingListService::joinByInviteCode(code)); }),
              u"You are already a member of this list"_s);
    EXPECT_EQ(owner.memberships(joined.id()).size(), 1);
}

TEST_F(BackendTest, WrongCodesLockTheUserOutEvenForTheRightCode) {
    Peer owner(u"Owning Peer"_s);
    const QJsonObject shared = owner.createList(u"Shared"_s, 0);
    const QString code = shared[u"invite_code"].toString();
    // Five wrong attempts in a row, with no reset in between, so the backend counts them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(
            serviceMessage([] { (void)run(ShoppingListService::joinByInviteCode(u"ZZZZZZ"_s)); }),
            u"Invalid invite code"_s);
    }
    // The backend's refusal comes through as it is (the dialog shows its own short text).
    try {
        (void)run(ShoppingListService::joinByInviteCode(code));
        ADD_FAILURE() << "joined while locked out";
    } catch (const supabase::PostgrestError& error) {
        // 429 is the HTTP status for too many requests. The test expects it from the right code
        // after the wrong ones.
        EXPECT_EQ(error.httpStatus(), 429);
    }
    EXPECT_TRUE(owner.memberships(shared[u"id"].toString()).isEmpty());
}

TEST_F(BackendTest, JoiningOnesOwnListIsRefusedAndWritesNothing) {
    const ShoppingList list = run(ShoppingListService::createList(u"Mine"_s));
    const QString code = run(ShoppingListService::getInviteCode(list.id()));
    // Refused with a message of its own, and the membership table stays empty for the list.
    EXPECT_EQ(serviceMessage([&] { (void)run(ShoppingListService::joinByInviteCode(code)); }),
              u"You already own this list"_s);
    EXPECT_TRUE(run(appClient()
                        .from(u"list_members"_s)
                        .select(u"*"_s)
                        .eq(u"list_id"_s, list.id())
                        .execute())
                    .toArray()
                    .isEmpty());
}

TEST_F(BackendTest, OperationsThatNeedAUserRefuseWhenSignedOut) {
    const QString someId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Signs out only after the id is made, so every operation below runs with no session.
    signOut();
    const QList<std::pair<const char*, std::function<void()>>> operations{
        {"addItem", [&] { (void)run(ShoppingListService::addItem(someId, u"x"_s)); }},
        {"getUserLists", [] { (void)run(ShoppingListService::getUserLists()); }},
        {"getOrCreateDefaultList",
         [] { (void)run(ShoppingListService::getOrCreateDefaultList()); }},
        {"createList", [] { (void)run(ShoppingListService::createList(u"x"_s)); }},
        {"leaveList", [&] { run(ShoppingListService::leaveList(someId)); }},
        {"getInviteCode", [&] { (void)run(ShoppingListService::getInviteCode(someId)); }},
        {"joinByInviteCode", [] { (void)run(ShoppingListService::joinByInviteCode(u"ABCDEF"_s)); }},
    };
    // Every operation in the table must refuse with the same message, the trace naming the one
    // that did not.
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(serviceMessage(operation), u"Not authenticated"_s);
    }
    // Getting the current profile without a session gives none instead of throwing.
    EXPECT_FALSE(run(ShoppingListService::getCurrentUserProfile()));
}

TEST_F(BackendTest, ProfileIsFetchedOncePerUserAndCached) {
    const auto profile = run(ShoppingListService::getCurrentUserProfile());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id(), me.id);
    EXPECT_EQ(profile->displayName(), me.name);
    EXPECT_EQ(profile->email(), me.email);

    // Cached: a broken backend does not matter any more.
    BackendAdmin::armFault(u"rest/profiles"_s, {{u"status"_s, 500}}, 5);
    EXPECT_EQ(run(ShoppingListService::getCurrentUserProfile()), profile);
    // Clears the fault before the next user's fetch, which must reach the backend.
    BackendAdmin::reset();

    // Another user gets their own, even without a sign-out clearing the cache.
    const TestUser other = newUser(u"Second Person"_s);
    // A sign-in without sign-out leaves the cache alone. The profile still has to be the new
    // user's, so the cache is keyed to the user.
    signIn(other);
    const auto otherProfile = run(ShoppingListService::getCurrentUserProfile());
    ASSERT_TRUE(otherProfile);
    EXPECT_EQ(otherProfile->id(), other.id);
    EXPECT_EQ(otherProfile->displayName(), other.name);
}

TEST_F(BackendTest, FailedProfileFetchIsLoggedAndGivesNone) {
    LogCapture log;
    BackendAdmin::armFault(u"rest/profiles"_s, {{u"status"_s, 500}});
    // A failed fetch gives none instead of throwing. The failure shows only in the log.
    EXPECT_FALSE(run(ShoppingListService::getCurrentUserProfile()));
    EXPECT_FALSE(log.startingWith(u"Failed to fetch profile: "_s).isEmpty());
    // Nothing is cached after the failure, so the next call below fetches again, and the fault,
    // armed for one request, no longer applies.
    EXPECT_FALSE(ShoppingListService::cachedProfile());
    // The next call tries again.
    EXPECT_TRUE(run(ShoppingListService::getCurrentUserProfile()));
}

TEST_F(BackendTest, ProfileFetchedForOneUserIsNotCachedAsTheNextUsers) {
    // The first user's profile request is held back while another user signs in.
    BackendAdmin::armFault(u"rest/profiles"_s, {{u"delay_ms"_s, 5000}});
    // The task is started but not awaited yet, so the request stays in flight while the user
    // changes.
    QCoro::Task<std::optional<UserProfile>> firstFetch =
        ShoppingListService::getCurrentUserProfile();
    const TestUser next = newUser(u"Next Person"_s);
    signIn(next);
    // If the request had already finished, the user change would happen afterwards and the test
    // would prove nothing.
    ASSERT_FALSE(firstFetch.isReady()) << "the held-back request must still be running";

    // The held-back fetch ends after the user change. It returns none and leaves the cache empty
    // rather than storing the first user's profile for the next user.
    EXPECT_FALSE(run(std::move(firstFetch)));
    EXPECT_FALSE(ShoppingListService::cachedProfile());
    const auto profile = run(ShoppingListService::getCurrentUserProfile());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id(), next.id);
}

} // namespace
