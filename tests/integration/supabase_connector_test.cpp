// The upload connector against the local backend: credentials, replaying queued transactions,
// and what happens to operations the backend refuses. Uploads are driven by hand on a local
// database that is not syncing, so every attempt is one call of uploadData.

#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "services/supabase_connector.h"
#include "support/sync_backend_support.h"
#include "utils/uuid.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Exposes PowerSyncRepository::_clearSyncIssue to the tests; SetUp calls it so that each test
// starts with no sync issue left over from an earlier test, because syncIssueNotifier() is reached
// without any fixture object.
struct PowerSyncRepositoryTestPeer {
    static void clearSyncIssue() { PowerSyncRepository::_clearSyncIssue(); }
};

namespace {

using namespace sync_testing;
using testing_support::run;

// These must match the connector's messages character for character, since the tests compare them
// with syncIssueNotifier().value().message for equality.
const QString kFailed = QStringLiteral("Some changes failed to sync. Retrying...");
const QString kNetwork = QStringLiteral("Network error while syncing. Retrying...");
const QString kRejected = QStringLiteral("Some changes were rejected by the server and set aside.");
// A fixed timestamp for created_at and updated_at, so that the rows written by the helpers are the
// same on every run.
const QString kNow = QStringLiteral("2025-03-14T09:26:53.589");

// The local schema with one column more on `lists` than the backend has.
powersync::Schema schemaWithUnknownColumn() {
    // Works on a copy of the local schema; only the `lists` table gains legacy_note. The local
    // insert then succeeds, while the backend refuses the column. UnknownColumnIsSetAside depends
    // on this.
    powersync::Schema schema = localSchema();
    for (powersync::Table& table : schema.tables) {
        if (table.name == QLatin1String("lists")) {
            table.columns.append(
                powersync::Column{QStringLiteral("legacy_note"), powersync::ColumnType::Text});
        }
    }
    return schema;
}

// Public: the cases of UploadOutcome arrange their changes on it.
class SupabaseConnectorTest : public ::testing::Test {
public:
    // The order matters: the backend is reset before the user is created, the connector needs that
    // user's id and client, and the database is opened only once the connector exists.
    void SetUp() override {
        // A failed ASSERT here stops SetUp before anything else runs, and the test body is skipped
        // with it.
        ASSERT_TRUE(_dir.isValid());
        BackendAdmin::reset();
        session = BackendAdmin::createUser(QStringLiteral("Uploader"));
        userId = userIdOf(session);
        client = clientWithSession(session);
        connector = std::make_unique<SupabaseConnector>(userId, client.get());
        openDatabase(localSchema());
        PowerSyncRepositoryTestPeer::clearSyncIssue();
    }
    // The backend is reset before the database is closed; the database is only closed when SetUp
    // got far enough to open it.
    void TearDown() override {
        BackendAdmin::reset();
        if (database) {
            run(database->close());
        }
    }

    // Each call closes the previous database and opens a new, freshly named file, so a changed
    // schema never meets tables left by an earlier schema. The upload queue and the set-aside
    // changes of the old file are not carried over.
    void openDatabase(const powersync::Schema& schema) {
        if (database) {
            run(database->close());
        }
        powersync::DatabaseOptions options;
        options.path = _dir.filePath(Uuid::v4() + QStringLiteral(".db"));
        options.schema = schema;
        database = std::make_unique<powersync::Database>(std::move(options));
        run(database->waitForReady());
        // Runs only after waitForReady has finished, so the migrations apply to a database that is
        // already open.
        run(LocalMigrations::apply(*database));
    }

    // The query result is dropped; this helper is used only for writes, which queue their change
    // for upload.
    void write(const QString& sql, const QVariantList& params) {
        (void)run(database->execute(sql, params));
    }
    // A row that is in the local database without a queued change, as downloads leave them.
    void writeWithoutUpload(const QString& sql, const QVariantList& params) {
        // Completes the next queued transaction. That is this write only when nothing was queued
        // before it, so callers use it before they queue anything else.
        write(sql, params);
        std::optional<powersync::CrudTransaction> transaction =
            run(database->getNextCrudTransaction());
        ASSERT_TRUE(transaction.has_value());
        run(transaction->complete());
    }
    // A list as a download leaves it: in the local database, nothing queued.
    void downloadedList(const QString& id, const QString& name, const QString& owner) {
        writeWithoutUpload(
            QStringLiteral("INSERT INTO lists (id, name, owner_id) VALUES (?, ?, ?)"),
            {id, name, owner});
    }
    // Writes a complete row: position 0 and both timestamps set to kNow, with the name fixed to
    // "Groceries". TryAgainSendsTheSetAsideChangeThroughTheQueue checks that name.
    void insertList(const QString& id, const QString& owner) {
        write(QStringLiteral("INSERT INTO lists (id, name, owner_id, position, created_at, "
                             "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
              {id, QStringLiteral("Groceries"), owner, 0, kNow, kNow});
    }
    // The item is added by the fixture's user and starts unticked (is_checked 0), with quantity 2
    // and position 0.
    void insertItem(const QString& id, const QString& listId) {
        write(QStringLiteral(
                  "INSERT INTO items (id, list_id, name, quantity, added_by, position, "
                  "is_checked, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, listId, QStringLiteral("Milk"), 2, userId, 0, 0, kNow, kNow});
    }
    // Uploads everything queued; fails the test when something stays queued.
    void uploadAll() {
        // Stops as soon as the queue is empty, so calling this with nothing queued sends nothing.
        // The limit of 10 stops a fault that keeps failing from looping forever; the ASSERT below
        // then fails the test.
        for (int attempt = 0; attempt < 10 && run(database->pendingUploadCount()) > 0; ++attempt) {
            run(connector->uploadData(*database));
        }
        // ASSERT_EQ inside a void helper only returns from the helper; the calling test still runs
        // to its end, with the failure recorded.
        ASSERT_EQ(run(database->pendingUploadCount()), 0);
    }
    // A list of another user that this fixture's user has joined with its invite code.
    QString joinedListOfAnotherUser() {
        // The owner uses a client of its own, so the list is created under the owner's session and
        // not the fixture user's.
        const QJsonObject owner = BackendAdmin::createUser(QStringLiteral("Owner"));
        const std::unique_ptr<supabase::Client> ownerClient = clientWithSession(owner);
        const QString listId = Uuid::v4();
        // select().single() returns the inserted row as the backend stored it, including the
        // invite_code that the next call joins with.
        const QJsonObject list =
            run(ownerClient->from(QStringLiteral("lists"))
                    .insert(QJsonObject{{QStringLiteral("id"), listId},
                                        {QStringLiteral("name"), QStringLiteral("Shared")},
                                        {QStringLiteral("owner_id"), userIdOf(owner)}})
                    .select()
                    .single()
                    .execute())
                .toObject();
        (void)run(client
                      ->rpc(QStringLiteral("join_list_by_invite_code"),
                            {{QStringLiteral("code"), list[QStringLiteral("invite_code")]}})
                      .execute());
        // Where joining by code does not add the membership itself, the app adds it.
        if (run(client->from(QStringLiteral("list_members"))
                    .select(QStringLiteral("id"))
                    .eq(QStringLiteral("list_id"), listId)
                    .eq(QStringLiteral("user_id"), userId)
                    .execute())
                .toArray()
                .isEmpty()) {
            (void)run(client->from(QStringLiteral("list_members"))
                          .insert(QJsonObject{{QStringLiteral("list_id"), listId},
                                              {QStringLiteral("user_id"), userId}})
                          .execute());
        }
        // The list is on the backend only; the local database has no row for it until a case calls
        // downloadedList.
        return listId;
    }
    // Returns the error code of every set-aside change in the order RejectedChanges::all gives
    // them. Changes already marked seen stay in this list.
    QStringList rejectedCodes() {
        QStringList codes;
        for (const RejectedChange& change : run(RejectedChanges::all(*database))) {
            codes.append(change.errorCode);
        }
        return codes;
    }

    // Declared first, so it is destroyed last, after the database whose file lies inside it.
    QTemporaryDir _dir;
    // The session JSON of the fixture user; userId and client are both derived from it in SetUp.
    QJsonObject session;
    QString userId;
    std::unique_ptr<supabase::Client> client;
    std::unique_ptr<SupabaseConnector> connector;
    // Declared last and so destroyed first, before the connector, the client and the temporary
    // directory.
    std::unique_ptr<powersync::Database> database;
};

// The three inserts form one transaction, and only the item insert meets a fault. This shows how a
// partly failed transaction is handled and then replayed.
TEST_F(SupabaseConnectorTest, TransactionWithATransientFailureIsSentAgainInFullAndCompletes) {
    const QString listId = Uuid::v4();
    const QString itemId = Uuid::v4();
    const QString secondListId = Uuid::v4();
    // Inserts list, item, second list, in that order, so the failing item operation sits between
    // two that succeed.
    auto writeAll = [&](powersync::Transaction& tx) {
        tx.execute(QStringLiteral("INSERT INTO lists (id, name, owner_id, position, created_at) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {listId, QStringLiteral("Weekly"), userId, 1, kNow});
        tx.execute(QStringLiteral("INSERT INTO items (id, list_id, name, position, is_checked, "
                                  "created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                   {itemId, listId, QStringLiteral("Bread"), 0, 0, kNow});
        tx.execute(QStringLiteral("INSERT INTO lists (id, name, owner_id, position, created_at) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {secondListId, QStringLiteral("Monthly"), userId, 2, kNow});
    };
    // One writeTransaction, so the three changes are queued as a single transaction.
    run(database->writeTransaction(std::move(writeAll)));
    // pendingUploadCount counts operations, not transactions: one transaction with three writes
    // gives 3.
    ASSERT_EQ(run(database->pendingUploadCount()), 3);
    // Armed without a count, the fault hits only the first request to items; the second upload
    // below goes through.
    BackendAdmin::armFault(QStringLiteral("rest/items"),
                           QJsonObject{{QStringLiteral("status"), 503}});

    PowerSyncLog log;
    // A single attempt, not uploadAll, so the state after the failure can be checked before any
    // retry.
    run(connector->uploadData(*database));
    // The second operation failed; the first and third were still sent.
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), listId).size(), 1);
    EXPECT_EQ(serverRows(*client, QStringLiteral("items"), itemId).size(), 0);
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), secondListId).size(), 1);
    // All three operations stay queued, including the two the backend has already stored, because
    // the transaction is not completed.
    EXPECT_EQ(run(database->pendingUploadCount()), 3);
    EXPECT_EQ(syncIssueNotifier().value().message, kFailed);
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: *** OP FAILED *** items put ") + itemId));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "PowerSync: === UPLOAD INCOMPLETE === Some ops failed, will retry on next sync")));

    log.clear();
    // The replay resends the whole transaction; all three operations are sent as upserts, which is
    // why three successes are counted.
    run(connector->uploadData(*database));
    EXPECT_EQ(log.count(QStringLiteral("PowerSync: UPSERT SUCCESS")), 3);
    EXPECT_TRUE(
        log.contains(QStringLiteral("PowerSync: === UPLOAD COMPLETE === transaction.complete()")));
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
    const QJsonArray items = serverRows(*client, QStringLiteral("items"), itemId);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0)[QStringLiteral("name")].toString(), QStringLiteral("Bread"));
    // Sent twice, created once: the re-sent upserts changed nothing.
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), listId).at(0)[QStringLiteral("name")],
              QStringLiteral("Weekly"));
    // A complete upload clears the failure notice from the first attempt.
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
}

// The local database stores is_checked as an integer; the connector sends it as a JSON boolean but
// leaves other integers, such as position, as numbers.
TEST_F(SupabaseConnectorTest, TickReachesTheBackendAsABooleanAndOtherIntegersStayNumbers) {
    const QString listId = Uuid::v4();
    const QString itemId = Uuid::v4();
    insertList(listId, userId);
    insertItem(itemId, listId);
    // The list and the item must be on the backend first, so that the update below is sent as a
    // patch of an existing row.
    uploadAll();

    // Created after the first upload, so the lines checked below come from the patch only.
    PowerSyncLog log;
    write(QStringLiteral(
              "UPDATE items SET is_checked = 1, checked_by = ?, position = 5 WHERE id = ?"),
          {userId, itemId});
    // The update queues one patch with three columns. The log shows it was sent as one request
    // that changed one row.
    uploadAll();
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: Coerced is_checked 1 -> true")));
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: PATCH SUCCESS (1 row(s))")));
    const QJsonObject item = serverRows(*client, QStringLiteral("items"), itemId).at(0).toObject();
    // The backend returns true, not 1, which shows the coercion reached the stored row.
    EXPECT_EQ(item.value(QStringLiteral("is_checked")), QJsonValue(true));
    EXPECT_EQ(item.value(QStringLiteral("position")), QJsonValue(5));
    EXPECT_EQ(item.value(QStringLiteral("checked_by")), QJsonValue(userId));
}

// One queued change, the backend's answer, and what the connector made of it.
struct OutcomeCase {
    const char* name;
    // Writes the change (and arms any fault) on the fixture.
    std::function<void(SupabaseConnectorTest&)> arrange;
    // True when the queue must be empty after the single attempt; false when it must keep exactly
    // the count queued before.
    bool completed;
    // The expected result of rejectedCodes(): empty when nothing is set aside.
    QStringList setAside;
    // The expected sync issue message, or nullopt when the notifier must report no issue.
    std::optional<QString> issue;
    // A prefix that at least one captured log line must start with.
    QString logLine;
};

// Mixes the fixture with a parameter so that each case's arrange lambda can call its public
// helpers.
class UploadOutcome : public SupabaseConnectorTest,
                      public ::testing::WithParamInterface<OutcomeCase> {};

// Each case arranges exactly one kind of change, makes one upload attempt, and checks the queue,
// the set-aside codes, the notice and the log.
TEST_P(UploadOutcome, FollowsTheBackendsAnswer) {
    const OutcomeCase& c = GetParam();
    c.arrange(*this);
    // Recorded so that cases that keep the transaction can expect the same count after the
    // attempt.
    const qlonglong queued = run(database->pendingUploadCount());
    ASSERT_GT(queued, 0);

    PowerSyncLog log;
    run(connector->uploadData(*database));

    // For example, one queued insert gives queued == 1: 0 is expected when completed, 1 otherwise.
    EXPECT_EQ(run(database->pendingUploadCount()), c.completed ? 0 : queued);
    EXPECT_EQ(rejectedCodes(), c.setAside);
    // Compares the optional message, so nullopt here must mean the notifier holds no message at
    // all.
    EXPECT_EQ(syncIssueNotifier().value().message, c.issue);
    EXPECT_EQ(syncIssueNotifier().hasIssue(), c.issue.has_value());
    // On failure, every captured log line is printed, so the connector's actual output can be read
    // next to the expected prefix.
    EXPECT_FALSE(log.startingWith(c.logLine).isEmpty()) << log.lines().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadOutcome,
    ::testing::Values(
        OutcomeCase{"UnknownColumnIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // Replaces the database that SetUp opened; the write below goes into the
                        // new file with the extra column.
                        fixture.openDatabase(schemaWithUnknownColumn());
                        fixture.write(
                            QStringLiteral("INSERT INTO lists (id, name, owner_id, legacy_note) "
                                           "VALUES (?, ?, ?, ?)"),
                            {Uuid::v4(), QStringLiteral("Old"), fixture.userId,
                             QStringLiteral("x")});
                    },
                    true,
                    {QStringLiteral("PGRST204")},
                    kRejected,
                    QStringLiteral("PowerSync:   (rejected for good")},
        OutcomeCase{"RowLevelSecurityRefusalIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // A user who exists on the backend, so the row names a real owner that is
                        // not the uploader.
                        const QString stranger =
                            userIdOf(BackendAdmin::createUser(QStringLiteral("Other")));
                        // The list claims to belong to the stranger, so the backend refuses the
                        // insert for the fixture user.
                        fixture.insertList(Uuid::v4(), stranger);
                    },
                    true,
                    {QStringLiteral("42501")},
                    kRejected,
                    QStringLiteral("PowerSync:   code: 42501")},
        OutcomeCase{"BrokenConstraintIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // `name` is required on the backend.
                        fixture.write(
                            QStringLiteral("INSERT INTO lists (id, owner_id) VALUES (?, ?)"),
                            {Uuid::v4(), fixture.userId});
                    },
                    true,
                    {QStringLiteral("23502")},
                    kRejected,
                    QStringLiteral("PowerSync:   code: 23502")},
        OutcomeCase{"DeleteOfARowThatIsGoneCompletes",
                    [](SupabaseConnectorTest& fixture) {
                        // The row exists only locally; BackendAdmin::reset in SetUp leaves the
                        // backend without it.
                        const QString listId = Uuid::v4();
                        fixture.downloadedList(listId, QStringLiteral("Gone"), fixture.userId);
                        // The delete finds nothing on the backend. The case expects the
                        // transaction to complete with nothing set aside and no notice.
                        fixture.write(QStringLiteral("DELETE FROM lists WHERE id = ?"), {listId});
                    },
                    true,
                    {},
                    std::nullopt,
                    QStringLiteral("PowerSync: Row lists id=")},
        OutcomeCase{"PatchOfARowHiddenFromTheUserIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // The backend has no row with this id, so the patch below matches zero
                        // rows.
                        const QString listId = Uuid::v4();
                        // A random owner id, so the row claims another owner; only the local row
                        // carries it.
                        fixture.downloadedList(listId, QStringLiteral("Not mine"), Uuid::v4());
                        // The patch finds no row the user can see, and is set aside under
                        // kRowMissingCode.
                        fixture.write(QStringLiteral("UPDATE lists SET name = ? WHERE id = ?"),
                                      {QStringLiteral("Renamed"), listId});
                    },
                    true,
                    {RejectedChanges::kRowMissingCode},
                    kRejected,
                    QStringLiteral("PowerSync: *** PATCH returned 0 rows *** lists")},
        OutcomeCase{"PatchTheUserMayNotMakeIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // Only the owner renames a list; a member still sees it.
                        const QString listId = fixture.joinedListOfAnotherUser();
                        // The local owner id is random, but only the name change is queued by the
                        // update below.
                        fixture.downloadedList(listId, QStringLiteral("Shared"), Uuid::v4());
                        // Unlike the missing-row case, the row exists and the member can read it.
                        // The zero-row patch is then recorded under kRowReadOnlyCode, not
                        // kRowMissingCode.
                        fixture.write(QStringLiteral("UPDATE lists SET name = ? WHERE id = ?"),
                                      {QStringLiteral("Renamed"), listId});
                    },
                    true,
                    {RejectedChanges::kRowReadOnlyCode},
                    kRejected,
                    QStringLiteral("PowerSync: *** PATCH returned 0 rows *** lists")},
        OutcomeCase{"DeleteTheUserMayNotMakeIsSetAside",
                    [](SupabaseConnectorTest& fixture) {
                        // A list the fixture user can see but does not own.
                        const QString listId = fixture.joinedListOfAnotherUser();
                        fixture.downloadedList(listId, QStringLiteral("Shared"), Uuid::v4());
                        // The backend deletes nothing, and since the row is readable the change is
                        // set aside as read-only. The owner's delete test further down expects no
                        // set-aside in its case.
                        fixture.write(QStringLiteral("DELETE FROM lists WHERE id = ?"), {listId});
                    },
                    true,
                    {RejectedChanges::kRowReadOnlyCode},
                    kRejected,
                    QStringLiteral("PowerSync: *** DELETE removed 0 rows *** lists")},
        OutcomeCase{"PatchThatChangesNothingIsNotSent",
                    [](SupabaseConnectorTest& fixture) {
                        // The local row and the update carry the same name.
                        const QString listId = Uuid::v4();
                        fixture.downloadedList(listId, QStringLiteral("Same"), fixture.userId);
                        // The update still queues a change, which the ASSERT in the test requires,
                        // but the connector finds no difference and sends nothing.
                        fixture.write(QStringLiteral("UPDATE lists SET name = ? WHERE id = ?"),
                                      {QStringLiteral("Same"), listId});
                    },
                    true,
                    {},
                    std::nullopt,
                    QStringLiteral("PowerSync: SKIP - nothing changed for patch on lists")},
        OutcomeCase{"SlowAnswerCompletes",
                    [](SupabaseConnectorTest& fixture) {
                        // Every request to lists is answered half a second late. The case expects
                        // the upload to complete, so the connector must wait at least that long.
                        BackendAdmin::armFault(QStringLiteral("rest/lists"),
                                               QJsonObject{{QStringLiteral("delay_ms"), 500}});
                        fixture.insertList(Uuid::v4(), fixture.userId);
                    },
                    true,
                    {},
                    std::nullopt,
                    QStringLiteral("PowerSync: UPSERT SUCCESS")},
        OutcomeCase{"CutConnectionKeepsTheTransaction",
                    [](SupabaseConnectorTest& fixture) {
                        // Several times: the network stack resends once by itself.
                        BackendAdmin::armFault(QStringLiteral("rest/lists"),
                                               QJsonObject{{QStringLiteral("drop"), true}}, 5);
                        // The fault is armed before the write so that the first request already
                        // meets the dropped connection.
                        fixture.insertList(Uuid::v4(), fixture.userId);
                    },
                    false,
                    {},
                    kNetwork,
                    QStringLiteral("PowerSync: *** TRANSIENT ERROR *** (will retry): ")},
        OutcomeCase{"ExpiredTokenKeepsTheTransaction",
                    [](SupabaseConnectorTest& fixture) {
                        // A refused token is treated as temporary: the transaction stays queued
                        // and the generic failure message is shown, not the network message.
                        BackendAdmin::armFault(QStringLiteral("rest/lists"),
                                               QJsonObject{{QStringLiteral("status"), 401}});
                        fixture.insertList(Uuid::v4(), fixture.userId);
                    },
                    false,
                    {},
                    kFailed,
                    QStringLiteral("PowerSync: *** OP FAILED *** lists put ")},
        OutcomeCase{"ProfilesAreNeverUploaded",
                    [](SupabaseConnectorTest& fixture) {
                        // Queued only if the table were synced, as in older schemas.
                        powersync::Schema schema = localSchema();
                        // Unsets localOnly on every table so that writes to profiles get queued at
                        // all; with the normal schema nothing would be queued and the ASSERT on
                        // the count would fail.
                        for (powersync::Table& table : schema.tables) {
                            table.localOnly = false;
                        }
                        // Reopened, because the schema is fixed when the database is opened.
                        fixture.openDatabase(schema);
                        // Queues a profiles insert for the fixture user. The case expects the
                        // connector to skip it and still complete the transaction.
                        fixture.write(
                            QStringLiteral("INSERT INTO profiles (id, email) VALUES (?, ?)"),
                            {fixture.userId, QStringLiteral("me@example.test")});
                    },
                    true,
                    {},
                    std::nullopt,
                    QStringLiteral("PowerSync: Skipping profiles table (server-managed)")}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) {
        // gtest needs a std::string to name each case; the cases' name fields become the test
        // names.
        return std::string(param.param.name);
    });

// Refusals by status, whatever the body says: a 4xx is for good, except an unaccepted token
// (401), a timeout (408) and too many requests (429), which stay queued like 5xx.
TEST_F(SupabaseConnectorTest, StatusDecidesBetweenSettingAsideAndRetrying) {
    // Each pair is an injected status and whether that status sets the change aside (true) or
    // keeps it queued (false).
    const QList<std::pair<int, bool>> cases{{400, true},  {403, true},  {404, true},  {409, true},
                                            {422, true},  {401, false}, {408, false}, {429, false},
                                            {500, false}, {503, false}};
    // All statuses share one fixture and database, so every iteration uses a fresh list id and
    // counts set-aside changes relative to the start of that iteration.
    for (const auto& [status, setAside] : cases) {
        SCOPED_TRACE(status);
        const QString listId = Uuid::v4();
        // Armed without a count, the fault hits only this iteration's first request.
        BackendAdmin::armFault(QStringLiteral("rest/lists"),
                               QJsonObject{{QStringLiteral("status"), status}});
        insertList(listId, userId);
        // Earlier set-aside changes stay listed even after markAllSeen, so this count is the
        // baseline.
        const qlonglong rejectedBefore = rejectedCodes().size();
        // One attempt sees the fault. The queue then holds 0 operations for a status that sets the
        // change aside, or still 1 for one that is retried.
        run(connector->uploadData(*database));
        EXPECT_EQ(rejectedCodes().size(), rejectedBefore + (setAside ? 1 : 0));
        EXPECT_EQ(run(database->pendingUploadCount()), setAside ? 0 : 1);
        EXPECT_EQ(syncIssueNotifier().value().message, setAside ? kRejected : kFailed);
        // The next attempt gets through; what was set aside stays on this device only.
        uploadAll();
        // A set-aside insert is never sent again on its own, so the backend has no row for it.
        EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), listId).size(), setAside ? 0 : 1);
        // Clears the notice so that the next iteration starts without the rejected message.
        run(RejectedChanges::markAllSeen(*database));
    }
}

TEST_F(SupabaseConnectorTest, OwnerDeletingASharedListSetsNothingAside) {
    // The memberships of others cannot be deleted one by one, but go with the list.
    const QJsonObject member = BackendAdmin::createUser(QStringLiteral("Member"));
    const QString listId = Uuid::v4();
    insertList(listId, userId);
    // The list must be on the backend before the invite code can be read from it.
    uploadAll();
    const QString code = serverRows(*client, QStringLiteral("lists"), listId)
                             .at(0)[QStringLiteral("invite_code")]
                             .toString();
    const QString memberId = userIdOf(member);
    const std::unique_ptr<supabase::Client> memberClient = clientWithSession(member);
    (void)run(
        memberClient
            ->rpc(QStringLiteral("join_list_by_invite_code"), {{QStringLiteral("code"), code}})
            .execute());
    // The fixture user is the owner and can read the list's memberships; the ASSERT below expects
    // exactly the member's one row.
    QJsonArray memberships = run(client->from(QStringLiteral("list_members"))
                                     .select(QStringLiteral("id, user_id"))
                                     .eq(QStringLiteral("list_id"), listId)
                                     .execute())
                                 .toArray();
    // Same fallback as in joinedListOfAnotherUser: if the RPC did not add the membership, the
    // member inserts it with its own client.
    if (memberships.isEmpty()) {
        (void)run(memberClient->from(QStringLiteral("list_members"))
                      .insert(QJsonObject{{QStringLiteral("list_id"), listId},
                                          {QStringLiteral("user_id"), memberId}})
                      .execute());
        memberships = run(client->from(QStringLiteral("list_members"))
                              .select(QStringLiteral("id, user_id"))
                              .eq(QStringLiteral("list_id"), listId)
                              .execute())
                          .toArray();
    }
    ASSERT_EQ(memberships.size(), 1);
    // Uses the backend's membership id, so the queued delete aims at the real row; without upload,
    // because the row came from the backend.
    writeWithoutUpload(QStringLiteral("INSERT INTO list_members (id, list_id, user_id) VALUES "
                                      "(?, ?, ?)"),
                       {memberships.at(0)[QStringLiteral("id")].toString(), listId, memberId});

    // As the app deletes a list: its items, its memberships, the list, in one transaction.
    auto deleteAll = [&](powersync::Transaction& tx) {
        // Items, then memberships, then the list: the same order the comment above gives for the
        // app.
        tx.execute(QStringLiteral("DELETE FROM items WHERE list_id = ?"), {listId});
        tx.execute(QStringLiteral("DELETE FROM list_members WHERE list_id = ?"), {listId});
        tx.execute(QStringLiteral("DELETE FROM lists WHERE id = ?"), {listId});
    };
    // One transaction, so all three deletes are uploaded and completed together.
    run(database->writeTransaction(std::move(deleteAll)));
    PowerSyncLog log;
    uploadAll();
    // The membership delete matches no row on the backend, yet nothing may be set aside and no
    // notice shown, and the list itself must be gone.
    EXPECT_FALSE(
        log.startingWith(QStringLiteral("PowerSync: *** DELETE removed 0 rows ***")).isEmpty());
    EXPECT_TRUE(rejectedCodes().isEmpty());
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), listId).size(), 0);
}

TEST_F(SupabaseConnectorTest, NoticeOfSetAsideChangesStaysUntilTheyAreSeen) {
    // A status of 400 sets the insert aside on the first attempt.
    BackendAdmin::armFault(QStringLiteral("rest/lists"),
                           QJsonObject{{QStringLiteral("status"), 400}});
    insertList(Uuid::v4(), userId);
    // uploadAll finds the queue empty after the first attempt, since the insert was set aside, not
    // kept.
    uploadAll();
    EXPECT_EQ(syncIssueNotifier().value().message, kRejected);

    // Later uploads that go through do not hide it.
    insertList(Uuid::v4(), userId);
    // Goes through, because the fault was used up by the first insert.
    uploadAll();
    EXPECT_EQ(syncIssueNotifier().value().message, kRejected);

    // A failure outranks it while it lasts; the notice comes back after.
    BackendAdmin::armFault(QStringLiteral("rest/lists"),
                           QJsonObject{{QStringLiteral("status"), 503}});
    insertList(Uuid::v4(), userId);
    // A single attempt, so the failure is still in place when the message is checked.
    run(connector->uploadData(*database));
    EXPECT_EQ(syncIssueNotifier().value().message, kFailed);
    // The retry succeeds and the rejected notice comes back, since the first change has not been
    // marked seen.
    uploadAll();
    EXPECT_EQ(syncIssueNotifier().value().message, kRejected);

    // Seen: gone, and uploads that go through keep it gone.
    run(RejectedChanges::markAllSeen(*database));
    // Marking every set-aside change as seen is enough to clear the notice, without any upload.
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    insertList(Uuid::v4(), userId);
    uploadAll();
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    // Only the first insert was set aside; the 503 failure was retried and sent. "FAULT" is the
    // code stored for a refusal injected by armFault.
    EXPECT_EQ(rejectedCodes(), QStringList{QStringLiteral("FAULT")});
}

// A set-aside change that the user tries again goes back into the normal upload queue and is sent
// from there.
TEST_F(SupabaseConnectorTest, TryAgainSendsTheSetAsideChangeThroughTheQueue) {
    const QString listId = Uuid::v4();
    BackendAdmin::armFault(QStringLiteral("rest/lists"),
                           QJsonObject{{QStringLiteral("status"), 400}});
    insertList(listId, userId);
    uploadAll();
    // The ASSERT below expects exactly one set-aside change, the list refused with 400.
    const QList<RejectedChange> rejected = run(RejectedChanges::all(*database));
    ASSERT_EQ(rejected.size(), 1);

    // retry reports success by returning true; afterwards the change counts as a pending upload
    // again.
    ASSERT_TRUE(run(RejectedChanges::retry(*database, rejected.at(0).queueId)));
    EXPECT_EQ(run(database->pendingUploadCount()), 1);
    // The fault was used up, so the requeued insert reaches the backend and leaves the set-aside
    // list.
    uploadAll();
    EXPECT_TRUE(rejectedCodes().isEmpty());
    const QJsonArray rows = serverRows(*client, QStringLiteral("lists"), listId);
    ASSERT_EQ(rows.size(), 1);
    // The row on the backend has the name insertList wrote, so the retried change kept its
    // original data.
    EXPECT_EQ(rows.at(0)[QStringLiteral("name")].toString(), QStringLiteral("Groceries"));
}

// The two inserts are separate transactions; the refused first one must not block the second.
TEST_F(SupabaseConnectorTest, RejectedChangeIsKeptWithItsDataAndTheNextChangeStillUploads) {
    const QString stranger = userIdOf(BackendAdmin::createUser(QStringLiteral("Stranger")));
    const QString refusedId = Uuid::v4();
    const QString acceptedId = Uuid::v4();
    insertList(refusedId, stranger);
    insertList(acceptedId, userId);

    // The first call handles only the refused transaction. The second transaction is still queued
    // until the next call uploads it.
    run(connector->uploadData(*database));
    EXPECT_EQ(syncIssueNotifier().value().message, kRejected);
    run(connector->uploadData(*database));
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), acceptedId).size(), 1);
    // The notice stays until the user has seen the set-aside change.
    EXPECT_EQ(syncIssueNotifier().value().message, kRejected);

    // The set-aside record keeps the operation, table, row id and the full row data, with the
    // backend's code and status and when it was refused.
    const QList<RejectedChange> rejected = run(RejectedChanges::all(*database));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).operation, QStringLiteral("put"));
    EXPECT_EQ(rejected.at(0).table, QStringLiteral("lists"));
    EXPECT_EQ(rejected.at(0).rowId, refusedId);
    ASSERT_TRUE(rejected.at(0).data.has_value());
    // The stored data still contains the stranger's id, which shows the row data was kept as
    // written.
    EXPECT_TRUE(rejected.at(0).data->contains(stranger));
    EXPECT_EQ(rejected.at(0).errorCode, QStringLiteral("42501"));
    EXPECT_EQ(rejected.at(0).httpStatus, 403);
    EXPECT_FALSE(rejected.at(0).errorMessage.isEmpty());
    EXPECT_FALSE(rejected.at(0).rejectedAt.isEmpty());
}

// The connector is built with the fixture user's id but a client that holds another user's
// session.
TEST_F(SupabaseConnectorTest, UploadsNothingWithTheSessionOfAnotherUser) {
    insertList(Uuid::v4(), userId);
    const QJsonObject other = BackendAdmin::createUser(QStringLiteral("Other"));
    const std::unique_ptr<supabase::Client> otherClient = clientWithSession(other);
    SupabaseConnector wrongUser(userId, otherClient.get());

    PowerSyncLog log;
    // Nothing is sent: the queue keeps its one operation, no upsert is logged, and nothing is set
    // aside.
    run(wrongUser.uploadData(*database));
    EXPECT_EQ(run(database->pendingUploadCount()), 1);
    EXPECT_TRUE(log.startingWith(QStringLiteral("PowerSync: UPSERT")).isEmpty());
    EXPECT_TRUE(rejectedCodes().isEmpty());
    // Credentials are refused for the same mismatch of user and session.
    EXPECT_EQ(run(wrongUser.fetchCredentials()), std::nullopt);
}

// A parameter for FetchCredentials: the token lifetime given to the new session, an optional fault
// on the refresh request, whether a refresh must happen, and the log prefixes expected.
struct CredentialsCase {
    const char* name;
    int lifetimeSeconds;
    // Fault on the refresh request, if any.
    std::optional<QJsonObject> refreshFault;
    bool refreshed;
    QStringList logLines;
};

// Uses no database and no connector fixture. Each case creates its own user and client, so only
// the backend is reset afterwards.
class FetchCredentials : public ::testing::TestWithParam<CredentialsCase> {
protected:
    void TearDown() override { BackendAdmin::reset(); }
};

// The session is created with the case's lifetime; the connector refreshes it only when fewer than
// 30 seconds remain.
TEST_P(FetchCredentials, RefreshesOnlyWhenLessThanThirtySecondsRemain) {
    const CredentialsCase& c = GetParam();
    BackendAdmin::reset();
    // Set before createUser, so the session issued for the new user carries this lifetime.
    setAccessTokenLifetime(c.lifetimeSeconds);
    const QJsonObject session = BackendAdmin::createUser(QStringLiteral("Token"));
    const std::unique_ptr<supabase::Client> client = clientWithSession(session);
    if (c.refreshFault) {
        // Several times: the network stack resends once by itself.
        BackendAdmin::armFault(QStringLiteral("auth/token"), *c.refreshFault, 5);
    }
    // Saved before fetchCredentials, which may replace the client's session.
    const QString oldRefreshToken = session.value(QStringLiteral("refresh_token")).toString();
    const QDateTime oldExpiry =
        QDateTime::fromSecsSinceEpoch(session.value(QStringLiteral("expires_at")).toInteger());

    PowerSyncLog log;
    SupabaseConnector connector(userIdOf(session), client.get());
    const std::optional<powersync::Credentials> credentials = run(connector.fetchCredentials());

    ASSERT_TRUE(credentials.has_value());
    // The endpoint comes from EnvConfig, never from the session.
    EXPECT_EQ(credentials->endpoint, EnvConfig::powerSyncUrl());
    // Tokens issued within the same second can be identical: the rotated refresh token tells.
    EXPECT_EQ(client->currentSession()->refreshToken != oldRefreshToken, c.refreshed);
    // In every case the credentials carry the client's current access token: the new one after a
    // refresh, the old one otherwise.
    EXPECT_EQ(credentials->token, client->currentSession()->accessToken);
    ASSERT_TRUE(credentials->expiresAt.has_value());
    // The expiry is returned in local time, not UTC.
    EXPECT_EQ(credentials->expiresAt->timeSpec(), Qt::LocalTime);
    if (c.refreshed) {
        // After a refresh, the expiry follows the new session, converted from its seconds since
        // the epoch.
        EXPECT_EQ(*credentials->expiresAt,
                  QDateTime::fromSecsSinceEpoch(*client->currentSession()->expiresAt));
    } else {
        // Without a refresh, including one cut off, the original expiry is kept.
        EXPECT_EQ(*credentials->expiresAt, oldExpiry);
    }
    for (const QString& line : c.logLines) {
        EXPECT_FALSE(log.startingWith(line).isEmpty()) << line.toStdString();
    }
    // A case with no expected lines requires that nothing at all was logged, so the 40-second case
    // must stay silent.
    if (c.logLines.isEmpty()) {
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchCredentials,
    ::testing::Values(
        CredentialsCase{"TwentySecondsLeft",
                        20,
                        std::nullopt,
                        true,
                        {QStringLiteral("PowerSync: Token expired/expiring, refreshing session..."),
                         QStringLiteral("PowerSync: Session refreshed successfully")}},
        CredentialsCase{"FortySecondsLeft", 40, std::nullopt, false, {}},
        CredentialsCase{"RefreshCutOff",
                        20,
                        QJsonObject{{QStringLiteral("drop"), true}},
                        false,
                        {QStringLiteral("PowerSync: Token expired/expiring, refreshing session..."),
                         QStringLiteral("PowerSync: Session refresh failed: ")}}),
    [](const ::testing::TestParamInfo<CredentialsCase>& param) {
        return std::string(param.param.name);
    });

// With an empty session and no user id, the connector returns no credentials and logs why.
TEST(FetchCredentialsWithoutSession, GivesNothing) {
    const std::unique_ptr<supabase::Client> client = clientWithSession(QJsonObject{});
    PowerSyncLog log;
    SupabaseConnector connector(std::nullopt, client.get());
    EXPECT_EQ(run(connector.fetchCredentials()), std::nullopt);
    EXPECT_TRUE(
        log.contains(QStringLiteral("PowerSync: No active session, cannot get credentials")));
}

} // namespace
