// The local backend's sync service, over plain HTTP: checkpoints, live changes from other
// users, checksums recomputed here from the operations, buckets lost when a member leaves,
// write checkpoints, token expiry, refused requests and the stream fault switch; compaction of
// the log that clients old and new still verify, running checksums, streams woken only by
// their own buckets, and the cap on one user's streams.

#include "support/devserver_client.h"
#include "support/local_backend.h"

#include <QCryptographicHash>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>
#include <pqxx/pqxx>
#include <set>

namespace {

using nlohmann::json;
using testing_support::BackendUser;
using testing_support::LocalBackend;
using testing_support::SyncStreamReader;

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string listBucket(const std::string& listId) {
    return "user_lists[" + json(listId).dump() + "]";
}

// First four bytes of SHA-256, little-endian: how the protocol checksums a PUT.
std::uint32_t putChecksum(const std::string& type, const std::string& id, const std::string& data) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString("put." + type + "." + id + "." + data),
                                 QCryptographicHash::Sha256);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(digest[i]);
    }
    return value;
}

// What a client holds after applying the stream, checked line by line the way the client cores
// check it: op ids rising above what the client already has, each PUT's checksum matching its
// data, and every bucket's wrapping sum and count matching the checkpoint at checkpoint_complete.
class ClientModel {
public:
    struct Bucket {
        std::int64_t lastOpId = 0;
        std::uint32_t checksum = 0;
        std::int64_t count = 0;
        std::map<std::string, json> rows; // "type/id" -> data of the latest PUT
    };

    // Applies one checkpoint's lines (as SyncStreamReader::nextCheckpoint returns them).
    void apply(const std::vector<json>& lines) {
        ASSERT_FALSE(lines.empty());
        ASSERT_TRUE(lines.back().contains("checkpoint_complete")) << lines.back();
        for (const auto& line : lines) {
            if (line.contains("checkpoint")) {
                applyCheckpoint(line["checkpoint"]);
            } else if (line.contains("checkpoint_diff")) {
                applyDiff(line["checkpoint_diff"]);
            } else if (line.contains("data")) {
                applyData(line["data"]);
            } else if (line.contains("checkpoint_complete")) {
                validate(line["checkpoint_complete"]);
            }
        }
    }

    // The request body of a client reconnecting with what it holds.
    [[nodiscard]] json requestBody(const std::string& clientId) const {
        json buckets = json::array();
        for (const auto& [name, bucket] : m_buckets) {
            buckets.push_back({{"name", name}, {"after", std::to_string(bucket.lastOpId)}});
        }
        return {{"buckets", buckets},
                {"include_checksum", true},
                {"raw_data", true},
                {"client_id", clientId}};
    }

    [[nodiscard]] bool hasBucket(const std::string& name) const { return m_buckets.contains(name); }
    [[nodiscard]] const Bucket& bucket(const std::string& name) const { return m_buckets.at(name); }
    [[nodiscard]] std::optional<std::string> writeCheckpoint() const { return m_writeCheckpoint; }

private:
    void setTarget(const json& checkpoint) {
        ASSERT_TRUE(checkpoint["last_op_id"].is_string());
        m_lastOpId = checkpoint["last_op_id"].get<std::string>();
        m_writeCheckpoint.reset();
        if (checkpoint.contains("write_checkpoint") && !checkpoint["write_checkpoint"].is_null()) {
            ASSERT_TRUE(checkpoint["write_checkpoint"].is_string());
            m_writeCheckpoint = checkpoint["write_checkpoint"].get<std::string>();
        }
    }

    void addTarget(const json& bucket) {
        ASSERT_TRUE(bucket["checksum"].is_number_unsigned()) << bucket;
        m_target[bucket["bucket"].get<std::string>()] = {bucket["checksum"].get<std::uint32_t>(),
                                                         bucket["count"].get<std::int64_t>()};
    }

    void applyCheckpoint(const json& checkpoint) {
        setTarget(checkpoint);
        m_target.clear();
        for (const auto& bucket : checkpoint["buckets"]) {
            addTarget(bucket);
        }
        std::erase_if(m_buckets, [&](const auto& b) { return !m_target.contains(b.first); });
    }

    void applyDiff(const json& diff) {
        ASSERT_FALSE(m_lastOpId.empty()) << "checkpoint_diff before any checkpoint";
        setTarget(diff);
        for (const auto& bucket : diff["updated_buckets"]) {
            addTarget(bucket);
        }
        for (const auto& name : diff["removed_buckets"]) {
            m_target.erase(name.get<std::string>());
            m_buckets.erase(name.get<std::string>());
        }
    }

    void applyData(const json& data) {
        const std::string name = data["bucket"].get<std::string>();
        ASSERT_TRUE(m_target.contains(name)) << "data for a bucket outside the checkpoint";
        Bucket& bucket = m_buckets[name];
        for (const auto& op : data["data"]) {
            ASSERT_TRUE(op["op_id"].is_string()) << op;
            const std::int64_t opId = std::stoll(op["op_id"].get<std::string>());
            EXPECT_GT(opId, bucket.lastOpId) << "op sent again or out of order: " << op;
            EXPECT_LE(opId, std::stoll(m_lastOpId)) << "op beyond the checkpoint: " << op;
            bucket.lastOpId = opId;
            const auto checksum = op["checksum"].get<std::uint32_t>();
            ++m_opsReceived[op["op"].get<std::string>()];
            if (op["op"] == "MOVE") {
                // What compaction left of a superseded operation: only its checksum counts.
                EXPECT_FALSE(op.contains("data")) << op;
                bucket.checksum += checksum;
                ++bucket.count;
                continue;
            }
            if (op["op"] == "CLEAR") {
                // Everything before it is gone; its checksum stands for all of it.
                bucket.rows.clear();
                bucket.checksum = checksum;
                bucket.count = 1;
                continue;
            }
            bucket.checksum += checksum; // wraps modulo 2^32
            ++bucket.count;
            const std::string key =
                op["object_type"].get<std::string>() + "/" + op["object_id"].get<std::string>();
            if (op["op"] == "PUT") {
                ASSERT_TRUE(op["data"].is_string()) << op;
                const std::string text = op["data"].get<std::string>();
                EXPECT_EQ(checksum, putChecksum(op["object_type"], op["object_id"], text)) << op;
                bucket.rows[key] = json::parse(text);
            } else {
                EXPECT_EQ(op["op"], "REMOVE");
                EXPECT_FALSE(op.contains("data") && !op["data"].is_null()) << op;
                bucket.rows.erase(key);
            }
        }
    }

    void validate(const json& complete) {
        EXPECT_EQ(complete["last_op_id"], m_lastOpId);
        const std::int64_t lastOpId = std::stoll(m_lastOpId);
        for (const auto& [name, target] : m_target) {
            Bucket& bucket = m_buckets[name];
            EXPECT_EQ(bucket.checksum, target.first) << name;
            // A client that held operations compaction later folded counts them still (the
            // clients use the count for progress only).
            if (m_checkCounts) {
                EXPECT_EQ(bucket.count, target.second) << name;
            }
            bucket.lastOpId = std::max(bucket.lastOpId, lastOpId);
        }
    }

public:
    void stopCheckingCounts() { m_checkCounts = false; }
    // Operations received so far, by kind.
    [[nodiscard]] int received(const std::string& op) const {
        const auto it = m_opsReceived.find(op);
        return it == m_opsReceived.end() ? 0 : it->second;
    }

private:
    bool m_checkCounts = true;
    std::map<std::string, int> m_opsReceived;

    std::string m_lastOpId;
    std::optional<std::string> m_writeCheckpoint;
    std::map<std::string, std::pair<std::uint32_t, std::int64_t>> m_target;
    std::map<std::string, Bucket> m_buckets;
};

class DevserverSync : public ::testing::Test {
protected:
    void TearDown() override { backend.reset(); }

    static std::string token(const BackendUser& user) { return "Token " + user.accessToken; }

    std::unique_ptr<SyncStreamReader> openStream(const BackendUser& user, const json& body) {
        return std::make_unique<SyncStreamReader>(backend.syncUrl(), token(user), body);
    }

    static json freshRequest(const std::string& clientId = newId()) {
        return ClientModel().requestBody(clientId);
    }

    std::string createList(const BackendUser& owner, const std::string& name) {
        const std::string id = newId();
        EXPECT_EQ(backend.rest("POST", "/rest/v1/lists", owner,
                               {{"id", id},
                                {"name", name},
                                {"owner_id", owner.id},
                                {"position", 0},
                                {"created_at", "2024-05-01T10:00:00.123"},
                                {"updated_at", "2024-05-01T10:00:00.123"}}),
                  201);
        return id;
    }

    // Joins with the list's invite code, the only way into a list.
    static void join(const BackendUser& member, const std::string& listId) {
        httplib::Client api(EnvConfig::supabaseUrl().toStdString());
        const httplib::Headers headers = {{"apikey", EnvConfig::supabaseAnonKey().toStdString()},
                                          {"Authorization", "Bearer " + member.accessToken}};
        // The code is read as the admin's database role: the member cannot see the list yet.
        pqxx::connection db(testing_support::local_backend::databaseUri());
        pqxx::read_transaction tx(db);
        const std::string code =
            tx.exec_params1("select invite_code from public.lists where id = $1", listId)[0]
                .as<std::string>();
        const auto joined = api.Post("/rest/v1/rpc/join_list_by_invite_code", headers,
                                     json{{"code", code}}.dump(), "application/json");
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->status, 200) << joined->body;
    }

    // Compacts the sync log now; returns how many buckets changed.
    static int compact() {
        return testing_support::local_backend::admin("/__admin/compact", json::object())
            .at("compacted")
            .get<int>();
    }

    static json syncStats(const BackendUser& user) {
        auto api = testing_support::local_backend::apiClient();
        const auto reply =
            api.Get("/__admin/stats?user=" + user.id,
                    {{"Authorization", "Bearer " + testing_support::local_backend::adminToken()}});
        return reply && reply->status == 200 ? json::parse(reply->body) : json();
    }

    std::string addItem(const BackendUser& user, const std::string& listId,
                        const std::string& name) {
        const std::string id = newId();
        EXPECT_EQ(backend.rest("POST", "/rest/v1/items", user,
                               {{"id", id},
                                {"list_id", listId},
                                {"name", name},
                                {"position", 0},
                                {"is_checked", false}}),
                  201);
        return id;
    }

    LocalBackend backend;
};

TEST_F(DevserverSync, UserWithoutListsStillGetsACompleteCheckpoint) {
    const BackendUser user = backend.createUser("loner");
    auto stream = openStream(user, freshRequest());
    ASSERT_EQ(stream->status(), 200);
    ClientModel client;
    const auto lines = stream->nextCheckpoint();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].contains("checkpoint")) << lines[0];
    EXPECT_TRUE(lines[0]["checkpoint"]["buckets"].empty());
    client.apply(lines);
}

TEST_F(DevserverSync, ChangesByAnotherUserArriveOnTheOpenStreamWithChecksumsThatAddUp) {
    const BackendUser owner = backend.createUser("owner");
    const BackendUser member = backend.createUser("member");
    const std::string listId = createList(owner, "Groceries");
    join(member, listId);
    const std::string bucket = listBucket(listId);

    ClientModel client;
    const std::string clientId = newId();
    auto stream = openStream(member, client.requestBody(clientId));
    ASSERT_EQ(stream->status(), 200);
    client.apply(stream->nextCheckpoint());
    ASSERT_TRUE(client.hasBucket(bucket));
    EXPECT_EQ(client.bucket(bucket).rows.at("lists/" + listId)["name"], "Groceries");
    EXPECT_EQ(client.bucket(bucket).rows.size(), 2u); // the list and the membership

    // A ticked item, as the upload connector sends it: a real boolean and local timestamps.
    const std::string itemId = newId();
    ASSERT_EQ(backend.rest("POST", "/rest/v1/items", owner,
                           {{"id", itemId},
                            {"list_id", listId},
                            {"name", "Milk \"whole\" \\ 1l"},
                            {"quantity", 2},
                            {"unit", nullptr},
                            {"added_by", owner.id},
                            {"checked_by", owner.id},
                            {"position", 3},
                            {"is_checked", true},
                            {"checked_at", "2024-05-02T09:15:30.250"},
                            {"created_at", "2024-05-02T09:00:00.000"},
                            {"updated_at", "2024-05-02T09:15:30.250125"}}),
              201);
    const auto change = stream->nextCheckpoint();
    ASSERT_FALSE(change.empty());
    ASSERT_TRUE(change.front().contains("checkpoint_diff")) << change.front();
    client.apply(change);
    const json item = client.bucket(bucket).rows.at("items/" + itemId);
    EXPECT_EQ(item["is_checked"], 1);
    EXPECT_EQ(item["name"], "Milk \"whole\" \\ 1l");
    EXPECT_EQ(item["quantity"], 2);
    EXPECT_EQ(item["checked_at"], "2024-05-02T09:15:30.250");
    EXPECT_EQ(item["created_at"], "2024-05-02T09:00:00.000");
    EXPECT_EQ(item["updated_at"], "2024-05-02T09:15:30.250125");
    EXPECT_TRUE(item["unit"].is_null());

    // Untick, rename and delete: each arrives, the delete as a REMOVE; sums keep adding up.
    ASSERT_EQ(backend.rest("PATCH", "/rest/v1/items?id=eq." + itemId, owner,
                           {{"is_checked", false}, {"checked_by", nullptr}}),
              204);
    client.apply(stream->nextCheckpoint());
    EXPECT_EQ(client.bucket(bucket).rows.at("items/" + itemId)["is_checked"], 0);
    ASSERT_EQ(backend.rest("DELETE", "/rest/v1/items?id=eq." + itemId, owner), 204);
    client.apply(stream->nextCheckpoint());
    EXPECT_FALSE(client.bucket(bucket).rows.contains("items/" + itemId));

    // A changed list of the owner's own that the member cannot see sends the member nothing,
    // so the next thing on the member's stream is the rename of the shared list.
    const std::string privateList = createList(owner, "Private");
    ASSERT_EQ(backend.rest("PATCH", "/rest/v1/lists?id=eq." + listId, owner, {{"name", "Food"}}),
              204);
    const auto rename = stream->nextCheckpoint();
    ASSERT_FALSE(rename.empty());
    for (const auto& updated : rename.front()["checkpoint_diff"]["updated_buckets"]) {
        EXPECT_NE(updated["bucket"], listBucket(privateList));
    }
    client.apply(rename);
    EXPECT_EQ(client.bucket(bucket).rows.at("lists/" + listId)["name"], "Food");

    // Reconnecting with what it holds, the client gets no operation a second time (the model
    // fails on a repeated op id) and the checkpoint's sums still match its own.
    stream.reset();
    ASSERT_EQ(backend.rest("POST", "/rest/v1/items", owner,
                           {{"id", newId()},
                            {"list_id", listId},
                            {"name", "Bread"},
                            {"position", 4},
                            {"is_checked", false},
                            {"created_at", "2024-05-03T08:00:00.000"},
                            {"updated_at", "2024-05-03T08:00:00.000"}}),
              201);
    auto again = openStream(member, client.requestBody(clientId));
    const auto resumed = again->nextCheckpoint();
    client.apply(resumed);
    std::size_t operationsSent = 0;
    for (const auto& line : resumed) {
        if (line.contains("data")) {
            operationsSent += line["data"]["data"].size();
        }
    }
    EXPECT_EQ(operationsSent, 1u) << "only the bread is new to this client";
}

TEST_F(DevserverSync, MembersLeavingOrListsDeletedTakeTheBucketAway) {
    const BackendUser owner = backend.createUser("owner");
    const BackendUser member = backend.createUser("member");
    const std::string keptList = createList(owner, "Kept");
    const std::string deletedList = createList(owner, "Deleted");
    join(member, keptList);
    join(member, deletedList);

    ClientModel memberClient;
    ClientModel ownerClient;
    auto memberStream = openStream(member, memberClient.requestBody(newId()));
    auto ownerStream = openStream(owner, ownerClient.requestBody(newId()));
    memberClient.apply(memberStream->nextCheckpoint());
    ownerClient.apply(ownerStream->nextCheckpoint());
    ASSERT_TRUE(memberClient.hasBucket(listBucket(keptList)));
    ASSERT_TRUE(memberClient.hasBucket(listBucket(deletedList)));

    // The member leaves one list: their bucket goes; the owner sees the membership removed.
    ASSERT_EQ(
        backend.rest("DELETE",
                     "/rest/v1/list_members?list_id=eq." + keptList + "&user_id=eq." + member.id,
                     member),
        204);
    const auto left = memberStream->nextCheckpoint();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front()["checkpoint_diff"]["removed_buckets"],
              json::array({listBucket(keptList)}));
    memberClient.apply(left);
    EXPECT_FALSE(memberClient.hasBucket(listBucket(keptList)));
    ownerClient.apply(ownerStream->nextCheckpoint());
    EXPECT_EQ(ownerClient.bucket(listBucket(keptList)).rows.size(), 1u) << "only the list is left";

    // The owner deletes the other list: both lose its bucket.
    ASSERT_EQ(backend.rest("DELETE", "/rest/v1/lists?id=eq." + deletedList, owner), 204);
    for (auto* side : {&memberStream, &ownerStream}) {
        const auto lines = (*side)->nextCheckpoint();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front()["checkpoint_diff"]["removed_buckets"],
                  json::array({listBucket(deletedList)}));
        (side == &memberStream ? memberClient : ownerClient).apply(lines);
    }
    EXPECT_FALSE(memberClient.hasBucket(listBucket(deletedList)));
    EXPECT_TRUE(ownerClient.hasBucket(listBucket(keptList)));

    // Joining again brings the whole bucket back from its first operation.
    join(member, keptList);
    const auto rejoined = memberStream->nextCheckpoint();
    memberClient.apply(rejoined);
    ASSERT_TRUE(memberClient.hasBucket(listBucket(keptList)));
    EXPECT_EQ(memberClient.bucket(listBucket(keptList)).rows.size(), 2u);
}

TEST_F(DevserverSync, WriteCheckpointsReachTheStreamsOfTheSameUserAndClient) {
    const BackendUser user = backend.createUser("writer");
    const std::string clientId = newId();
    ClientModel client;
    ClientModel otherClient;
    auto stream = openStream(user, client.requestBody(clientId));
    auto otherStream = openStream(user, otherClient.requestBody(newId()));
    client.apply(stream->nextCheckpoint());
    otherClient.apply(otherStream->nextCheckpoint());
    EXPECT_FALSE(client.writeCheckpoint().has_value());

    const auto first = backend.writeCheckpoint(token(user), clientId);
    const auto second = backend.writeCheckpoint("Bearer " + user.accessToken, clientId);
    ASSERT_TRUE(first && second);
    EXPECT_GT(*second, *first);

    // Either one diff per checkpoint or one for both, but the last one carries the newest.
    while (client.writeCheckpoint() != std::to_string(*second)) {
        const auto lines = stream->nextCheckpoint();
        ASSERT_FALSE(lines.empty()) << "write checkpoint " << *second << " never arrived";
        ASSERT_TRUE(lines.front().contains("checkpoint_diff")) << lines.front();
        client.apply(lines);
    }

    // A list created now shows the other client's stream is alive; it got no write checkpoint.
    const std::string listId = createList(user, "Mine");
    const auto otherLines = otherStream->nextCheckpoint();
    otherClient.apply(otherLines);
    EXPECT_TRUE(otherClient.hasBucket(listBucket(listId)));
    EXPECT_FALSE(otherClient.writeCheckpoint().has_value());

    // A new stream of the first client states the write checkpoint in its first checkpoint.
    ClientModel reconnected;
    auto later = openStream(user, reconnected.requestBody(clientId));
    reconnected.apply(later->nextCheckpoint());
    EXPECT_EQ(reconnected.writeCheckpoint(), std::to_string(*second));
}

TEST_F(DevserverSync, StreamEndsWithZeroWhenTheTokenExpires) {
    backend.setAccessTokenLifetime(3);
    const BackendUser user = backend.createUser("short");
    auto stream = openStream(user, freshRequest());
    ASSERT_EQ(stream->status(), 200);
    std::vector<json> keepAlives;
    while (auto line = stream->nextLine()) {
        if (line->contains("token_expires_in")) {
            keepAlives.push_back(*line);
        }
    }
    ASSERT_TRUE(stream->waitForEnd());
    ASSERT_FALSE(keepAlives.empty());
    EXPECT_EQ(keepAlives.back()["token_expires_in"], 0);
    EXPECT_EQ(stream->unterminatedRest(), "");
}

TEST_F(DevserverSync, RefusesRequestsWithoutAValidAccessToken) {
    const BackendUser user = backend.createUser("valid");
    const std::string anonKey = EnvConfig::supabaseAnonKey().toStdString();
    // Change the signature's first character: the last one partly holds padding bits, and a
    // change there can decode to the same signature.
    std::string tampered = user.accessToken;
    char& signatureStart = tampered[tampered.rfind('.') + 1];
    signatureStart = signatureStart == 'A' ? 'B' : 'A';
    const std::string authorizations[] = {
        "",
        "Token",
        "Token not-a-jwt",
        "Basic " + user.accessToken,
        "Token " + tampered,
        "Bearer " + anonKey, // no user in it
    };
    for (const auto& authorization : authorizations) {
        SyncStreamReader stream(backend.syncUrl(), authorization, freshRequest());
        EXPECT_EQ(stream.status(), 401) << authorization;
        ASSERT_TRUE(stream.waitForEnd());
        const json error = json::parse(stream.body(), nullptr, false);
        EXPECT_EQ(error["error"]["status"], 401) << stream.body();
        EXPECT_FALSE(backend.writeCheckpoint(authorization, "c").has_value()) << authorization;
    }

    SyncStreamReader badBody(backend.syncUrl(), token(user),
                             {{"buckets", {{{"name", "x"}, {"after", 3}}}}});
    EXPECT_EQ(badBody.status(), 400);
}

TEST_F(DevserverSync, FaultSwitchesFailDropAndCutTheSyncRoutes) {
    const BackendUser user = backend.createUser("faulty");
    createList(user, "Some");

    backend.armFault({{"route", "sync/stream"}, {"status", 503}});
    {
        SyncStreamReader failed(backend.syncUrl(), token(user), freshRequest());
        EXPECT_EQ(failed.status(), 503);
    }

    backend.armFault({{"route", "sync/stream"}, {"drop", true}});
    {
        SyncStreamReader dropped(backend.syncUrl(), token(user), freshRequest());
        EXPECT_EQ(dropped.status(), 0) << "no answer at all";
        EXPECT_EQ(dropped.body(), "");
    }

    backend.armFault({{"route", "sync/stream"}, {"cut_stream", true}});
    {
        SyncStreamReader cut(backend.syncUrl(), token(user), freshRequest());
        EXPECT_EQ(cut.status(), 200);
        const auto lines = cut.nextCheckpoint();
        ASSERT_TRUE(cut.waitForEnd());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().contains("checkpoint"));
        EXPECT_FALSE(lines.back().contains("checkpoint_complete"));
        EXPECT_FALSE(cut.unterminatedRest().empty()) << "the stream ends inside a line";
    }

    backend.armFault({{"route", "write-checkpoint"}, {"status", 500}});
    EXPECT_FALSE(backend.writeCheckpoint(token(user), "c").has_value());
    backend.armFault({{"route", "write-checkpoint"}, {"drop", true}});
    EXPECT_FALSE(backend.writeCheckpoint(token(user), "c").has_value());

    // The switches are used up: the next requests are whole.
    EXPECT_TRUE(backend.writeCheckpoint(token(user), "c").has_value());
    SyncStreamReader whole(backend.syncUrl(), token(user), freshRequest());
    ClientModel client;
    client.apply(whole.nextCheckpoint());
}

TEST_F(DevserverSync, CompactedLogStillVerifiesForNewAndOldClientsAndSendsNoDeletedRows) {
    const BackendUser owner = backend.createUser("owner");
    const BackendUser member = backend.createUser("member");
    const std::string listId = createList(owner, "Compacted");
    const std::string bucket = listBucket(listId);

    // History: items added, renamed several times, some deleted.
    std::vector<std::string> kept;
    std::vector<std::string> deleted;
    for (int i = 0; i < 6; ++i) {
        (i % 2 ? deleted : kept).push_back(addItem(owner, listId, "item " + std::to_string(i)));
    }
    for (int round = 0; round < 3; ++round) {
        for (const auto& id : kept) {
            ASSERT_EQ(backend.rest("PATCH", "/rest/v1/items?id=eq." + id, owner,
                                   {{"name", "renamed " + std::to_string(round)}}),
                      204);
        }
    }
    // A client that holds the whole history, and one that stopped half-way.
    ClientModel old;
    const std::string oldClient = newId();
    {
        auto stream = openStream(owner, old.requestBody(oldClient));
        old.apply(stream->nextCheckpoint());
    }
    for (const auto& id : deleted) {
        ASSERT_EQ(backend.rest("DELETE", "/rest/v1/items?id=eq." + id, owner), 204);
    }

    ASSERT_GE(compact(), 1);
    {
        // Every row has one operation left, the run before the first PUT became one CLEAR, and
        // the running totals still equal the sum of what is left.
        pqxx::connection db(testing_support::local_backend::databaseUri());
        pqxx::read_transaction tx(db);
        EXPECT_EQ(tx.exec_params1("select count(*) from (select object_type, object_id "
                                  "from brelo_sync.oplog where bucket = $1 and op in "
                                  "('PUT', 'REMOVE') group by 1, 2 having count(*) > 1) d",
                                  bucket)[0]
                      .as<int>(),
                  0);
        EXPECT_EQ(tx.exec_params1("select count(*) from brelo_sync.oplog where bucket = $1 and "
                                  "op = 'PUT'",
                                  bucket)[0]
                      .as<int>(),
                  1 + static_cast<int>(kept.size())); // the list and the kept items
        const auto totals = tx.exec_params1(
            "select b.checksum, b.op_count, (select coalesce(sum(checksum), 0) % 4294967296 "
            "from brelo_sync.oplog o where o.bucket = b.bucket), (select count(*) from "
            "brelo_sync.oplog o where o.bucket = b.bucket) from brelo_sync.buckets b "
            "where b.bucket = $1",
            bucket);
        EXPECT_EQ(totals[0].as<std::int64_t>(), totals[2].as<std::int64_t>());
        EXPECT_EQ(totals[1].as<std::int64_t>(), totals[3].as<std::int64_t>());
    }

    // A new member downloads the list as it is, and nothing of the deleted items.
    join(member, listId);
    ClientModel fresh;
    {
        auto stream = openStream(member, fresh.requestBody(newId()));
        fresh.apply(stream->nextCheckpoint());
    }
    ASSERT_TRUE(fresh.hasBucket(bucket));
    const auto& rows = fresh.bucket(bucket).rows;
    EXPECT_EQ(rows.size(), 2 + kept.size()); // the list, the membership, the kept items
    for (const auto& id : kept) {
        EXPECT_EQ(rows.at("items/" + id)["name"], "renamed 2");
    }
    EXPECT_EQ(fresh.received("PUT"), static_cast<int>(2 + kept.size()))
        << "no superseded or deleted row comes down";

    // The client that held the history before compaction catches up and still verifies.
    old.stopCheckingCounts();
    auto resumed = openStream(owner, old.requestBody(oldClient));
    old.apply(resumed->nextCheckpoint());
    for (const auto& id : deleted) {
        EXPECT_FALSE(old.bucket(bucket).rows.contains("items/" + id));
    }
    EXPECT_EQ(old.bucket(bucket).rows.size(), fresh.bucket(bucket).rows.size());

    // Compacting again while the old client's stream is open changes nothing it verifies.
    ASSERT_EQ(
        backend.rest("PATCH", "/rest/v1/items?id=eq." + kept.front(), owner, {{"name", "final"}}),
        204);
    (void)compact();
    const auto change = resumed->nextCheckpoint();
    old.apply(change);
    EXPECT_EQ(old.bucket(bucket).rows.at("items/" + kept.front())["name"], "final");
}

TEST_F(DevserverSync, AClientHalfWayThroughACompactedRunStartsOverFromItsClear) {
    const BackendUser owner = backend.createUser("owner");
    const std::string listId = createList(owner, "Churn");
    const std::string bucket = listBucket(listId);
    // A bucket that begins with a run of rows added and deleted again.
    std::vector<std::string> gone;
    for (int i = 0; i < 4; ++i) {
        gone.push_back(addItem(owner, listId, "gone " + std::to_string(i)));
    }
    ClientModel halfWay;
    {
        auto stream = openStream(owner, halfWay.requestBody(newId()));
        halfWay.apply(stream->nextCheckpoint());
    }
    for (const auto& id : gone) {
        ASSERT_EQ(backend.rest("DELETE", "/rest/v1/items?id=eq." + id, owner), 204);
    }
    // The list row itself is rewritten, so the bucket's first PUT comes after the run.
    ASSERT_EQ(backend.rest("PATCH", "/rest/v1/lists?id=eq." + listId, owner, {{"name", "Churned"}}),
              204);
    ASSERT_GE(compact(), 1);

    halfWay.stopCheckingCounts();
    auto stream = openStream(owner, halfWay.requestBody(newId()));
    halfWay.apply(stream->nextCheckpoint());
    EXPECT_EQ(halfWay.received("CLEAR"), 1);
    const auto& rows = halfWay.bucket(bucket).rows;
    EXPECT_EQ(rows.size(), 1u) << "only the list is left";
    EXPECT_EQ(rows.at("lists/" + listId)["name"], "Churned");
}

TEST_F(DevserverSync, StreamsWakeOnlyForTheirOwnBuckets) {
    const BackendUser watcher = backend.createUser("watcher");
    const BackendUser busy = backend.createUser("busy");
    const std::string watchedList = createList(watcher, "Watched");
    const std::string busyList = createList(busy, "Busy");
    ClientModel client;
    auto stream = openStream(watcher, client.requestBody(newId()));
    client.apply(stream->nextCheckpoint());
    const auto before = syncStats(watcher).at("snapshots_read").get<long long>();
    EXPECT_EQ(syncStats(watcher)["open_streams"], 1);

    for (int i = 0; i < 20; ++i) {
        (void)addItem(busy, busyList, "noise " + std::to_string(i));
    }
    // Notifications arrive in commit order: once this change is on the watcher's stream, the
    // busy user's twenty have been seen (and ignored) too.
    (void)addItem(watcher, watchedList, "signal");
    client.apply(stream->nextCheckpoint());
    const auto after = syncStats(watcher).at("snapshots_read").get<long long>();
    EXPECT_LE(after - before, 2)
        << "the watcher's stream re-read its checkpoint for others' writes";
}

TEST_F(DevserverSync, OneUserCannotHoldMoreThanTenStreams) {
    const BackendUser greedy = backend.createUser("greedy");
    const BackendUser other = backend.createUser("other");
    std::vector<std::unique_ptr<SyncStreamReader>> streams;
    for (int i = 0; i < 10; ++i) {
        streams.push_back(openStream(greedy, freshRequest()));
        ASSERT_EQ(streams.back()->status(), 200) << "stream " << i;
    }
    SyncStreamReader refused(backend.syncUrl(), token(greedy), freshRequest());
    EXPECT_EQ(refused.status(), 429);
    ASSERT_TRUE(refused.waitForEnd());
    EXPECT_EQ(json::parse(refused.body())["error"]["code"], "PSYNC_S2304");

    // Others still sync, and a stream that ends gives its place back.
    SyncStreamReader others(backend.syncUrl(), token(other), freshRequest());
    EXPECT_EQ(others.status(), 200);
    streams.pop_back();
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        auto again = openStream(greedy, freshRequest());
        status = again->status();
        if (status == 200) {
            streams.push_back(std::move(again));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(status, 200);
}

} // namespace
