// The sync client against the local backend: two users, each with a database of their own, in one
// process. Local writes go up through PostgREST (a small test connector) and come back down
// through the sync service to the other user.
#include "config/env_config.h"
#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/rest_upload_connector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using powersync::Database;
using testing_support::BackendAdmin;
using testing_support::eventually;
using testing_support::run;

namespace {

constexpr int kWait = 60000; // generous: the machine may be busy

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Client {
    QString userId;
    QString accessToken;
    std::shared_ptr<testing_support::RestUploadConnector> connector;
    std::unique_ptr<Database> db;
};

class SyncClientTest : public ::testing::Test {
protected:
    void SetUp() override { BackendAdmin::reset(); }
    void TearDown() override {
        for (Client* client : {&ann, &ben}) {
            if (client->db) {
                run(client->db->close());
            }
        }
        BackendAdmin::reset();
    }

    Client makeClient(const QString& name) {
        const QJsonObject session = BackendAdmin::createUser(name);
        Client client;
        client.userId = session.value("user").toObject().value("id").toString();
        client.accessToken = session.value("access_token").toString();
        client.connector =
            std::make_shared<testing_support::RestUploadConnector>(client.accessToken);
        powersync::DatabaseOptions options;
        options.path = dir.filePath(name + QStringLiteral(".db"));
        options.schema = localSchema();
        client.db = std::make_unique<Database>(options);
        run(client.db->waitForReady());
        return client;
    }

    static void connect(Client& client) {
        powersync::SyncOptions options;
        options.retryDelay = 200ms;
        options.crudThrottle = 0ms;
        run(client.db->connect(client.connector, options));
        ASSERT_TRUE(eventually([&] { return client.db->currentStatus().hasSynced; }, kWait));
    }

    static void waitUploaded(Client& client) {
        ASSERT_TRUE(eventually([&] { return run(client.db->pendingUploadCount()) == 0; }, kWait));
    }

    // Ann's list with one item, and Ben as a member of it; both connected and in step.
    void sharedList() {
        ann = makeClient(QStringLiteral("ann"));
        ben = makeClient(QStringLiteral("ben"));
        connect(ann);
        connect(ben);
        listId = newId();
        itemId = newId();
        const QString now = QStringLiteral("2025-03-01T09:00:00.000");
        auto createList = [&](powersync::Transaction& tx) {
            tx.execute("INSERT INTO lists (id, name, owner_id, position, created_at, updated_at) "
                       "VALUES (?, ?, ?, 0, ?, ?)",
                       {listId, "Groceries", ann.userId, now, now});
            tx.execute("INSERT INTO items (id, list_id, name, position, is_checked, added_by, "
                       "created_at, updated_at) VALUES (?, ?, 'Milk', 0, 0, ?, ?, ?)",
                       {itemId, listId, ann.userId, now, now});
        };
        run(ann.db->writeTransaction(createList));
        waitUploaded(ann);
        // Ben joins with the code the backend gave the list: the only way into it.
        QString code;
        ASSERT_TRUE(eventually(
            [&] {
                code =
                    run(ann.db->getOptional("SELECT invite_code FROM lists WHERE id = ?", {listId}))
                        .value_or(QVariantMap{})
                        .value("invite_code")
                        .toString();
                return !code.isEmpty();
            },
            kWait));
        const auto joined = testing_support::httpRequest(
            "POST",
            QUrl(EnvConfig::supabaseUrl() +
                 QStringLiteral("/rest/v1/rpc/join_list_by_invite_code")),
            {{"apikey", EnvConfig::supabaseAnonKey().toUtf8()},
             {"Authorization", "Bearer " + ben.accessToken.toUtf8()},
             {"Content-Type", "application/json"}},
            QJsonDocument(QJsonObject{{"code", code}}).toJson());
        ASSERT_EQ(joined.status, 200) << joined.body.toStdString();
        ASSERT_TRUE(eventually([&] { return itemOf(ben).value("name") == "Milk"; }, kWait));
    }

    QVariantMap itemOf(Client& client) {
        return run(client.db->getOptional("SELECT * FROM items WHERE id = ?", {itemId}))
            .value_or(QVariantMap{});
    }

    QTemporaryDir dir;
    Client ann;
    Client ben;
    QString listId;
    QString itemId;
};

TEST_F(SyncClientTest, WritesOfOneUserReachTheOther) {
    sharedList();
    EXPECT_EQ(run(ben.db->get("SELECT name, owner_id FROM lists WHERE id = ?", {listId}))
                  .value("owner_id"),
              ann.userId);
    // The invite code the backend assigned comes down with the list, once the service has
    // acknowledged Ann's upload (an empty upload queue alone does not mean that yet).
    EXPECT_TRUE(eventually(
        [&] {
            return run(ann.db->get("SELECT invite_code FROM lists WHERE id = ?", {listId}))
                       .value("invite_code")
                       .toString()
                       .size() == 6;
        },
        kWait));

    auto bensItems =
        ben.db->watch("SELECT name, is_checked FROM items WHERE list_id = ?", {listId});
    run(ann.db->execute("UPDATE items SET name = 'Oat milk' WHERE id = ?", {itemId}));
    ASSERT_TRUE(eventually(
        [&] {
            return !bensItems->rows().isEmpty() && bensItems->rows()[0].value("name") == "Oat milk";
        },
        kWait));

    run(ben.db->execute("UPDATE items SET is_checked = 1, checked_by = ? WHERE id = ?",
                        {ben.userId, itemId}));
    ASSERT_TRUE(eventually([&] { return itemOf(ann).value("is_checked") == 1; }, kWait));
    EXPECT_EQ(itemOf(ann).value("checked_by"), ben.userId);
    // Booleans come back as the integers the local schema stores.
    EXPECT_EQ(itemOf(ann).value("is_checked").metaType(), QMetaType::fromType<qlonglong>());

    run(ann.db->execute("DELETE FROM items WHERE id = ?", {itemId}));
    ASSERT_TRUE(eventually([&] { return bensItems->rows().isEmpty(); }, kWait));
}

TEST_F(SyncClientTest, OfflineTickIsNotUndoneByALaterDownloadOfOlderState) {
    sharedList();
    // Ben's uploads fail for a while, as when the backend cannot be reached.
    BackendAdmin::armFault(QStringLiteral("rest/items"), {{"status", 503}}, 3);
    QList<QVariant> seenByBen;
    auto bensItem = ben.db->watch("SELECT name, is_checked FROM items WHERE id = ?", {itemId});
    ASSERT_TRUE(eventually([&] { return bensItem->hasResult(); }, kWait));
    QObject::connect(bensItem.get(), &powersync::LiveQuery::resultChanged,
                     [&](const QList<QVariantMap>& rows) {
                         if (!rows.isEmpty()) {
                             seenByBen.append(rows[0].value("is_checked"));
                         }
                     });
    run(ben.db->execute("UPDATE items SET is_checked = 1 WHERE id = ?", {itemId}));

    // Meanwhile Ann renames the item: the server's row is still unticked.
    run(ann.db->execute("UPDATE items SET name = 'Whole milk' WHERE id = ?", {itemId}));
    waitUploaded(ann);

    // Ben ends with both changes, and never showed the item unticked again on the way.
    ASSERT_TRUE(eventually(
        [&] {
            const QVariantMap row = itemOf(ben);
            return row.value("name") == "Whole milk" && row.value("is_checked") == 1;
        },
        kWait));
    EXPECT_GE(ben.connector->failedRequests, 1);
    EXPECT_FALSE(seenByBen.isEmpty());
    EXPECT_FALSE(seenByBen.contains(QVariant(qlonglong(0)))) << "the tick was undone on the way";
    ASSERT_TRUE(eventually([&] { return itemOf(ann).value("is_checked") == 1; }, kWait));
    EXPECT_EQ(itemOf(ann).value("name"), "Whole milk");
}

TEST_F(SyncClientTest, RecoversFromACutStreamAndARejectedToken) {
    ann = makeClient(QStringLiteral("ann"));
    QStringList errors;
    QObject receiver; // ends the connection before `errors` goes; the database outlives the test
    QObject::connect(ann.db.get(), &Database::statusChanged, &receiver,
                     [&](const powersync::SyncStatus& s) {
                         if (!s.downloadError.isEmpty() && !errors.contains(s.downloadError)) {
                             errors.append(s.downloadError);
                         }
                     });
    BackendAdmin::armFault(QStringLiteral("sync/stream"), {{"cut_stream", true}}, 1);
    connect(ann);
    EXPECT_FALSE(errors.isEmpty()) << "the cut stream went unnoticed";

    BackendAdmin::armFault(QStringLiteral("sync/stream"), {{"status", 401}}, 1);
    const int fetched = ann.connector->credentialRequests;
    run(ann.db->disconnect());
    powersync::SyncOptions options;
    options.retryDelay = 200ms;
    run(ann.db->connect(ann.connector, options));
    // The rejected token is not reused: credentials are asked for again before the next try.
    ASSERT_TRUE(
        eventually([&] { return ann.connector->credentialRequests >= fetched + 2; }, kWait));
    ASSERT_TRUE(eventually([&] { return ann.db->currentStatus().connected; }, kWait));

    // Still in step: a change made now comes back with the server's invite code.
    const QString list = newId();
    run(ann.db->execute("INSERT INTO lists (id, name, owner_id, position) VALUES (?, 'L', ?, 0)",
                        {list, ann.userId}));
    ASSERT_TRUE(eventually(
        [&] {
            return !run(ann.db->get("SELECT invite_code FROM lists WHERE id = ?", {list}))
                        .value("invite_code")
                        .isNull();
        },
        kWait));
    // The status reaches this thread as its own event, after the data is visible.
    EXPECT_TRUE(eventually([&] { return ann.db->currentStatus().downloadError.isEmpty(); }, kWait));
}

} // namespace
