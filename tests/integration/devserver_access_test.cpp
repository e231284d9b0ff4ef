// Row-level security of the backend schema, through the running local backend: what owners,
// members and strangers can read and change, joining only with the exact invite code, invite
// codes that never change, and deleting a list with everything on it.

#include "devserver_http.h"
#include "jwt.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <regex>

using namespace devserver_test;

namespace {

const std::string kRest = "/rest/v1/";

Reply as(const User& user, const std::string& method, const std::string& path,
         const json& body = {}, httplib::Headers extra = {}) {
    const auto headers = restHeaders(user.accessToken, std::move(extra));
    const std::string text = body.is_null() ? "" : body.dump();
    if (method == "GET") {
        return get(kRest + path, headers);
    }
    if (method == "POST") {
        return post(kRest + path, text, headers);
    }
    if (method == "PATCH") {
        return patch(kRest + path, text, headers);
    }
    return del(kRest + path, headers);
}

json rows(const User& user, const std::string& path) {
    const Reply reply = as(user, "GET", path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return reply.status == 200 ? reply.parsed() : json::array();
}

Reply join(const User& user, const std::string& code) {
    return as(user, "POST", "rpc/join_list_by_invite_code", json{{"code", code}});
}

std::string lowered(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

long long countRows(const std::string& sql, const std::string& id) {
    pqxx::connection db(backend::databaseUri());
    pqxx::read_transaction tx(db);
    return tx.exec_params1(sql, id)[0].as<long long>();
}

// An owner's list with one item, and a member who joined it.
class DevserverAccess : public ::testing::Test {
protected:
    void SetUp() override {
        owner = newUser("owen");
        member = newUser("meg");
        stranger = newUser("stan");
        listId = devserver::randomUuid();
        itemId = devserver::randomUuid();
        const Reply list = as(owner, "POST", "lists",
                              json{{"id", listId}, {"name", "Home"}, {"owner_id", owner.id}},
                              {{"Prefer", "return=representation"}});
        ASSERT_EQ(list.status, 201) << list.body;
        code = list.parsed()[0]["invite_code"];
        ASSERT_EQ(
            as(owner, "POST", "items",
               json{{"id", itemId}, {"list_id", listId}, {"name", "rice"}, {"added_by", owner.id}})
                .status,
            201);
        ASSERT_EQ(join(member, code).status, 200);
        ASSERT_EQ(
            as(member, "POST", "list_members", json{{"list_id", listId}, {"user_id", member.id}})
                .status,
            201);
    }

    std::string itemName() {
        return rows(owner, "items?select=name&id=eq." + itemId).at(0)["name"];
    }

    User owner;
    User member;
    User stranger;
    std::string listId;
    std::string itemId;
    std::string code;
};

} // namespace

TEST_F(DevserverAccess, StrangersCanNeitherReadNorChangeNorEnumerate) {
    for (const std::string& path : std::vector<std::string>{
             "lists?id=eq." + listId, "lists?owner_id=eq." + owner.id, "items?list_id=eq." + listId,
             "items?id=eq." + itemId, "list_members?list_id=eq." + listId,
             "profiles?id=in.(" + owner.id + "," + member.id + ")",
             // Looking for codes by pattern finds nothing: lists are visible to their people only.
             "lists?invite_code=ilike.*", "lists?invite_code=not.is.null",
             "lists?select=id,items(name)&name=eq.Home"}) {
        EXPECT_EQ(rows(stranger, path), json::array()) << path;
    }
    // The stranger sees only their own profile.
    EXPECT_EQ(rows(stranger, "profiles?select=id").size(), 1u);

    const httplib::Headers representation = {{"Prefer", "return=representation"}};
    EXPECT_EQ(
        as(stranger, "PATCH", "items?id=eq." + itemId, json{{"name", "stolen"}}, representation)
            .parsed(),
        json::array());
    EXPECT_EQ(as(stranger, "DELETE", "items?id=eq." + itemId, {}, representation).parsed(),
              json::array());
    EXPECT_EQ(as(stranger, "PATCH", "lists?id=eq." + listId, json{{"name", "Mine"}}, representation)
                  .parsed(),
              json::array());
    EXPECT_EQ(as(stranger, "DELETE", "lists?id=eq." + listId).status, 204);
    EXPECT_EQ(as(stranger, "DELETE", "list_members?list_id=eq." + listId).status, 204);

    struct Refused {
        std::string name;
        std::string path;
        json body;
        httplib::Headers headers;
    };
    const std::vector<Refused> refused = {
        {"add an item",
         "items",
         json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", "x"}},
         {}},
        {"overwrite an item by upsert",
         "items",
         json{{"id", itemId}, {"list_id", listId}, {"name", "stolen"}},
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"add someone else's membership",
         "list_members",
         json{{"list_id", listId}, {"user_id", member.id}},
         {}},
        {"create a list for someone else",
         "lists",
         json{{"id", devserver::randomUuid()}, {"name", "x"}, {"owner_id", owner.id}},
         {}},
        {"take over a list by upsert",
         "lists",
         json{{"id", listId}, {"name", "Mine"}, {"owner_id", stranger.id}},
         {{"Prefer", "resolution=merge-duplicates"}}},
    };
    for (const auto& r : refused) {
        const Reply reply = as(stranger, "POST", r.path, r.body, r.headers);
        EXPECT_EQ(reply.status, 403) << r.name << ": " << reply.body;
        EXPECT_EQ(reply.parsed().value("code", ""), "42501") << r.name;
    }

    EXPECT_EQ(itemName(), "rice");
    EXPECT_EQ(rows(owner, "lists?select=name,owner_id&id=eq." + listId),
              (json::array({{{"name", "Home"}, {"owner_id", owner.id}}})));
    EXPECT_EQ(rows(owner, "list_members?select=user_id&list_id=eq." + listId).size(), 1u);
}

TEST_F(DevserverAccess, JoiningNeedsTheExactCodeIgnoringCaseOnly) {
    const Reply exact = join(stranger, lowered(code));
    ASSERT_EQ(exact.status, 200) << exact.body;
    ASSERT_EQ(exact.parsed().size(), 1u);
    EXPECT_EQ(exact.parsed()[0]["id"], listId);
    EXPECT_EQ(exact.parsed()[0]["name"], "Home");
    // The lookup alone joins nothing.
    EXPECT_EQ(rows(stranger, "lists?id=eq." + listId), json::array());

    std::string almost = code;
    almost[5] = almost[5] == 'A' ? 'B' : 'A';
    for (const std::string& attempt : std::vector<std::string>{
             std::string("%"), std::string("%%%%%%"), std::string("______"), std::string("*"),
             std::string("******"), std::string(".*"), std::string("[A-Z0-9]*"),
             code.substr(0, 5) + "%", code.substr(0, 5) + "_", code.substr(0, 5), code + "%",
             " " + code, almost, std::string("")}) {
        const Reply reply = join(stranger, attempt);
        EXPECT_EQ(reply.status, 200) << attempt;
        EXPECT_EQ(reply.parsed(), json::array()) << "'" << attempt << "' joined something";
    }
    const Reply signedOut =
        post(kRest + "rpc/join_list_by_invite_code", json{{"code", code}}.dump(), restHeaders(""));
    EXPECT_EQ(signedOut.status, 401);
}

TEST_F(DevserverAccess, MembersShareItemsButOnlyTheOwnerManagesTheList) {
    // The member sees the list, its items, its memberships and the owner's profile.
    EXPECT_EQ(rows(member, "lists?select=id").size(), 1u);
    EXPECT_EQ(rows(member, "items?list_id=eq." + listId).size(), 1u);
    EXPECT_EQ(rows(member, "profiles?id=eq." + owner.id).size(), 1u);
    EXPECT_EQ(rows(owner, "profiles?id=eq." + member.id).size(), 1u);

    // Items are shared work.
    const httplib::Headers representation = {{"Prefer", "return=representation"}};
    EXPECT_EQ(as(member, "PATCH", "items?select=is_checked&id=eq." + itemId,
                 json{{"is_checked", true}, {"checked_by", member.id}}, representation)
                  .parsed(),
              (json::array({{{"is_checked", true}}})));
    EXPECT_EQ(as(member, "POST", "items",
                 json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", "tea"}})
                  .status,
              201);
    EXPECT_EQ(rows(owner, "items?list_id=eq." + listId).size(), 2u);

    // The list itself is the owner's.
    EXPECT_EQ(
        as(member, "PATCH", "lists?id=eq." + listId, json{{"name", "Renamed"}}, representation)
            .parsed(),
        json::array());
    EXPECT_EQ(as(member, "PATCH", "lists?id=eq." + listId, json{{"position", 7}}, representation)
                  .parsed(),
              json::array());
    as(member, "DELETE", "lists?id=eq." + listId);
    EXPECT_EQ(rows(owner, "lists?select=name,position&id=eq." + listId),
              (json::array({{{"name", "Home"}, {"position", nullptr}}})));
    EXPECT_EQ(as(owner, "PATCH", "lists?id=eq." + listId, json{{"name", "Renamed"}}, representation)
                  .parsed()
                  .size(),
              1u);

    // A user removes their own membership only.
    EXPECT_EQ(as(owner, "DELETE", "list_members?list_id=eq." + listId, {}, representation).parsed(),
              json::array());
    EXPECT_EQ(as(member, "DELETE", "list_members?list_id=eq." + listId + "&user_id=eq." + member.id,
                 {}, representation)
                  .parsed()
                  .size(),
              1u);
    EXPECT_EQ(rows(member, "lists?id=eq." + listId), json::array());
    EXPECT_EQ(rows(member, "items?list_id=eq." + listId), json::array());
}

TEST_F(DevserverAccess, InviteCodesAreAssignedOnceAndNeverChange) {
    EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJ-NP-Z2-9]{6}"))) << code;

    // A code sent by the client is replaced by the backend's own.
    const std::string other = devserver::randomUuid();
    const Reply created =
        as(owner, "POST", "lists",
           json{{"id", other}, {"name", "Two"}, {"owner_id", owner.id}, {"invite_code", code}},
           {{"Prefer", "return=representation"}});
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string otherCode = created.parsed()[0]["invite_code"];
    EXPECT_NE(otherCode, code);

    // A re-sent upsert of the row, an update and a clearing leave it as it was.
    const httplib::Headers merge = {{"Prefer", "resolution=merge-duplicates"}};
    EXPECT_EQ(as(owner, "POST", "lists",
                 json{{"id", other},
                      {"name", "Two again"},
                      {"owner_id", owner.id},
                      {"invite_code", nullptr}},
                 merge)
                  .status,
              201);
    EXPECT_EQ(as(owner, "PATCH", "lists?id=eq." + other, json{{"invite_code", "ZZZZZZ"}}).status,
              204);
    EXPECT_EQ(as(owner, "PATCH", "lists?id=eq." + other, json{{"invite_code", nullptr}}).status,
              204);
    EXPECT_EQ(rows(owner, "lists?select=name,invite_code&id=eq." + other),
              (json::array({{{"name", "Two again"}, {"invite_code", otherCode}}})));
}

TEST_F(DevserverAccess, DeletingAListTakesItsItemsAndMembershipsAlong) {
    // The owner removes the list alone: the database takes the rest with it.
    EXPECT_EQ(as(owner, "DELETE", "lists?id=eq." + listId).status, 204);
    EXPECT_EQ(countRows("select count(*) from public.lists where id = $1", listId), 0);
    EXPECT_EQ(countRows("select count(*) from public.items where list_id = $1", listId), 0);
    EXPECT_EQ(countRows("select count(*) from public.list_members where list_id = $1", listId), 0);
}
