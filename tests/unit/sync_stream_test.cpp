// The sync loop against a scripted service on loopback: what the client asks for, how it applies
// what it gets, and how it recovers when the stream or the credentials fail.
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "platform/sync/ndjson_lines.h"
#include "support/async.h"
#include "support/fake_sync_service.h"
#include "support/sync_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using powersync::Credentials;
using powersync::Database;
using powersync::SyncStatus;
using sync_lines::Bucket;
using sync_lines::Op;
using testing_support::eventually;
using testing_support::run;

namespace {

// Builds the column values of an items row, always in list L1, with is_checked given as 0 or 1.
QJsonObject item(const QString& name, int checked) {
    return {{"list_id", "L1"}, {"name", name}, {"is_checked", checked}};
}

class SyncStreamTest : public ::testing::Test {
protected:
    // Each test gets a fresh database file in its own temporary directory, opened with the shared
    // test schema and awaited until ready before anything connects.
    void SetUp() override {
        powersync::DatabaseOptions options;
        options.path = dir.filePath(QStringLiteral("client.db"));
        options.schema = sync_test::testSchema();
        db = std::make_unique<Database>(options);
        run(db->waitForReady());
        connector = std::make_shared<sync_test::ScriptedConnector>();
        // Every fetch returns a new token numbered by credentialRequests, so tests can tell a
        // reused token from a refetched one. The first stream is expected to carry token-1, so the
        // count is already raised when this runs. An empty endpoint falls back to the service's
        // own address.
        connector->credentials = [this]() -> std::optional<Credentials> {
            return Credentials{endpoint.isEmpty() ? service.endpoint() : endpoint,
                               QStringLiteral("token-%1").arg(connector->credentialRequests),
                               std::nullopt};
        };
    }
    // Closing is awaited here, while the service and the directory still exist, because members
    // are destroyed only after TearDown returns.
    void TearDown() override { run(db->close()); }

    void connect() {
        powersync::SyncOptions options;
        // A 50 ms retry delay keeps the reconnect tests quick, and a zero crudThrottle removes any
        // wait before uploads.
        options.retryDelay = 50ms;
        options.crudThrottle = 0ms;
        run(db->connect(connector, options));
    }

    // A first complete sync of one bucket holding item I1 (op 1) and list L1 (op 2).
    void initialSync() {
        connect();
        ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));
        // Bucket b1 is announced with checksum 300, the sum of the op checksums 100 and 200 sent
        // next, and with 2 ops. The rows only become visible at checkpointComplete.
        service.sendLine(sync_lines::checkpoint("2", {{"b1", 100 + 200, 2}}));
        service.sendLine(sync_lines::data(
            "b1", {{"1", "PUT", "items", "I1", item("Milk", 0), 100},
                   {"2", "PUT", "lists", "L1", {{"name", "Home"}, {"position", 0}}, 200}}));
        service.sendLine(sync_lines::checkpointComplete("2"));
        // hasSynced turning true shows the checkpoint was validated and applied.
        ASSERT_TRUE(eventually([&] { return db->currentStatus().hasSynced; }));
    }

    QVariant checkedOf(const QString& id) {
        // is_checked comes back as a qlonglong, so callers compare it with
        // QVariant(qlonglong(...)).
        return run(db->get("SELECT is_checked FROM items WHERE id = ?", {id})).value("is_checked");
    }

    // Declared first so it is destroyed last, after the database that keeps its file inside it.
    QTemporaryDir dir;
    FakeSyncService service;
    QString endpoint;
    std::unique_ptr<Database> db;
    std::shared_ptr<sync_test::ScriptedConnector> connector;
};

TEST_F(SyncStreamTest, FirstSyncAppliesACompleteCheckpoint) {
    // The spy records from before connecting, so the tablesChanged event of the apply step is
    // captured.
    QSignalSpy changes(db.get(), &Database::tablesChanged);
    // The watch needs its first, empty result before connecting, so a later count of 2 rows can
    // only come from the sync.
    auto query = db->watch("SELECT name FROM items ORDER BY name");
    ASSERT_TRUE(eventually([&] { return query->hasResult(); }));
    connect();
    ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));

    const FakeSyncService::Request& request = service.requests().front();
    // The first stream carries the first fetched token, in the form "Token <token>".
    EXPECT_EQ(request.headers.value("authorization"), "Token token-1");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = service.lastStreamBody();
    // An empty buckets list means the client holds no bucket state yet and asks for everything. 36
    // characters is the length of a UUID in its hyphenated text form.
    EXPECT_TRUE(body.value("buckets").toArray().isEmpty());
    EXPECT_EQ(body.value("client_id").toString().size(), 36);
    EXPECT_TRUE(body.value("include_checksum").toBool());
    ASSERT_TRUE(eventually([&] { return db->currentStatus().connected; }));

    // Checksum 60 is 10 + 20 + 30 over three ops. Only two arrive before the next assertions, so
    // downloadedOperations reaches 2 of totalOperations 3 while downloading stays true.
    service.sendLine(sync_lines::checkpoint("3", {{"b1", 10 + 20 + 30, 3}}));
    service.sendLine(sync_lines::data("b1", {{"1", "PUT", "items", "I1", item("Milk", 0), 10},
                                             {"2", "PUT", "items", "I2", item("Eggs", 1), 20}}));
    ASSERT_TRUE(eventually([&] { return db->currentStatus().downloadedOperations == 2; }));
    EXPECT_TRUE(db->currentStatus().downloading);
    EXPECT_EQ(db->currentStatus().totalOperations, 3);
    // Nothing shows before the checkpoint is complete.
    EXPECT_TRUE(run(db->getAll("SELECT id FROM items")).isEmpty());

    service.sendLine(sync_lines::data("b1", {{"3", "PUT", "lists", "L1", {{"name", "Home"}}, 30}}));
    service.sendLine(sync_lines::checkpointComplete("3"));
    // Waiting for 2 rows waits for the watched query to run again after the apply, which shows
    // both items became visible together.
    ASSERT_TRUE(eventually([&] { return query->rows().size() == 2; }));
    const SyncStatus status = db->currentStatus();
    EXPECT_TRUE(status.hasSynced);
    EXPECT_FALSE(status.downloading);
    EXPECT_TRUE(status.lastSyncedAt.isValid());
    EXPECT_LE(qAbs(status.lastSyncedAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(checkedOf("I2"), QVariant(qlonglong(1)));
    bool sawApply = false;
    for (const auto& event : changes) {
        // One tablesChanged event must name both tables at once, which shows the checkpoint was
        // applied as a single change.
        sawApply |= event[0].value<QSet<QString>>() == QSet<QString>{"items", "lists"};
    }
    EXPECT_TRUE(sawApply);
    // The persisted part of the status is there again after reopening.
    run(db->close());
    // A new Database on the same file, never connected, must restore hasSynced and lastSyncedAt
    // from disk.
    powersync::DatabaseOptions options;
    options.path = dir.filePath(QStringLiteral("client.db"));
    options.schema = sync_test::testSchema();
    db = std::make_unique<Database>(options);
    ASSERT_TRUE(eventually([&] { return db->currentStatus().hasSynced; }));
    EXPECT_EQ(db->currentStatus().lastSyncedAt, status.lastSyncedAt);
}

TEST_F(SyncStreamTest, PendingLocalChangeIsNotUndoneByOlderServerState) {
    initialSync();
    bool holdUploads = true;
    // While holdUploads is true the upload returns without taking the next CRUD transaction, so
    // the local change stays queued and pending.
    connector->upload = [&](Database& database) -> QCoro::Task<> {
        if (holdUploads) {
            co_return; // not accepted yet: stays queued
        }
        auto transaction = co_await database.getNextCrudTransaction();
        if (transaction) {
            co_await transaction->complete();
        }
    };
    // Ticked offline-style: the change is queued, the upload does not get through.
    run(db->execute("UPDATE items SET is_checked = 1 WHERE id = 'I1'"));
    ASSERT_TRUE(eventually([&] { return connector->uploadCalls >= 1; }));

    // The service still has the unticked row (another user renamed it meanwhile).
    service.sendLine(sync_lines::checkpointDiff("3", {{"b1", 300 + 300, 3}}));
    service.sendLine(
        sync_lines::data("b1", {{"3", "PUT", "items", "I1", item("Oat milk", 0), 300}}));
    service.sendLine(sync_lines::checkpointComplete("3"));
    // A later line proves the checkpoint was processed (and held back).
    service.sendLine(sync_lines::tokenExpiresIn(3600));
    // downloading stays true while the completed checkpoint waits, and the row keeps its local
    // tick and its old name Milk.
    ASSERT_TRUE(eventually([&] { return db->currentStatus().downloading; }));
    EXPECT_EQ(checkedOf("I1"), QVariant(qlonglong(1)));
    EXPECT_EQ(run(db->get("SELECT name FROM items WHERE id = 'I1'")).value("name"), "Milk");

    // The upload goes through; the client asks for a write checkpoint and keeps waiting for it.
    service.setNextWriteCheckpoint(7);
    holdUploads = false;
    ASSERT_TRUE(eventually([&] { return service.writeCheckpointRequests() == 1; }));
    EXPECT_EQ(run(db->pendingUploadCount()), 0);
    const auto& checkpointRequest = service.requests().back();
    const QString clientId = service.lastStreamBody().value("client_id").toString();
    // The write-checkpoint request carries, in its query string, the same client_id that the
    // stream body sent.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromUtf8(checkpointRequest.path)).query())
                  .queryItemValue("client_id"),
              clientId);
    // The credentials in hand are reused, intact.
    EXPECT_EQ(checkpointRequest.headers.value("authorization"), "Token token-1");
    EXPECT_EQ(connector->credentialRequests, 1);

    // A checkpoint that predates our write checkpoint still does not apply.
    service.sendLine(sync_lines::checkpointDiff("3", {{"b1", 600, 3}}, {}, "6"));
    service.sendLine(sync_lines::checkpointComplete("3"));
    service.sendLine(sync_lines::tokenExpiresIn(3600));
    QTest::qWait(200);
    EXPECT_EQ(run(db->get("SELECT name FROM items WHERE id = 'I1'")).value("name"), "Milk");

    // Once the service has our write, its echo applies, with both changes in it.
    service.sendLine(sync_lines::checkpointDiff("4", {{"b1", 600 + 400, 4}}, {}, "7"));
    service.sendLine(
        sync_lines::data("b1", {{"4", "PUT", "items", "I1", item("Oat milk", 1), 400}}));
    service.sendLine(sync_lines::checkpointComplete("4"));
    ASSERT_TRUE(eventually([&] {
        return run(db->get("SELECT name FROM items WHERE id = 'I1'")).value("name") == "Oat milk";
    }));
    EXPECT_EQ(checkedOf("I1"), QVariant(qlonglong(1)));
    // The status reaches this thread as its own event, after the data is visible.
    EXPECT_TRUE(eventually([&] { return !db->currentStatus().downloading; }));

    // The next upload asks again, still with the credentials in hand.
    run(db->execute("UPDATE items SET is_checked = 0 WHERE id = 'I1'"));
    ASSERT_TRUE(eventually([&] { return service.writeCheckpointRequests() == 2; }));
    EXPECT_EQ(service.requests().back().headers.value("authorization"), "Token token-1");
    EXPECT_EQ(connector->credentialRequests, 1);
}

TEST_F(SyncStreamTest, ReconnectsAfterACutStreamAndResumesWhereItWas) {
    initialSync();
    // A partial line followed by a closed stream must produce a download error and a second stream
    // request.
    service.cutStreamMidLine();
    ASSERT_TRUE(eventually([&] { return !db->currentStatus().downloadError.isEmpty(); }));
    ASSERT_TRUE(
        eventually([&] { return service.streamRequestCount() == 2 && service.streamOpen(); }));
    // The second stream resumes b1 after op 2, the last op applied by initialSync, instead of
    // downloading from scratch.
    const QJsonArray buckets = service.lastStreamBody().value("buckets").toArray();
    ASSERT_EQ(buckets.size(), 1);
    EXPECT_EQ(buckets[0].toObject().value("name").toString(), "b1");
    EXPECT_EQ(buckets[0].toObject().value("after").toString(), "2");

    // Checksum 800 is the earlier 300 plus 500 for the REMOVE op, three ops in all. Applying it
    // deletes I1 while list L1 stays.
    service.sendLine(sync_lines::checkpoint("5", {{"b1", 300 + 500, 3}}));
    service.sendLine(sync_lines::data("b1", {{"5", "REMOVE", "items", "I1", {}, 500}}));
    service.sendLine(sync_lines::checkpointComplete("5"));
    // A complete sync clears the error the cut left behind.
    ASSERT_TRUE(eventually([&] { return db->currentStatus().downloadError.isEmpty(); }));
    EXPECT_TRUE(run(db->getAll("SELECT id FROM items")).isEmpty());
    EXPECT_EQ(run(db->getAll("SELECT id FROM lists")).size(), 1);
    EXPECT_TRUE(db->currentStatus().connected);
}

TEST_F(SyncStreamTest, ChecksumMismatchDownloadsTheBucketAgain) {
    connect();
    ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));
    // Checksum 999 does not match the single op's 10, so validation fails at checkpointComplete
    // and the client reconnects without applying anything.
    service.sendLine(sync_lines::checkpoint("1", {{"b1", 999, 1}}));
    service.sendLine(sync_lines::data("b1", {{"1", "PUT", "items", "I1", item("Milk", 0), 10}}));
    service.sendLine(sync_lines::checkpointComplete("1"));
    ASSERT_TRUE(eventually([&] { return service.streamRequestCount() == 2; }));
    EXPECT_FALSE(db->currentStatus().hasSynced);
    EXPECT_TRUE(run(db->getAll("SELECT id FROM items")).isEmpty());
    // The failed bucket was dropped, so it starts from the beginning.
    EXPECT_TRUE(service.lastStreamBody().value("buckets").toArray().isEmpty());
}

TEST_F(SyncStreamTest, ProtocolErrorEndsTheStreamButKeepsWhatWasApplied) {
    initialSync();
    // The diff announces op 3, but the next line is broken JSON and ends the stream. The rows from
    // initialSync stay, and the next stream still resumes after op 2.
    service.sendLine(sync_lines::checkpointDiff("3", {{"b1", 300 + 7, 3}}));
    service.sendRaw("{\"data\": not json}\n");
    ASSERT_TRUE(eventually([&] { return service.streamRequestCount() == 2; }));
    EXPECT_FALSE(db->currentStatus().downloadError.isEmpty());
    EXPECT_EQ(run(db->getAll("SELECT id FROM items")).size(), 1);
    EXPECT_EQ(service.lastStreamBody().value("buckets").toArray()[0].toObject().value("after"),
              "2");
}

TEST_F(SyncStreamTest, EndlessLineEndsTheStreamInsteadOfFillingTheMemory) {
    initialSync();
    // 1 MiB pieces go out with no newline until the total passes kMaxLineBytes, so the line never
    // ends and the client must drop the stream. The wait allows up to 60 seconds for this much
    // data.
    const QByteArray piece(1024 * 1024, 'x');
    for (qsizetype sent = 0; sent <= powersync::NdjsonLines::kMaxLineBytes; sent += piece.size()) {
        service.sendRaw(piece);
    }
    ASSERT_TRUE(eventually([&] { return service.streamRequestCount() == 2; }, 60000));
    EXPECT_TRUE(db->currentStatus().downloadError.contains(QStringLiteral("line of more than")))
        << db->currentStatus().downloadError.toStdString();
    EXPECT_EQ(run(db->getAll("SELECT id FROM items")).size(), 1);
}

TEST_F(SyncStreamTest, CredentialsAreFetchedAgainWhenRejectedOrExpiring) {
    // The first stream is refused with 401, so the client fetches credentials a second time and
    // opens the stream with token-2.
    service.failNextStreams(401, 1, R"({"error":{"code":"PSYNC_S2103","status":401}})");
    connect();
    ASSERT_TRUE(eventually([&] { return service.streamOpen(); }));
    EXPECT_EQ(connector->credentialRequests, 2);
    EXPECT_EQ(service.requests().back().headers.value("authorization"), "Token token-2");

    // Close to expiry: new credentials first, then a new stream with them.
    service.sendLine(sync_lines::tokenExpiresIn(10));
    ASSERT_TRUE(
        eventually([&] { return service.streamRequestCount() == 3 && service.streamOpen(); }));
    EXPECT_EQ(connector->credentialRequests, 3);
    EXPECT_EQ(service.requests().back().headers.value("authorization"), "Token token-3");

    // Expired: dropped, and fetched again for the next stream.
    service.sendLine(sync_lines::tokenExpiresIn(0));
    ASSERT_TRUE(
        eventually([&] { return service.streamRequestCount() == 4 && service.streamOpen(); }));
    EXPECT_EQ(connector->credentialRequests, 4);
}

TEST_F(SyncStreamTest, UnusableCredentialsNeverReachTheNetwork) {
    struct Case {
        const char* name;
        std::function<std::optional<Credentials>()> credentials;
        const char* error;
    };
    // Each case gives credentials the client must refuse before any request: none at all, an
    // endpoint without a scheme, a non-HTTP scheme, and an empty token. The expected error is
    // matched as a case-insensitive substring.
    const QList<Case> cases = {
        {"no session", [] { return std::optional<Credentials>(); }, "no credentials"},
        {"relative endpoint",
         [] {
             return std::optional<Credentials>(Credentials{"sync.example.com", "t", {}});
         },
         "Invalid sync endpoint"},
        {"other scheme",
         [] {
             return std::optional<Credentials>(Credentials{"ftp://127.0.0.1", "t", {}});
         },
         "Invalid sync endpoint"},
        {"no token",
         [this] {
             return std::optional<Credentials>(Credentials{service.endpoint(), "", {}});
         },
         "no token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->credentials = c.credentials;
        const int before = connector->credentialRequests;
        connect();
        // It keeps asking, and reports why it cannot connect.
        ASSERT_TRUE(eventually([&] { return connector->credentialRequests >= before + 2; }));
        EXPECT_TRUE(
            db->currentStatus().downloadError.contains(QLatin1String(c.error), Qt::CaseInsensitive))
            << db->currentStatus().downloadError.toStdString();
        EXPECT_FALSE(db->currentStatus().connected);
        // Disconnecting stops the retry loop, so the next case starts from settled counts.
        run(db->disconnect());
    }
    // Across all cases, not one request reached the service.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SyncStreamTest, FailedUploadsAreRetriedAndReported) {
    initialSync();
    int attempts = 0;
    connector->upload = [&](Database& database) -> QCoro::Task<> {
        // Attempts 1 and 2 throw, and from the third on each call takes and completes the next
        // CRUD transaction.
        if (++attempts < 3) {
            throw std::runtime_error("backend unreachable");
        }
        auto transaction = co_await database.getNextCrudTransaction();
        if (transaction) {
            co_await transaction->complete();
        }
    };
    QStringList uploadErrors;
    QObject receiver; // ends the connection before `uploadErrors` goes
    QObject::connect(db.get(), &Database::statusChanged, &receiver, [&](const SyncStatus& status) {
        // Each distinct error text is recorded once, although repeated failures report the same
        // text.
        if (!status.uploadError.isEmpty() && !uploadErrors.contains(status.uploadError)) {
            uploadErrors.append(status.uploadError);
        }
    });
    run(db->execute("INSERT INTO items(id, name) VALUES ('n1', 'New')"));
    run(db->execute("INSERT INTO items(id, name) VALUES ('n2', 'Newer')"));
    // No pending uploads means both inserts went through after the retries. Only one error text
    // was seen, and a successful upload clears it.
    ASSERT_TRUE(eventually([&] { return run(db->pendingUploadCount()) == 0; }));
    EXPECT_EQ(uploadErrors, QStringList{"backend unreachable"});
    ASSERT_TRUE(eventually([&] { return db->currentStatus().uploadError.isEmpty(); }));
    // After a successful upload the client asks the service for a write checkpoint.
    ASSERT_TRUE(eventually([&] { return service.writeCheckpointRequests() >= 1; }));
}

TEST_F(SyncStreamTest, DisconnectStopsStreamAndUploads) {
    initialSync();
    ASSERT_TRUE(eventually([&] { return db->currentStatus().connected; }));
    // connected and connecting are already false when disconnect returns, while the service sees
    // the stream close later.
    run(db->disconnect());
    EXPECT_FALSE(db->currentStatus().connected);
    EXPECT_FALSE(db->currentStatus().connecting);
    ASSERT_TRUE(eventually([&] { return !service.streamOpen(); }));
    const int uploads = connector->uploadCalls;
    // A write while disconnected must neither call upload nor open a stream, and the qWait gives
    // either a chance to happen.
    run(db->execute("INSERT INTO items(id, name) VALUES ('offline', 'x')"));
    QTest::qWait(200);
    EXPECT_EQ(connector->uploadCalls, uploads);
    EXPECT_EQ(service.streamRequestCount(), 1);
    // Reconnecting sends what was written while disconnected.
    connect();
    ASSERT_TRUE(eventually([&] { return run(db->pendingUploadCount()) == 0; }));
    // Reconnecting uploads the queued insert in exactly one upload call.
    EXPECT_EQ(connector->uploadCalls, uploads + 1);
}

} // namespace
