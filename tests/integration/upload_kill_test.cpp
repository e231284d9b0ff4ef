// The application killed while it uploads a transaction with a change the backend refuses:
// whenever the process dies, the change is either still queued (and set aside by the next
// attempt) or set aside and off the queue, never lost and never both. The upload runs in a
// child process (upload_child) that is killed with SIGKILL at a marked step, recognised by the
// line the connector writes there.

#include "models/local_schema.h"
#include "platform/sqlite/connection.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "services/rejected_changes.h"
#include "support/sync_backend_support.h"
#include "utils/uuid.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace sync_testing;
using testing_support::run;

struct KillCase {
    const char* name;
    // The connector's line after which the child is killed.
    QString killAfter;
    // Whether the database's write lock is held meanwhile, so that the child is caught between
    // the backend's answer and its own write.
    bool holdWriteLock;
    // What the kill left: the transaction still queued, or already set aside.
    bool stillQueued;
};

class UploadKill : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        BackendAdmin::reset();
        session = BackendAdmin::createUser(QStringLiteral("Killed"));
        userId = userIdOf(session);
        client = clientWithSession(session);
        databasePath = _dir.filePath(QStringLiteral("local.db"));
        QFile file(_dir.filePath(QStringLiteral("session.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(session).toJson());
    }
    void TearDown() override { BackendAdmin::reset(); }

    std::unique_ptr<powersync::Database> openDatabase() {
        powersync::DatabaseOptions options;
        options.path = databasePath;
        options.schema = localSchema();
        auto database = std::make_unique<powersync::Database>(std::move(options));
        run(database->waitForReady());
        run(LocalMigrations::apply(*database));
        return database;
    }

    // Starts upload_child on the database; its standard error (the connector's lines) is read
    // line by line.
    void startChild(QProcess& child) {
        child.setProgram(QStringLiteral(UPLOAD_CHILD));
        child.setArguments({databasePath, _dir.filePath(QStringLiteral("session.json"))});
        child.start();
        ASSERT_TRUE(child.waitForStarted());
    }
    // Waits until the child wrote `line`; false when it ended first.
    static bool waitForLine(QProcess& child, const QString& line, QString& seen) {
        return QTest::qWaitFor(
                   [&] {
                       seen += QString::fromUtf8(child.readAllStandardError());
                       return seen.contains(line) || child.state() == QProcess::NotRunning;
                   },
                   60'000) &&
               seen.contains(line);
    }

    QTemporaryDir _dir;
    QJsonObject session;
    QString userId;
    std::unique_ptr<supabase::Client> client;
    QString databasePath;
};

TEST_P(UploadKill, NeitherLosesNorDoublesTheRefusedChange) {
    const KillCase& c = GetParam();
    const QString stranger = userIdOf(BackendAdmin::createUser(QStringLiteral("Stranger")));
    const QString refused = Uuid::v4();
    const QString accepted = Uuid::v4();
    {
        // One local transaction: a list the backend accepts, one it refuses for good.
        const std::unique_ptr<powersync::Database> database = openDatabase();
        auto writeBoth = [&](powersync::Transaction& tx) {
            const QString sql = QStringLiteral(
                "INSERT INTO lists (id, name, owner_id, position) VALUES (?, ?, ?, 0)");
            tx.execute(sql, {accepted, QStringLiteral("Mine"), userId});
            tx.execute(sql, {refused, QStringLiteral("Not mine"), stranger});
        };
        run(database->writeTransaction(std::move(writeBoth)));
        run(database->close());
    }

    std::optional<sqlite::Connection> lock;
    if (c.holdWriteLock) {
        // The backend takes its time with the refusal, so the lock is surely taken before the
        // child has the answer.
        BackendAdmin::armFault(QStringLiteral("rest/lists"),
                               QJsonObject{{QStringLiteral("delay_ms"), 1500}}, 2);
    }
    QProcess child;
    startChild(child);
    QString output;
    if (c.holdWriteLock) {
        ASSERT_TRUE(waitForLine(child, QStringLiteral("PowerSync: === UPLOAD START ==="), output))
            << output.toStdString();
        lock.emplace(databasePath);
        lock->exec(QStringLiteral("PRAGMA busy_timeout = 30000; BEGIN IMMEDIATE"));
    }
    ASSERT_TRUE(waitForLine(child, c.killAfter, output)) << output.toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    lock.reset(); // rolls back: the lock held nothing

    {
        const std::unique_ptr<powersync::Database> database = openDatabase();
        const QList<RejectedChange> setAside = run(RejectedChanges::all(*database));
        EXPECT_EQ(run(database->pendingUploadCount()), c.stillQueued ? 2 : 0);
        EXPECT_EQ(setAside.size(), c.stillQueued ? 0 : 1);
        run(database->close());
    }

    // The next start sends the transaction again when it was still queued; either way the
    // refused change ends up set aside exactly once and the accepted one on the backend.
    QProcess again;
    startChild(again);
    again.closeWriteChannel();
    ASSERT_TRUE(again.waitForFinished(60'000));
    ASSERT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    const std::unique_ptr<powersync::Database> database = openDatabase();
    EXPECT_EQ(run(database->pendingUploadCount()), 0);
    const QList<RejectedChange> setAside = run(RejectedChanges::all(*database));
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(setAside.at(0).rowId, refused);
    EXPECT_EQ(setAside.at(0).errorCode, QStringLiteral("42501"));
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), accepted).size(), 1);
    EXPECT_EQ(serverRows(*client, QStringLiteral("lists"), refused).size(), 0);
    run(database->close());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadKill,
    ::testing::Values(
        KillCase{"BetweenTheRefusalAndTheSetAsideWrite",
                 QStringLiteral("PowerSync:   (rejected for good — set aside in rejected_changes)"),
                 true, true},
        KillCase{"RightAfterTheSetAsideWrite",
                 QStringLiteral("PowerSync: Set aside 1 rejected change(s)"), false, false}),
    [](const ::testing::TestParamInfo<KillCase>& param) { return std::string(param.param.name); });

} // namespace
