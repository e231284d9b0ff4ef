// The sync service's protocol pieces: line shapes the client cores parse strictly, the stream
// request, and what a stream sends after each change.

#include "checkpoint_tracker.h"
#include "stream_limiter.h"
#include "stream_request.h"
#include "sync_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace devserver::sync {
namespace {

using nlohmann::json;

// Each newline-terminated line must parse as JSON with exactly one top-level key; json::parse
// throws on a malformed line, which fails the test. Empty text gives no lines, and non-empty text
// must end in a newline.
std::vector<json> parseLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(json::parse(line));
        EXPECT_EQ(lines.back().size(), 1u) << "one top-level key per line: " << line;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return lines;
}

// Expects exactly one line; if there is none it returns a null value so the caller's comparison
// fails instead of reading past an empty vector.
json parseLine(const std::string& text) {
    auto lines = parseLines(text);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : lines.front();
}

TEST(SyncLines, CheckpointsCarryOpIdsAsStringsAndChecksumsAsUnsignedNumbers) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the expected line keeps op ids
    // as strings with every digit; 4294967295 is the largest 32-bit unsigned checksum and must
    // stay an unsigned number. Priority 3 is filled in for every bucket although none is passed.
    const json checkpoint = parseLine(checkpointLine(
        9007199254740993, 12, {{"list[\"a\"]", 4294967295u, 3}, {"list[\"b\"]", 0, 0}}));
    EXPECT_EQ(checkpoint, json::parse(R"({"checkpoint":{"last_op_id":"9007199254740993",
        "write_checkpoint":"12","buckets":[
        {"bucket":"list[\"a\"]","checksum":4294967295,"count":3,"priority":3},
        {"bucket":"list[\"b\"]","checksum":0,"count":0,"priority":3}]}})"));

    // Without a write checkpoint the field is left out, not sent as a number or an empty text.
    EXPECT_FALSE(
        parseLine(checkpointLine(0, std::nullopt, {}))["checkpoint"].contains("write_checkpoint"));

    // Same rules as a full checkpoint: the missing write checkpoint is left out, and removed
    // buckets are listed by name only.
    const json diff =
        parseLine(checkpointDiffLine(7, std::nullopt, {{"list[\"a\"]", 5, 4}}, {"list[\"gone\"]"}));
    EXPECT_EQ(diff, json::parse(R"({"checkpoint_diff":{"last_op_id":"7",
        "updated_buckets":[{"bucket":"list[\"a\"]","checksum":5,"count":4,"priority":3}],
        "removed_buckets":["list[\"gone\"]"]}})"));

    EXPECT_EQ(parseLine(checkpointCompleteLine(7)),
              json::parse(R"({"checkpoint_complete":{"last_op_id":"7"}})"));
    EXPECT_EQ(parseLine(keepAliveLine(45)), json::parse(R"({"token_expires_in":45})"));
    // A negative time left is clamped to 0.
    EXPECT_EQ(parseLine(keepAliveLine(-3)), json::parse(R"({"token_expires_in":0})"));
}

TEST(SyncLines, DataLinesSplitABucketAndKeepTheStoredText) {
    // Key order and spacing of the stored text are part of the checksum: it must go out as is.
    const std::string stored = R"({"id":"i1","name":"Milk \"fresh\"","is_checked":1, "qty":2})";
    // Fields in order: op id, bucket, kind, object type, object id, stored text or none, checksum.
    const std::vector<Operation> operations = {
        {3, "list[\"a\"]", "PUT", "items", "i1", stored, 1165990204},
        {5, "list[\"a\"]", "REMOVE", "items", "i2", std::nullopt, 4109077748u},
        {8, "list[\"a\"]", "PUT", "lists", "a", R"({"id":"a"})", 17},
    };

    // With after 2 and at most two operations per line, three operations make two lines; each
    // line's after is the previous line's next_after (2, then 5), next_after is the last op id in
    // the line, and only the final line has has_more false.
    const auto lines = parseLines(dataLines("list[\"a\"]", 2, operations, /*rawData=*/true, 2));
    ASSERT_EQ(lines.size(), 2u);
    const json& first = lines[0]["data"];
    EXPECT_EQ(first["bucket"], "list[\"a\"]");
    EXPECT_EQ(first["after"], "2");
    EXPECT_EQ(first["next_after"], "5");
    EXPECT_EQ(first["has_more"], true);
    ASSERT_EQ(first["data"].size(), 2u);
    json expectedPut = json::parse(R"({"op_id":"3","op":"PUT","object_type":"items",
        "object_id":"i1","checksum":1165990204})");
    expectedPut["data"] = stored;
    EXPECT_EQ(first["data"][0], expectedPut);
    EXPECT_EQ(first["data"][1], json::parse(R"({"op_id":"5","op":"REMOVE","object_type":"items",
        "object_id":"i2","checksum":4109077748})"));
    const json& second = lines[1]["data"];
    EXPECT_EQ(second["after"], "5");
    EXPECT_EQ(second["next_after"], "8");
    EXPECT_EQ(second["has_more"], false);
    // One page of a longer download: its last line says more follows.
    const auto page = parseLines(dataLines("list[\"a\"]", 2, operations, true, 2, true));
    EXPECT_EQ(page.back()["data"]["has_more"], true);

    // Clients that do not ask for raw data get the row as an object.
    const auto embedded = parseLines(dataLines("list[\"a\"]", 0, {operations[0]}, false));
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(embedded[0]["data"]["data"][0]["data"], json::parse(stored));

    // No operations give no line at all, not an empty data line.
    EXPECT_EQ(dataLines("list[\"a\"]", 0, {}, true), "");

    // What compaction leaves is about no row: op id, kind and checksum only.
    const auto compacted =
        parseLines(dataLines("list[\"a\"]", 0,
                             {{1, "list[\"a\"]", "CLEAR", "", "", std::nullopt, 9},
                              {2, "list[\"a\"]", "MOVE", "", "", std::nullopt, 4}},
                             true));
    // With an empty object type and id and no stored text, those fields are left out entirely.
    EXPECT_EQ(compacted[0]["data"]["data"], json::parse(R"([{"op_id":"1","op":"CLEAR","checksum":9},
                              {"op_id":"2","op":"MOVE","checksum":4}])"));
}

TEST(StreamRequest, ReadsWhatTheClientHolds) {
    // Each bucket's after string becomes an int64 position keyed by name; fields the request does
    // not keep, such as parameters and streams, still parse without error.
    const auto request = StreamRequest::parse(R"({
        "buckets":[{"name":"list[\"a\"]","after":"5"},{"name":"list[\"b\"]","after":"0"}],
        "include_checksum":true,"raw_data":true,"binary_data":true,
        "client_id":"86f03421-bd2e-42c7-8556-e31255a1ffdb","parameters":{},
        "streams":{"include_defaults":true,"subscriptions":[]},"app_metadata":{}})");
    EXPECT_EQ(request.bucketPositions,
              (std::map<std::string, std::int64_t>{{"list[\"a\"]", 5}, {"list[\"b\"]", 0}}));
    EXPECT_TRUE(request.rawData);
    EXPECT_EQ(request.clientId, "86f03421-bd2e-42c7-8556-e31255a1ffdb");
    EXPECT_FALSE(request.only.has_value());

    // An empty body counts as a request with every default.
    const auto minimal = StreamRequest::parse("");
    EXPECT_TRUE(minimal.bucketPositions.empty());
    EXPECT_FALSE(minimal.rawData); // data embedded as objects unless raw data is asked for
    EXPECT_EQ(minimal.clientId, "");

    // The only array becomes a set, and a null buckets value is read as no buckets.
    const auto only = StreamRequest::parse(R"({"only":["list[\"a\"]"],"buckets":null})");
    ASSERT_TRUE(only.only.has_value());
    EXPECT_EQ(*only.only, (std::set<std::string>{"list[\"a\"]"}));
}

TEST(StreamRequest, RejectsMalformedBodies) {
    // The body must be an object; buckets an array of objects with a string name and an after
    // string of digits that fits in int64 (99999999999999999999 does not); flags booleans,
    // client_id a string, only an array; a deeply nested parameters value is refused too.
    const char* bodies[] = {
        "not json",
        "[]",
        R"({"buckets":{}})",
        R"({"buckets":[{"name":"a"}]})",
        R"({"buckets":[{"name":"a","after":5}]})", // op ids are strings
        R"({"buckets":[{"name":"a","after":"-1"}]})",
        R"({"buckets":[{"name":"a","after":"5x"}]})",
        R"({"buckets":[{"name":"a","after":""}]})",
        R"({"buckets":[{"name":"a","after":"99999999999999999999"}]})",
        R"({"buckets":[{"name":7,"after":"1"}]})",
        R"({"raw_data":"yes"})",
        R"({"client_id":42})",
        R"({"only":"a"})",
        R"({"parameters":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
    };
    for (const char* body : bodies) {
        EXPECT_THROW((void)StreamRequest::parse(body), InvalidStreamRequest) << body;
    }
}

TEST(StreamLimiter, APlaceFreesWhenItsStreamEnds) {
    // admit gives a handle that holds a place while it lives and sets the refusal reason through
    // its second argument. Trace: a takes two places and a third is refused for the user; b makes
    // three in all, so c is refused for the server; dropping a1 frees a place for c and the reason
    // goes back to None.
    StreamLimiter limiter(/*perUser=*/2, /*overall=*/3);
    auto refusal = StreamLimiter::Refusal::None;
    auto a1 = limiter.admit("a", refusal);
    auto a2 = limiter.admit("a", refusal);
    ASSERT_TRUE(a1 && a2);
    EXPECT_FALSE(limiter.admit("a", refusal));
    EXPECT_EQ(refusal, StreamLimiter::Refusal::UserAtLimit);
    auto b1 = limiter.admit("b", refusal);
    ASSERT_TRUE(b1);
    EXPECT_FALSE(limiter.admit("c", refusal));
    EXPECT_EQ(refusal, StreamLimiter::Refusal::ServerAtLimit);
    a1.reset();
    EXPECT_TRUE(limiter.admit("c", refusal));
    EXPECT_EQ(refusal, StreamLimiter::Refusal::None);
}

BucketChecksum bucket(const std::string& name, std::uint32_t checksum, std::int64_t count) {
    return {name, checksum, count};
}

TEST(CheckpointTracker, FirstCheckpointStatesEverythingAndSendsWhatTheClientLacks) {
    // The client holds a at 4, b at 10 and stale at 2. The snapshot is last op id 10, write
    // checkpoint 3, and buckets a, b, c; stale is absent from it and gets no fetch.
    CheckpointTracker tracker({{"a", 4}, {"b", 10}, {"stale", 2}});
    const auto plan =
        tracker.next({10, 3, {bucket("a", 1, 5), bucket("b", 2, 2), bucket("c", 3, 1)}});
    ASSERT_TRUE(plan.has_value());
    const json line = parseLine(plan->checkpointLine);
    ASSERT_TRUE(line.contains("checkpoint"));
    EXPECT_EQ(line["checkpoint"]["buckets"].size(), 3u);
    EXPECT_EQ(line["checkpoint"]["write_checkpoint"], "3");
    EXPECT_EQ(plan->lastOpId, 10);
    // b is complete already; c is new to the client.
    EXPECT_EQ(plan->fetches, (std::vector<BucketFetch>{{"a", 4}, {"c", 0}}));

    // next compares against what it last sent, so the same snapshot again gives no plan, and a
    // higher last op id with unchanged checksums and counts gives none either.
    EXPECT_FALSE(tracker.next({10, 3, {bucket("a", 1, 5), bucket("b", 2, 2), bucket("c", 3, 1)}}))
        << "nothing changed";
    EXPECT_FALSE(tracker.next({12, 3, {bucket("a", 1, 5), bucket("b", 2, 2), bucket("c", 3, 1)}}))
        << "only other users' buckets changed";
}

TEST(CheckpointTracker, DiffsNameOnlyWhatChanged) {
    CheckpointTracker tracker({});
    // The first call always gives a full checkpoint; later calls give diffs.
    ASSERT_TRUE(tracker.next({10, std::nullopt, {bucket("a", 1, 1), bucket("b", 2, 1)}}));

    struct Step {
        const char* what;
        Snapshot snapshot;
        json expectedDiff; // null: nothing to send
        std::vector<BucketFetch> expectedFetches;
    };
    // Each step runs against the state the previous steps left: a changed bucket is fetched from
    // the last op id sent before (10), a write checkpoint change alone gives a diff with empty
    // lists, and a removed bucket that returns is fetched from 0.
    const Step steps[] = {
        {"a changed",
         {14, std::nullopt, {bucket("a", 9, 2), bucket("b", 2, 1)}},
         json::parse(R"({"last_op_id":"14","updated_buckets":[
             {"bucket":"a","checksum":9,"count":2,"priority":3}],"removed_buckets":[]})"),
         {{"a", 10}}},
        {"only the write checkpoint moved",
         {15, 1, {bucket("a", 9, 2), bucket("b", 2, 1)}},
         json::parse(R"({"last_op_id":"15","write_checkpoint":"1","updated_buckets":[],
             "removed_buckets":[]})"),
         {}},
        {"b went away",
         {16, 1, {bucket("a", 9, 2)}},
         json::parse(R"({"last_op_id":"16","write_checkpoint":"1","updated_buckets":[],
             "removed_buckets":["b"]})"),
         {}},
        {"b came back, to be sent from the start",
         {20, 1, {bucket("a", 9, 2), bucket("b", 7, 3)}},
         json::parse(R"({"last_op_id":"20","write_checkpoint":"1","updated_buckets":[
             {"bucket":"b","checksum":7,"count":3,"priority":3}],"removed_buckets":[]})"),
         {{"b", 0}}},
        {"unchanged", {21, 1, {bucket("a", 9, 2), bucket("b", 7, 3)}}, json(), {}},
    };
    for (const auto& step : steps) {
        const auto plan = tracker.next(step.snapshot);
        // A null expected diff means the step must give no plan.
        if (step.expectedDiff.is_null()) {
            EXPECT_FALSE(plan.has_value()) << step.what;
            continue;
        }
        ASSERT_TRUE(plan.has_value()) << step.what;
        EXPECT_EQ(parseLine(plan->checkpointLine), json({{"checkpoint_diff", step.expectedDiff}}))
            << step.what;
        EXPECT_EQ(plan->fetches, step.expectedFetches) << step.what;
    }
}

TEST(KeepAlive, EveryIntervalOneBeforeExpiryAndTheLastAtExpiry) {
    // From these cases the step is 20 seconds, the last regular keep-alive falls 20 seconds before
    // expiry (3570 gives 3580, not 3590) and the final one at expiry; with under a step left (100
    // to 110) it goes straight to expiry, and 0 to 40 gives 20 either way.
    struct Case {
        std::int64_t now, expiresAt, expected;
    };
    const Case cases[] = {
        {0, 3600, 20},      {3570, 3600, 3580}, {3580, 3600, 3600},
        {3595, 3600, 3600}, {100, 110, 110},    {0, 40, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextKeepAliveAt(c.now, c.expiresAt), c.expected)
            << "now " << c.now << ", expiry " << c.expiresAt;
    }
}

} // namespace
} // namespace devserver::sync
