// The local backend's REST endpoint against the running server: each PostgREST form the app
// sends, the status codes and error bodies of refusals, and that a refused request changes
// nothing.

#include "jwt.h"
#include "support/devserver_http.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace devserver_test;

namespace {

// Every path that sendText builds starts with this prefix, so test paths name only the table or
// rpc route and its query.
const std::string kRest = "/rest/v1/";

// One signed-in owner with a list of four items.
class DevserverRest : public ::testing::Test {
protected:
    // Runs before each test, so each test gets a list with a new random id. The ASSERTs stop the
    // test if the list or its items cannot be inserted, because every later query filters on
    // listId.
    void SetUp() override {
        owner = newUser("olga");
        listId = devserver::randomUuid();
        ASSERT_EQ(send("POST", "lists",
                       json{{"id", listId},
                            {"name", "Weekly"},
                            {"owner_id", owner.id},
                            {"position", 0},
                            {"created_at", "2025-03-01T09:00:00.000"},
                            {"updated_at", "2025-03-01T09:00:00.000"}})
                      .status,
                  201);
        // The four rows go in as one bulk POST and give the filter and order cases distinct
        // answers. Only bread has a quantity (3) and only cheese is ticked. By position the order
        // is 50% off_* (0), bread (1), apples (2), cheese (5). The last name holds %, _ and *,
        // which mean something in URLs and in like patterns, so the cases that match it exercise
        // quoting and encoding.
        const json items = json::array({
            item("apples", 2, false, std::nullopt),
            item("bread", 1, false, 3),
            item("cheese", 5, true, std::nullopt),
            item("50% off_*", 0, false, std::nullopt),
        });
        const Reply inserted = send("POST", "items", items);
        ASSERT_EQ(inserted.status, 201) << inserted.body;
    }

    // Builds one item row for the SetUp list, with a new id and the owner as adder. std::nullopt
    // becomes a JSON null quantity. updated_at uses minute 10 + position, so position 2 gives
    // 2025-03-01T09:12:00.000.
    json item(const std::string& name, int position, bool checked, std::optional<int> quantity) {
        return {{"id", devserver::randomUuid()},
                {"list_id", listId},
                {"name", name},
                {"position", position},
                {"is_checked", checked},
                {"quantity", quantity ? json(*quantity) : json()},
                {"added_by", owner.id},
                {"created_at", "2025-03-01T09:00:00.000"},
                // Later positions were updated later: minute 10 + position.
                {"updated_at", "2025-03-01T09:" + std::to_string(10 + position) + ":00.000"}};
    }

    // The default body is a null json, and it goes out as an empty string rather than the text
    // null, so GET and DELETE carry no body.
    Reply send(const std::string& method, const std::string& pathAndQuery, const json& body = {},
               httplib::Headers extra = {}) {
        return sendText(method, pathAndQuery, body.is_null() ? "" : body.dump(), std::move(extra));
    }

    // An empty token means the owner's token, so this helper cannot send a request with no user
    // token. Any method other than GET, POST or PATCH is sent as DELETE.
    Reply sendText(const std::string& method, const std::string& pathAndQuery,
                   const std::string& body, httplib::Headers extra = {}, std::string token = {}) {
        const auto headers =
            restHeaders(token.empty() ? owner.accessToken : token, std::move(extra));
        const std::string path = kRest + pathAndQuery;
        if (method == "GET") {
            return get(path, headers);
        }
        if (method == "POST") {
            return post(path, body, headers);
        }
        if (method == "PATCH") {
            return patch(path, body, headers);
        }
        return del(path, headers);
    }

    // Returns the names of the SetUp list's rows that match the extra query, in server order. With
    // an empty query the path ends in a bare &. A non-200 reply is recorded as a failure and
    // yields an empty vector, so the caller's comparison fails instead of reading an error body as
    // rows.
    std::vector<std::string> names(const std::string& query) {
        const Reply reply = send("GET", "items?select=name&list_id=eq." + listId + "&" + query);
        EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
        std::vector<std::string> out;
        if (reply.status == 200) {
            for (const auto& row : reply.parsed()) {
                out.push_back(row["name"]);
            }
        }
        return out;
    }

    // Ordering by id makes the body text depend on the rows and not on storage order, so two
    // snapshots of unchanged items compare equal as strings.
    std::string itemsSnapshot() {
        return send("GET", "items?list_id=eq." + listId + "&order=id").body;
    }

    User owner;
    std::string listId;
};

// The filter cases have no order clause, so their results are compared as sets.
std::set<std::string> asSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

} // namespace

TEST_F(DevserverRest, FiltersOfEveryKindTheAppUses) {
    struct Case {
        std::string query;
        std::set<std::string> expected;
    };
    // Each query is appended to the list filter. Traced against SetUp: position=gte.2 keeps apples
    // (2) and cheese (5). The or with quantity.eq.3 adds bread, the only item with a quantity. The
    // nested and(...) keeps cheese, which is ticked and at position 5 > 1. in.() matches nothing
    // and must return an empty array, not an error.
    const std::vector<Case> cases = {
        {"name=eq.bread", {"bread"}},
        {"name=neq.bread", {"apples", "cheese", "50% off_*"}},
        {"name=in.(apples," + encode("\"50% off_*\"") + ")", {"apples", "50% off_*"}},
        {"name=in.()", {}},
        {"name=not.in.(apples,bread)", {"cheese", "50% off_*"}},
        {"is_checked=eq.true", {"cheese"}},
        {"is_checked=is.false", {"apples", "bread", "50% off_*"}},
        {"quantity=is.null", {"apples", "cheese", "50% off_*"}},
        {"quantity=not.is.null", {"bread"}},
        // Cheese went in ticked: the server names its caller as the ticker.
        {"checked_by=is.null", {"apples", "bread", "50% off_*"}},
        {"position=gte.2", {"apples", "cheese"}},
        {"name=ilike.APPLES", {"apples"}},
        {"name=ilike.*" + encode("OFF") + "*", {"50% off_*"}},
        {"name=like.b*", {"bread"}},
        {"name=imatch." + encode("^(A|B)"), {"apples", "bread"}},
        {"or=(name.eq.apples,quantity.eq.3)", {"apples", "bread"}},
        {"or=(name.eq." + encode("\"50% off_*\"") + ",and(is_checked.is.true,position.gt.1))",
         {"cheese", "50% off_*"}},
        {"not.or=(name.eq.apples,name.eq.bread)", {"cheese", "50% off_*"}},
    };
    // The query is streamed on failure to name the case, because all the cases share one test.
    for (const auto& c : cases) {
        EXPECT_EQ(asSet(names(c.query)), c.expected) << c.query;
    }
}

TEST_F(DevserverRest, OrderLimitOffsetAndContentRange) {
    // false sorts before true, so the three unticked rows come first by positions 0, 1 and 2, and
    // cheese comes last.
    EXPECT_EQ(names("order=is_checked.asc,position.asc"),
              (std::vector<std::string>{"50% off_*", "bread", "apples", "cheese"}));
    // The items poll: ticked first would be wrong without the direction of each key.
    EXPECT_EQ(names("order=is_checked.desc.nullslast,position.desc.nullslast,"
                    "updated_at.desc.nullslast"),
              (std::vector<std::string>{"cheese", "apples", "bread", "50% off_*"}));
    // Bread has the only quantity, so with nulls last it leads. The three nulls then tie and fall
    // to name ascending, where 50% off_* is expected before apples.
    EXPECT_EQ(names("order=quantity.desc.nullslast,name.asc"),
              (std::vector<std::string>{"bread", "50% off_*", "apples", "cheese"}));
    // With nulls first, the three null-quantity rows lead and name descending puts cheese at their
    // front; bread comes last.
    EXPECT_EQ(names("order=quantity.asc.nullsfirst,name.desc").front(), "cheese");
    EXPECT_EQ(names("order=position.asc&limit=2"),
              (std::vector<std::string>{"50% off_*", "bread"}));

    // offset=1 with limit=2 returns rows 1 and 2 of the ordering. Without a count preference the
    // total is unknown, hence the * after the slash.
    const Reply page =
        send("GET", "items?select=name&list_id=eq." + listId + "&order=position&limit=2&offset=1");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Range"), "1-2/*");
    // With count=exact and only 2 of the 4 rows returned, the reply is a 206 partial response
    // whose range 0-1/4 states the total.
    const Reply counted =
        send("GET", "items?list_id=eq." + listId + "&limit=2", {}, {{"Prefer", "count=exact"}});
    EXPECT_EQ(counted.status, 206);
    EXPECT_EQ(counted.header("Content-Range"), "0-1/4");
}

TEST_F(DevserverRest, SelectsColumnsAliasesAndEmbeddedRows) {
    // title:name renames the column in the reply, so the row has title and no name. items(...)
    // embeds the list's four items as an array.
    const Reply list =
        send("GET", "lists?select=id,title:name,items(name,is_checked)&id=eq." + listId);
    ASSERT_EQ(list.status, 200) << list.body;
    const json row = list.parsed().at(0);
    EXPECT_EQ(row["title"], "Weekly");
    EXPECT_FALSE(row.contains("name"));
    EXPECT_EQ(row["items"].size(), 4u);
    EXPECT_TRUE(row["items"][0]["is_checked"].is_boolean());

    // Items embed their list (many-to-one: an object); a list without items embeds [].
    const Reply withList =
        send("GET", "items?select=name,lists(name,owner_id)&name=eq.bread&list_id=eq." + listId);
    // An item has one list, so lists embeds as a single object. Comparing the whole object also
    // shows that only the two requested columns come back.
    EXPECT_EQ(withList.parsed().at(0)["lists"], (json{{"name", "Weekly"}, {"owner_id", owner.id}}));
    const std::string emptyList = devserver::randomUuid();
    ASSERT_EQ(
        send("POST", "lists", json{{"id", emptyList}, {"name", "Empty"}, {"owner_id", owner.id}})
            .status,
        201);
    // A list with no items still appears, and its items value is an empty array rather than null
    // or a missing key.
    EXPECT_EQ(send("GET", "lists?select=items(*)&id=eq." + emptyList).parsed(),
              (json::array({{{"items", json::array()}}})));
    // !inner drops parents without embedded rows.
    EXPECT_EQ(
        send("GET", "lists?select=id,items!inner(id)&id=in.(" + emptyList + "," + listId + ")")
            .parsed()
            .size(),
        1u);

    // Memberships embed the list and the member's profile.
    const User member = newUser("mona");
    // The owner's token can read the invite code. The member then joins by calling the rpc with
    // their own token.
    const std::string code =
        send("GET", "lists?select=invite_code&id=eq." + listId).parsed().at(0)["invite_code"];
    ASSERT_EQ(sendText("POST", "rpc/join_list_by_invite_code", json{{"code", code}}.dump(), {},
                       member.accessToken)
                  .status,
              200);
    // Read with the member's token: after joining, the member sees their membership and, through
    // it, the list.
    const Reply joined =
        sendText("GET", "list_members?select=lists(*)&user_id=eq." + member.id + "&limit=1", "", {},
                 member.accessToken);
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.parsed().at(0)["lists"]["name"], "Weekly");
    // The owner's query for the list's memberships yields one row, the member's, whose embedded
    // profile carries the name passed to newUser.
    const Reply profiles =
        send("GET", "list_members?select=profiles(id,display_name)&list_id=eq." + listId);
    ASSERT_EQ(profiles.parsed().size(), 1u) << profiles.body;
    EXPECT_EQ(profiles.parsed()[0]["profiles"]["id"], member.id);
    EXPECT_EQ(profiles.parsed()[0]["profiles"]["display_name"], "mona");

    // No foreign key between items and profiles: nothing to embed.
    const Reply noRelation = send("GET", "items?select=*,profiles(*)&list_id=eq." + listId);
    // Items and profiles share no relation, so the request is refused with 400 instead of
    // returning rows without the embed.
    EXPECT_EQ(noRelation.status, 400);
    EXPECT_EQ(noRelation.parsed()["code"], "PGRST200");
}

TEST_F(DevserverRest, SingleObjectResponses) {
    // This Accept header asks for one object instead of an array, and the reply must then hold
    // exactly one row.
    const httplib::Headers single = {{"Accept", "application/vnd.pgrst.object+json"}};
    const Reply one = send("GET", "lists?select=name&id=eq." + listId, {}, single);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.parsed(), (json{{"name", "Weekly"}}));
    EXPECT_NE(one.header("Content-Type").find("application/vnd.pgrst.object+json"),
              std::string::npos);
    // name=eq.none matches zero rows and is_checked=is.false matches three (apples, bread, 50%
    // off_*). Both counts are refused with 406 PGRST116.
    for (const std::string filter : {"name=eq.none", "is_checked=is.false"}) {
        const Reply reply = send("GET", "items?list_id=eq." + listId + "&" + filter, {}, single);
        EXPECT_EQ(reply.status, 406) << filter;
        EXPECT_EQ(reply.parsed()["code"], "PGRST116") << filter;
    }
    // A singular delete that matches nothing deletes nothing and says so.
    const Reply gone = send("DELETE", "items?name=eq.none&list_id=eq." + listId, {}, single);
    EXPECT_EQ(gone.status, 406);
    EXPECT_EQ(gone.parsed()["code"], "PGRST116");
    // One that matches several is refused and rolled back.
    const Reply many = send("DELETE", "items?is_checked=is.false&list_id=eq." + listId, {}, single);
    EXPECT_EQ(many.status, 406);
    // names("") lists every item, so a count of four shows that the three unticked items survived
    // the refused delete.
    EXPECT_EQ(names("").size(), 4u);
}

TEST_F(DevserverRest, InsertUpsertUpdateAndDelete) {
    // Insert: minimal by default, the rows with return=representation.
    const json milk = item("milk", -1, false, std::nullopt);
    const Reply minimal = send("POST", "items", milk);
    EXPECT_EQ(minimal.status, 201);
    EXPECT_TRUE(minimal.body.empty());
    const Reply withRows =
        send("POST", "items?select=id,name,quantity", item("tea", -3, false, std::nullopt),
             {{"Prefer", "return=representation"}});
    ASSERT_EQ(withRows.status, 201);
    EXPECT_EQ(withRows.parsed().at(0)["name"], "tea");
    // select=id,name,quantity limits the returned row to exactly those three keys.
    EXPECT_EQ(withRows.parsed().at(0).size(), 3u);

    // Bulk insert with `columns`: keys outside it are ignored, missing ones are NULL.
    const std::string a = devserver::randomUuid();
    const std::string b = devserver::randomUuid();
    const Reply bulk = send(
        "POST", "items?columns=" + encode("\"id\",\"list_id\",\"name\""),
        json::array({{{"id", a}, {"list_id", listId}, {"name", "figs"}},
                     {{"id", b}, {"list_id", listId}, {"name", "kale"}, {"unit", "ignored"}}}));
    EXPECT_EQ(bulk.status, 201) << bulk.body;
    // b was sent with a unit, so a null unit here shows that the key outside columns was dropped.
    EXPECT_TRUE(send("GET", "items?select=unit&id=eq." + b).parsed().at(0)["unit"].is_null());

    // Upsert: a re-sent row merges into the existing one.
    json resent = milk;
    resent["name"] = "oat milk";
    resent["is_checked"] = true;
    resent["checked_by"] = owner.id;
    const httplib::Headers merge = {{"Prefer", "resolution=merge-duplicates"}};
    // Milk's id already exists from the minimal insert, so this POST merges, and the name and tick
    // take the re-sent values.
    EXPECT_EQ(send("POST", "items", resent, merge).status, 201);
    EXPECT_EQ(send("POST", "items", resent, merge).status, 201); // idempotent
    const json merged = send("GET", "items?id=eq." + milk["id"].get<std::string>()).parsed().at(0);
    EXPECT_EQ(merged["name"], "oat milk");
    EXPECT_EQ(merged["is_checked"], true);
    json ignored = milk;
    ignored["name"] = "ignored";
    // With ignore-duplicates the conflicting row stays as it was, so the name remains oat milk
    // rather than ignored, yet the reply is still 201.
    EXPECT_EQ(send("POST", "items", ignored, {{"Prefer", "resolution=ignore-duplicates"}}).status,
              201);
    EXPECT_EQ(send("GET", "items?select=name&id=eq." + milk["id"].get<std::string>())
                  .parsed()
                  .at(0)["name"],
              "oat milk");

    // Update: 204, or the changed rows' ids with return=representation; no match is no error.
    const std::string milkId = milk["id"];
    EXPECT_EQ(send("PATCH", "items?id=eq." + milkId, json{{"quantity", 2}}).status, 204);
    // Setting quantity to null clears the 2 written just before. select=id trims the returned row
    // to its id.
    const Reply patched =
        send("PATCH", "items?select=id&id=eq." + milkId, json{{"quantity", nullptr}, {"unit", "l"}},
             {{"Prefer", "return=representation"}});
    EXPECT_EQ(patched.status, 200);
    EXPECT_EQ(patched.parsed(), (json::array({{{"id", milkId}}})));
    const json updated = send("GET", "items?id=eq." + milkId).parsed().at(0);
    EXPECT_TRUE(updated["quantity"].is_null());
    EXPECT_EQ(updated["unit"], "l");
    // A random id matches nothing, and the update still answers 200 with an empty array.
    const Reply noMatch = send("PATCH", "items?select=id&id=eq." + devserver::randomUuid(),
                               json{{"name", "x"}}, {{"Prefer", "return=representation"}});
    EXPECT_EQ(noMatch.status, 200);
    EXPECT_EQ(noMatch.parsed(), json::array());

    // Delete with filters.
    EXPECT_EQ(send("DELETE", "items?id=eq." + milkId).status, 204);
    EXPECT_TRUE(send("GET", "items?id=eq." + milkId).parsed().empty());
    // Only cheese is ticked by now: milk, ticked by the upsert, was deleted above, so the
    // representation lists cheese alone.
    const Reply deleted =
        send("DELETE", "items?select=name&list_id=eq." + listId + "&is_checked=is.true", {},
             {{"Prefer", "return=representation"}});
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.parsed(), (json::array({{{"name", "cheese"}}})));
}

TEST_F(DevserverRest, BadRequestsGetClearErrorsAndChangeNothing) {
    // Taken before any refused request, so the final comparison covers every case, including the
    // refused inserts.
    const std::string before = itemsSnapshot();
    const std::string existingId =
        send("GET", "items?select=id&name=eq.bread&list_id=eq." + listId).parsed().at(0)["id"];
    // Claims for the owner that expired five seconds ago, signed with the backend's secret, so
    // only the expiry is wrong.
    json expired = {{"sub", owner.id},
                    {"aud", "authenticated"},
                    {"role", "authenticated"},
                    {"exp", devserver::nowSeconds() - 5}};
    const std::string expiredToken = devserver::signJwt(expired, backend::jwtSecret());
    // The same claims, now valid for ten minutes, are signed with another secret, so only the
    // signature is wrong. The expired token must be signed before this change to exp.
    expired["exp"] = devserver::nowSeconds() + 600;
    const std::string forgedToken =
        devserver::signJwt(expired, "a made-up secret of enough length");

    // A case with no headers or token falls back to the owner's token through sendText.
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string code;
        httplib::Headers headers = {};
        std::string token = {};
    };
    const std::string newItem = item("new", 9, false, std::nullopt).dump();
    // The second row lacks name, so the rows of the bulk body have different keys.
    json keysDiffer = json::array();
    keysDiffer.push_back({{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", "a"}});
    keysDiffer.push_back({{"id", devserver::randomUuid()}, {"list_id", listId}});
    const std::vector<Case> cases = {
        {"malformed JSON", "POST", "items", "{\"name\": ", 400, "PGRST102"},
        {"not an object", "POST", "items", "42", 400, "PGRST102"},
        {"keys differ", "POST", "items", keysDiffer.dump(), 400, "PGRST102"},
        {"array patch", "PATCH", "items?id=eq." + existingId, "[]", 400, "PGRST102"},
        {"unknown table", "GET", "shopping_items", "", 404, "PGRST205"},
        {"unknown select column", "GET", "items?select=id,colour", "", 400, "42703"},
        {"unknown filter column", "GET", "items?colour=eq.red", "", 400, "42703"},
        {"unknown order column", "GET", "items?order=colour.desc", "", 400, "42703"},
        {"unknown payload column", "POST", "items",
         json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", "x"}, {"colour", 1}}
             .dump(),
         400, "PGRST204"},
        {"filter syntax", "GET", "items?name=equals.bread", "", 400, "PGRST100"},
        {"bad limit", "GET", "items?limit=lots", "", 400, "PGRST100"},
        {"invalid uuid", "GET", "items?id=eq.not-a-uuid", "", 400, "22P02"},
        {"wrong value type", "PATCH", "items?id=eq." + existingId, "{\"position\":\"top\"}", 400,
         "22P02"},
        {"duplicate key", "POST", "items",
         json{{"id", existingId}, {"list_id", listId}, {"name", "dup"}}.dump(), 409, "23505"},

        {"null name", "POST", "items",
         json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", nullptr}}.dump(), 400,
         "23502"},
        {"unfiltered delete", "DELETE", "items", "", 400, "21000"},
        {"unfiltered update", "PATCH", "items", "{\"name\":\"x\"}", 400, "21000"},
        {"other schema", "GET", "items", "", 406, "PGRST106", {{"Accept-Profile", "auth"}}},
        {"NUL in a value", "GET", "items?name=eq.a%00b", "", 400, "PGRST100"},
        {"expired token", "POST", "items", newItem, 401, "PGRST303", {}, expiredToken},
        {"forged token", "POST", "items", newItem, 401, "PGRST301", {}, forgedToken},
    };
    // The status is checked first. The code and the message, details and hint keys are checked
    // only when the status matched, so an unexpected reply is reported once, together with its
    // body.
    for (const auto& c : cases) {
        const Reply reply = sendText(c.method, c.path, c.body, c.headers, c.token);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (reply.status == c.status) {
            const json body = reply.parsed();
            EXPECT_EQ(body.value("code", ""), c.code) << c.name << ": " << reply.body;
            for (const char* key : {"message", "details", "hint"}) {
                EXPECT_TRUE(body.contains(key)) << c.name << " lacks " << key;
            }
        }
        // Replies refusing a token must also give the reason in WWW-Authenticate.
        if (c.status == 401) {
            EXPECT_NE(reply.header("WWW-Authenticate").find("invalid_token"), std::string::npos)
                << c.name;
        }
    }
    // Signed out (the anon key as the token): no access to the tables at all.
    const Reply anon = get(kRest + "items?list_id=eq." + listId, restHeaders(""));
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(anon.parsed()["code"], "42501");

    // A name of 2 * 1024 * 1024 = 2,097,152 bytes makes the body too large, and the reply must be
    // 413.
    const Reply oversized = sendText("POST", "items",
                                     json{{"id", devserver::randomUuid()},
                                          {"list_id", listId},
                                          {"name", std::string(2 * 1024 * 1024, 'x')}}
                                         .dump());
    EXPECT_EQ(oversized.status, 413);

    // Compared as text, any row that a case above inserted, changed or removed would alter the
    // id-ordered snapshot.
    EXPECT_EQ(itemsSnapshot(), before);
}
