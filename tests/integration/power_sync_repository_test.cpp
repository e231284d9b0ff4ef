// The one synchronised local database of the process against the local backend: opening and
// switching per user, who may use it, waiting for a sync, and changes travelling between users.
// The support directory is a temporary folder (XDG_DATA_HOME) for the whole run.

#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "screens/changes_not_saved.h"
#include "services/local_migrations.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "services/supabase_connector.h"
#include "support/sync_backend_support.h"
#include "utils/timestamp.h"
#include "utils/uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace sync_testing;
using testing_support::eventually;
using testing_support::run;

// Generous: the sync client retries failed uploads and connections after a few seconds.
constexpr int kSyncWaitMs = 60000;

// Points XDG_DATA_HOME at a temporary folder before any test runs. The folder lives as long as the
// environment object, and gtest keeps that object until the end of the run.
class SupportDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        qputenv("XDG_DATA_HOME", _dir.path().toUtf8());
    }

private:
    QTemporaryDir _dir;
};

// Registers the environment during static initialisation; the variable exists only so that the
// call happens. gtest takes ownership of the object.
const auto* const kSupportDirectory = ::testing::AddGlobalTestEnvironment(new SupportDirectory);

QString supportDirectory() {
    // On Linux, Qt resolves this writable location under XDG_DATA_HOME, so it points inside the
    // temporary folder set up above.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Builds the expected file name, brelo_<id>.db, independently of the repository so the two can be
// compared. It performs no validation of the id.
QString fileOf(const QString& userId) {
    return QDir(supportDirectory())
        .filePath(QStringLiteral("brelo_") + userId + QStringLiteral(".db"));
}

// Returns an empty map when no row has that id, which the tests use to mean "absent". The table
// name is concatenated into the SQL, so callers pass only fixed names.
QVariantMap localRow(powersync::Database& database, const QString& table, const QString& id) {
    const std::optional<QVariantMap> row = run(database.getOptional(
        QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE id = ?"), {id}));
    return row.value_or(QVariantMap());
}

void localWrite(powersync::Database& database, const QString& sql, const QVariantList& params) {
    (void)run(database.execute(sql, params));
}

// Writes the row locally; uploading it is left to the sync queue. Position is 0, and both
// timestamps share one value.
void insertList(powersync::Database& database, const QString& id, const QString& owner,
                const QString& name = QStringLiteral("Groceries")) {
    const QString now = Timestamp::now().text();
    localWrite(database,
               QStringLiteral("INSERT INTO lists (id, name, owner_id, position, created_at, "
                              "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
               {id, name, owner, 0, now, now});
}

// Inserts an unchecked item at position 0, attributed to `addedBy`, again with one timestamp for
// both columns.
void insertItem(powersync::Database& database, const QString& id, const QString& listId,
                const QString& addedBy, const QString& name) {
    const QString now = Timestamp::now().text();
    localWrite(
        database,
        QStringLiteral("INSERT INTO items (id, list_id, name, added_by, position, is_checked, "
                       "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, listId, name, addedBy, 0, 0, now, now});
}

// True once the local upload queue is empty. This covers changes the backend refused as well as
// accepted ones, because the queue moves past refusals.
bool uploaded(powersync::Database& database) {
    return run(database.pendingUploadCount()) == 0;
}

// This test runs first: nothing has opened a database in this process yet.
TEST(PowerSyncRepositoryBeforeAnyDatabase, HasNothingToOfferAndOpensNothingWithoutASession) {
    PowerSyncRepository repository;
    // Obtains the process-wide client first and discards the result; the next line then checks
    // that the client has no session.
    processClient();
    ASSERT_FALSE(processClient().currentSession().has_value());

    // Collects the log lines written while it exists. The tests check them by exact text.
    PowerSyncLog log;
    run(repository.initialize());
    EXPECT_TRUE(
        log.contains(QStringLiteral("PowerSync: No session, deferring DB init until login.")));
    EXPECT_FALSE(repository.isPowerSyncInitialized());
    // Without a database there is nothing to wait for, so the wait reports false.
    EXPECT_FALSE(run(repository.waitForFirstSync(std::chrono::seconds(10))));
    try {
        (void)repository.db();
        ADD_FAILURE() << "db() without a database must throw";
    } catch (const PowerSyncStateError& error) {
        EXPECT_STREQ(error.what(), "PowerSync database not initialized. Call "
                                   "PowerSyncRepository().switchToUser(userId) first.");
    }
    // Neither of these has anything to act on.
    run(repository.reconnect());
    run(repository.disconnect());
    // Passes when the folder does not exist or holds no database files, so no call above created a
    // file.
    EXPECT_FALSE(QDir(supportDirectory()).exists() &&
                 !QDir(supportDirectory()).entryList({QStringLiteral("*.db")}).isEmpty());
}

class PowerSyncRepositoryTest : public ::testing::Test {
protected:
    // Resets both before and after each test, so faults armed by an earlier failed test cannot
    // leak in.
    void SetUp() override { BackendAdmin::reset(); }
    void TearDown() override { BackendAdmin::reset(); }

    // A new user, signed in on the process-wide client; its session.
    static QJsonObject signInNewUser(const QString& name) {
        const QJsonObject session = BackendAdmin::createUser(name);
        signInProcessClient(session);
        return session;
    }
    // Signs the process-wide client in again as the user of `session`, with a fresh session.
    static void signInAgain(const QJsonObject& session) {
        // Reads the email from the session's user object and asks the admin endpoint for a new
        // session for that same email. The process client then holds a different session for the
        // same user.
        const QString email = session.value(QStringLiteral("user"))
                                  .toObject()
                                  .value(QStringLiteral("email"))
                                  .toString();
        signInProcessClient(
            BackendAdmin::admin(QStringLiteral("users"),
                                {{"email", email}, {"name", QStringLiteral("Again")}})
                .json());
    }

    // A new repository for each test. The database it opens and the process-wide client are still
    // shared across tests.
    PowerSyncRepository repository;
};

TEST_F(PowerSyncRepositoryTest, DatabasePathAcceptsOnlyUuids) {
    const QString id = QStringLiteral("0b6f3c1e-2a4d-4c8e-9f10-123456789abc");
    EXPECT_EQ(repository.getDatabasePath(id), QDir::toNativeSeparators(fileOf(id)));
    EXPECT_EQ(QFileInfo(repository.getDatabasePath(id)).fileName(),
              QStringLiteral("brelo_0b6f3c1e-2a4d-4c8e-9f10-123456789abc.db"));
    EXPECT_NO_THROW((void)repository.getDatabasePath(id.toUpper()));

    // The rejected ids are: empty, two path-traversal forms, a trailing newline, no hyphens, a
    // non-hex 'g', a Windows path and the literal "null". Upper case, checked above, is accepted.
    for (const QString& bad : {QString(), QStringLiteral("../0b6f3c1e-2a4d-4c8e-9f10-123456789abc"),
                               QStringLiteral("0b6f3c1e-2a4d-4c8e-9f10-123456789abc/../x"),
                               QStringLiteral("0b6f3c1e-2a4d-4c8e-9f10-123456789abc\n"),
                               QStringLiteral("0b6f3c1e2a4d4c8e9f10123456789abc"),
                               QStringLiteral("0b6f3c1e-2a4d-4c8e-9f10-123456789abg"),
                               QStringLiteral("C:\\temp\\x"), QStringLiteral("null")}) {
        EXPECT_FALSE(PowerSyncRepository::isValidUserId(bad)) << bad.toStdString();
        EXPECT_THROW((void)repository.getDatabasePath(bad), InvalidUserIdError)
            << bad.toStdString();
    }
}

TEST_F(PowerSyncRepositoryTest, SwitchingUsersOpensAndClosesTheRightFiles) {
    const QJsonObject aliceSession = signInNewUser(QStringLiteral("Alice"));
    const QString alice = userIdOf(aliceSession);
    QSignalSpy changes(&powerSyncDatabaseNotifier(), &PowerSyncDatabaseNotifier::databaseChanged);
    PowerSyncLog log;

    run(repository.switchToUser(alice));
    EXPECT_TRUE(QFileInfo::exists(fileOf(alice)));
    ASSERT_TRUE(repository.isPowerSyncInitialized());
    std::shared_ptr<powersync::Database> aliceDatabase = repository.db();
    EXPECT_EQ(QFileInfo(aliceDatabase->path()).canonicalFilePath(),
              QFileInfo(fileOf(alice)).canonicalFilePath());
    // `databaseChanged` fires at least once when a database opens, so screens can pick up the new
    // handle.
    EXPECT_GE(changes.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: Opening database for user ") + alice +
                             QStringLiteral(" at: ") + repository.getDatabasePath(alice)));
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: User ") + alice +
                             QStringLiteral(" database ready and syncing.")));
    const QString aliceList = Uuid::v4();
    insertList(*aliceDatabase, aliceList, alice);

    // The same user again only reconnects.
    run(repository.switchToUser(alice));
    // The same user returns the very same shared handle, not a reopened one.
    EXPECT_EQ(repository.db(), aliceDatabase);
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: Already on user ") + alice +
                             QStringLiteral(" DB, reconnecting sync...")));
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: Reconnected.")));

    // Another user: Alice's database is closed (its handle refuses work) and her file kept.
    const QString bob = userIdOf(signInNewUser(QStringLiteral("Bob")));
    // Signing Bob in on the shared client is enough to make the repository report "not
    // initialized". Alice's database is still open, but it no longer belongs to the session's
    // user.
    EXPECT_FALSE(repository.isPowerSyncInitialized());
    changes.clear();
    run(repository.switchToUser(bob));
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: Closing old DB for user ") + alice +
                             QStringLiteral("...")));
    EXPECT_GE(changes.count(), 2); // closed, then opened
    ASSERT_TRUE(repository.isPowerSyncInitialized());
    EXPECT_EQ(QFileInfo(repository.db()->path()).canonicalFilePath(),
              QFileInfo(fileOf(bob)).canonicalFilePath());
    // The handle kept from before the switch is closed and refuses queries. Alice's file still
    // exists on disk.
    EXPECT_ANY_THROW(run(aliceDatabase->getAll(QStringLiteral("SELECT 1"))));
    EXPECT_TRUE(QFileInfo::exists(fileOf(alice)));
    // Bob's file is separate, so Alice's list does not appear in it.
    EXPECT_TRUE(localRow(*repository.db(), QStringLiteral("lists"), aliceList).isEmpty());
    // Once the test drops its last reference, the closed database is freed, which shows the
    // repository holds no reference to it. The check polls because the release may not happen
    // immediately.
    const std::weak_ptr<powersync::Database> closed = aliceDatabase;
    aliceDatabase.reset();
    EXPECT_TRUE(eventually([&] { return closed.expired(); }));

    // Signed out, or signed in as someone else: Bob's database stays open but is not handed out.
    run(processClient().signOut());
    EXPECT_FALSE(repository.isPowerSyncInitialized());
    EXPECT_THROW((void)repository.db(), PowerSyncStateError);
    signInAgain(aliceSession);
    EXPECT_FALSE(repository.isPowerSyncInitialized());

    // Back to Alice: her file is opened again, with what she wrote.
    run(repository.switchToUser(alice));
    ASSERT_TRUE(repository.isPowerSyncInitialized());
    EXPECT_EQ(localRow(*repository.db(), QStringLiteral("lists"), aliceList)
                  .value(QStringLiteral("owner_id")),
              alice);
}

TEST_F(PowerSyncRepositoryTest, UserIdThatIsNotAUuidOpensNothingAndKeepsTheOpenDatabase) {
    const QString dana = userIdOf(signInNewUser(QStringLiteral("Dana")));
    run(repository.switchToUser(dana));
    const std::shared_ptr<powersync::Database> open = repository.db();

    // The invalid id is rejected before anything is closed or created. The open database stays
    // current and usable, and no file appears at the traversal target.
    EXPECT_THROW(run(repository.switchToUser(QStringLiteral("../../evil"))), InvalidUserIdError);
    EXPECT_EQ(repository.db(), open);
    EXPECT_NO_THROW(run(open->getAll(QStringLiteral("SELECT 1"))));
    EXPECT_FALSE(
        QFileInfo::exists(QDir(supportDirectory()).filePath(QStringLiteral("../../evil.db"))));
}

TEST_F(PowerSyncRepositoryTest, WaitForFirstSyncCountsOnlyASyncAfterTheCall) {
    const QString erin = userIdOf(signInNewUser(QStringLiteral("Erin")));
    run(repository.switchToUser(erin));
    // First waits for an initial sync to finish, so the flag stored with the database is already
    // true.
    ASSERT_TRUE(
        eventually([&] { return repository.db()->currentStatus().hasSynced; }, kSyncWaitMs));

    PowerSyncLog log;
    // After a reconnect, a fresh sync completes and the wait returns true.
    run(repository.reconnect());
    EXPECT_TRUE(run(repository.waitForFirstSync(std::chrono::seconds(30))));
    EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: First sync completed.")));

    // Offline: the flag stored with the database still says synced, and must not count.
    BackendAdmin::armFault(QStringLiteral("sync/stream"), {{"status", 503}}, 1000);
    run(repository.reconnect());
    ASSERT_TRUE(repository.db()->currentStatus().hasSynced);
    log.clear();
    EXPECT_FALSE(run(repository.waitForFirstSync(std::chrono::seconds(2))));
    EXPECT_TRUE(log.contains(
        QStringLiteral("PowerSync: First sync timed out after 2s, proceeding with local data.")));
}

TEST_F(PowerSyncRepositoryTest, TwoUsersOnTwoDatabasesSeeEachOthersChanges) {
    // Frank through the repository, Grace on a database and client of her own.
    const QString frank = userIdOf(signInNewUser(QStringLiteral("Frank")));
    run(repository.switchToUser(frank));
    const std::shared_ptr<powersync::Database> frankDb = repository.db();

    const QJsonObject graceSession = BackendAdmin::createUser(QStringLiteral("Grace"));
    const QString grace = userIdOf(graceSession);
    const std::unique_ptr<supabase::Client> graceClient = clientWithSession(graceSession);
    QTemporaryDir graceDir;
    powersync::DatabaseOptions options;
    options.path = graceDir.filePath(QStringLiteral("grace.db"));
    options.schema = localSchema();
    powersync::Database graceDb(std::move(options));
    run(graceDb.waitForReady());
    run(LocalMigrations::apply(graceDb));
    run(graceDb.connect(std::make_shared<SupabaseConnector>(grace, graceClient.get())));

    // Frank's list gets its invite code from the backend; Grace joins with it.
    const QString listId = Uuid::v4();
    insertList(*frankDb, listId, frank, QStringLiteral("Shared"));
    // The invite code is filled in by the backend and reaches Frank only through the download, so
    // the test polls for a non-null value.
    ASSERT_TRUE(eventually(
        [&] {
            return !localRow(*frankDb, QStringLiteral("lists"), listId)
                        .value(QStringLiteral("invite_code"))
                        .isNull();
        },
        kSyncWaitMs));
    const QString code = localRow(*frankDb, QStringLiteral("lists"), listId)
                             .value(QStringLiteral("invite_code"))
                             .toString();
    // The join call returns one row, the new membership; the list then syncs down to Grace.
    const QJsonArray joined =
        run(graceClient->rpc(QStringLiteral("join_list_by_invite_code"), {{"code", code}})
                .execute())
            .toArray();
    ASSERT_EQ(joined.size(), 1); // the join function made the membership
    ASSERT_TRUE(
        eventually([&] { return !localRow(graceDb, QStringLiteral("lists"), listId).isEmpty(); },
                   kSyncWaitMs));

    // A write by one reaches the other, both ways.
    const QString itemId = Uuid::v4();
    // Frank's insert must reach Grace. Grace's tick, with `checked_by` set to her, must then reach
    // Frank.
    insertItem(*frankDb, itemId, listId, frank, QStringLiteral("Coffee"));
    ASSERT_TRUE(eventually(
        [&] {
            return localRow(graceDb, QStringLiteral("items"), itemId)
                       .value(QStringLiteral("name")) == QStringLiteral("Coffee");
        },
        kSyncWaitMs));
    localWrite(graceDb,
               QStringLiteral("UPDATE items SET is_checked = 1, checked_by = ? WHERE id = ?"),
               {grace, itemId});
    EXPECT_TRUE(eventually(
        [&] {
            const QVariantMap item = localRow(*frankDb, QStringLiteral("items"), itemId);
            return item.value(QStringLiteral("is_checked")).toLongLong() == 1 &&
                   item.value(QStringLiteral("checked_by")) == grace;
        },
        kSyncWaitMs));
    // Grace's database is not owned by the repository, so the test closes it itself.
    run(graceDb.close());
}

TEST_F(PowerSyncRepositoryTest, OfflineTickIsNotUndoneByAnOlderDownload) {
    const QJsonObject henrySession = signInNewUser(QStringLiteral("Henry"));
    const QString henry = userIdOf(henrySession);
    run(repository.switchToUser(henry));
    const std::shared_ptr<powersync::Database> db = repository.db();
    // A second session for the same email stands in for Henry's other device, writing directly to
    // the backend.
    const std::unique_ptr<supabase::Client> otherDevice =
        clientWithSession(BackendAdmin::admin(QStringLiteral("users"),
                                              {{"email", henrySession.value(QStringLiteral("user"))
                                                             .toObject()
                                                             .value(QStringLiteral("email"))
                                                             .toString()},
                                               {"name", QStringLiteral("Henry")}})
                              .json());

    const QString listId = Uuid::v4();
    const QString itemId = Uuid::v4();
    insertList(*db, listId, henry);
    insertItem(*db, itemId, listId, henry, QStringLiteral("Eggs"));
    // Waits until both rows are uploaded, then confirms the server sees the item.
    ASSERT_TRUE(eventually([&] { return uploaded(*db); }, kSyncWaitMs));
    ASSERT_EQ(serverRows(*otherDevice, QStringLiteral("items"), itemId).size(), 1);

    // Offline, the item is ticked here, while the other device renames it on the backend: the
    // next download carries it renamed but unticked. Back online, the tick still cannot be
    // uploaded.
    run(repository.disconnect());
    localWrite(*db, QStringLiteral("UPDATE items SET is_checked = 1, checked_by = ? WHERE id = ?"),
               {henry, itemId});
    (void)run(otherDevice->from(QStringLiteral("items"))
                  .update({{"name", QStringLiteral("Free-range eggs")}})
                  .eq(QStringLiteral("id"), itemId)
                  .execute());
    // After the rename on the backend, item writes fail with 503. The tick stays queued while
    // downloads continue after the reconnect.
    BackendAdmin::armFault(QStringLiteral("rest/items"), {{"status", 503}}, 1000);
    run(repository.reconnect());
    // Wait until that download has arrived in the sync client's storage.
    ASSERT_TRUE(eventually(
        [&] {
            // Looks in the sync client's own operation log for the downloaded row carrying the new
            // name. This proves the download has arrived.
            return run(db->execute(QStringLiteral("SELECT 1 FROM ps_oplog WHERE row_id = ? AND "
                                                  "data LIKE '%Free-range eggs%'"),
                                   {itemId}))
                       .rows.size() == 1;
        },
        kSyncWaitMs));
    EXPECT_TRUE(eventually([] { return syncIssueNotifier().hasIssue(); }, kSyncWaitMs));
    // Even with the newer download present, the local row keeps the pending tick and the old name.
    // The pending upload holds back the downloaded state.
    QVariantMap item = localRow(*db, QStringLiteral("items"), itemId);
    EXPECT_EQ(item.value(QStringLiteral("is_checked")).toLongLong(), 1);
    EXPECT_EQ(item.value(QStringLiteral("name")), QStringLiteral("Eggs"));

    // Back online: the tick is uploaded, and then the backend's state (ticked and renamed) lands.
    BackendAdmin::reset();
    ASSERT_TRUE(eventually(
        [&] {
            const QVariantMap row = localRow(*db, QStringLiteral("items"), itemId);
            return row.value(QStringLiteral("name")) == QStringLiteral("Free-range eggs");
        },
        kSyncWaitMs));
    item = localRow(*db, QStringLiteral("items"), itemId);
    EXPECT_EQ(item.value(QStringLiteral("is_checked")).toLongLong(), 1);
    EXPECT_EQ(serverRows(*otherDevice, QStringLiteral("items"), itemId)
                  .at(0)[QStringLiteral("is_checked")],
              QJsonValue(true));
    EXPECT_TRUE(eventually([] { return !syncIssueNotifier().hasIssue(); }, kSyncWaitMs));
}

TEST_F(PowerSyncRepositoryTest, RejectedChangeIsSetAsideAndTheQueueGoesOn) {
    const QString ivan = userIdOf(signInNewUser(QStringLiteral("Ivan")));
    const QString stranger = userIdOf(BackendAdmin::createUser(QStringLiteral("Stranger")));
    run(repository.switchToUser(ivan));
    const std::shared_ptr<powersync::Database> db = repository.db();

    const QString refused = Uuid::v4();
    const QString accepted = Uuid::v4();
    // Ivan creates a list owned by a stranger, which the backend refuses, and one owned by
    // himself.
    insertList(*db, refused, stranger);
    insertList(*db, accepted, ivan);

    // The queue still empties. Only the refused insert is set aside, with the PostgreSQL code for
    // insufficient privilege.
    ASSERT_TRUE(eventually([&] { return uploaded(*db); }, kSyncWaitMs));
    const QList<RejectedChange> rejected = run(RejectedChanges::all(*db));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).rowId, refused);
    EXPECT_EQ(rejected.at(0).errorCode, QStringLiteral("42501"));
    // The refused list is gone locally once the backend's state has been applied; the other stays.
    EXPECT_TRUE(eventually(
        [&] { return localRow(*db, QStringLiteral("lists"), refused).isEmpty(); }, kSyncWaitMs));
    EXPECT_EQ(localRow(*db, QStringLiteral("lists"), accepted).value(QStringLiteral("owner_id")),
              ivan);
}

TEST_F(PowerSyncRepositoryTest, ChangesNotSavedListsTheSignedInUsersSetAsideChanges) {
    const QString judy = userIdOf(signInNewUser(QStringLiteral("Judy")));
    const QString stranger = userIdOf(BackendAdmin::createUser(QStringLiteral("Stranger")));
    // Made before the database opens, as the main screen's panel state may be.
    ChangesNotSaved changes;
    EXPECT_EQ(changes.count(), 0);
    run(repository.switchToUser(judy));
    const std::shared_ptr<powersync::Database> db = repository.db();

    const QString refused = Uuid::v4();
    insertList(*db, refused, stranger, QStringLiteral("Not mine"));
    // The refused insert shows up as one unseen entry, with its list name as the title and "Added"
    // as the operation. It also raises the shared sync issue.
    ASSERT_TRUE(eventually([&] { return changes.count() == 1; }, kSyncWaitMs));
    EXPECT_TRUE(changes.hasUnseen());
    EXPECT_EQ(syncIssueNotifier().value().message, RejectedChanges::kSyncIssueMessage);
    const QModelIndex row = changes.changes()->index(0);
    EXPECT_EQ(row.data(RejectedChangesModel::TitleRole).toString(), QStringLiteral("Not mine"));
    EXPECT_EQ(row.data(RejectedChangesModel::OperationTextRole).toString(),
              QStringLiteral("Added"));

    QSignalSpy opened(&changes, &ChangesNotSaved::openRequested);
    // Opening the panel emits `openRequested` once, marks the entries as seen and clears the sync
    // issue.
    changes.openChangesNotSaved();
    EXPECT_EQ(opened.size(), 1);
    ASSERT_TRUE(eventually([&] { return !changes.hasUnseen(); }, kSyncWaitMs));
    EXPECT_FALSE(syncIssueNotifier().hasIssue());

    QSignalSpy finished(&changes, &ChangesNotSaved::actionFinished);
    // Discards the entry by its queue id. `actionFinished` fires once with true as its second
    // argument, and no error text is set.
    changes.discard(row.data(RejectedChangesModel::QueueIdRole).toLongLong());
    ASSERT_TRUE(eventually([&] { return changes.count() == 0; }, kSyncWaitMs));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_TRUE(changes.errorText().isEmpty());
}

} // namespace
