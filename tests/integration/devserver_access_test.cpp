// Row-level security and privileges of the backend schema, through the running local backend:
// what owners, members and strangers can read and change, joining only through the invite code
// (exact, counted, locked out after wrong guesses), who added and ticked items as the server
// says, profiles whose push token is their owner's and whose e-mail is the account's, invite
// codes that never change, and deleting a list with everything on it.

#include "jwt.h"
#include "support/devserver_http.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <regex>

using namespace devserver_test;

namespace {

// Every REST call in these tests goes under this prefix; rpc functions are reached as "rpc/<name>"
// beneath it.
const std::string kRest = "/rest/v1/";

// Sends one request to the REST API as the given user, with the user's access token in the headers
// that restHeaders builds and with any extra headers, such as Prefer, added. The default body is a
// null json, which becomes an empty text, so GET and DELETE callers send nothing. Any method
// string other than GET, POST or PATCH is sent as DELETE.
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

// Reads the rows visible to the user and records a failure unless the status is 200. On failure it
// still returns an empty array, so the test carries on. A caller that then calls at(0) throws, and
// gtest reports that as a failure of the test.
json rows(const User& user, const std::string& path) {
    const Reply reply = as(user, "GET", path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return reply.status == 200 ? reply.parsed() : json::array();
}

// Calls the join function with the code in a JSON body. The tests read its answer as an array:
// empty when no list matched, otherwise one row with the list's id, name, owner_id and a joined
// flag that is true only when a new membership was made.
Reply join(const User& user, const std::string& code) {
    return as(user, "POST", "rpc/join_list_by_invite_code", json{{"code", code}});
}

// Lower-cases a copy byte by byte. The cast to unsigned char keeps std::tolower defined for bytes
// above 127. It is used to show that the invite code matches whatever its case.
std::string lowered(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Counts rows straight in the database, outside the REST API and its row-level security, so a zero
// means the rows are gone and not merely hidden. The query must take the id as $1 and yield
// exactly one row of one column, because exec_params1 rejects any other row count.
long long countRows(const std::string& sql, const std::string& id) {
    pqxx::connection db(backend::databaseUri());
    pqxx::read_transaction tx(db);
    return tx.exec_params1(sql, id)[0].as<long long>();
}

// Counts the user's rows in list_members for the list directly in the database, so it also sees
// memberships that the REST API would hide from the calling user. The tests expect 0 or 1 here.
long long memberships(const std::string& listId, const std::string& userId) {
    pqxx::connection db(backend::databaseUri());
    pqxx::read_transaction tx(db);
    return tx
        .exec_params1("select count(*) from public.list_members where list_id = $1 and "
                      "user_id = $2",
                      listId, userId)[0]
        .as<long long>();
}

// An owner's list with one item, and a member who joined it.
class DevserverAccess : public ::testing::Test {
protected:
    // Runs before each test: three fresh users, then a list that the owner creates while asking
    // for the stored row back, so that the backend's invite code can be read, then one item, then
    // the member's join with that code. The order matters, because the item needs the list and the
    // join needs the code. Any ASSERT that fails here stops the test before its body runs.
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
        // The invite code comes from the backend; the request sent none.
        code = list.parsed()[0]["invite_code"];
        // The item names the owner as its adder, which is also what the server records for the
        // calling owner, as the adder test shows.
        ASSERT_EQ(
            as(owner, "POST", "items",
               json{{"id", itemId}, {"list_id", listId}, {"name", "rice"}, {"added_by", owner.id}})
                .status,
            201);
        const Reply joined = join(member, code);
        ASSERT_EQ(joined.status, 200) << joined.body;
        // A first join by a non-member must report joined true. The later tests rely on the member
        // holding exactly one membership.
        ASSERT_EQ(joined.parsed().at(0)["joined"], true);
    }
    // Resetting after each test also forgets the counted wrong codes, so failed joins in one test
    // cannot lock users out in the next.
    void TearDown() override { backend::resetBackend(); }

    // Reads the item's current name through the owner's view, to confirm that the refused requests
    // of others left it as "rice".
    std::string itemName() {
        return rows(owner, "items?select=name&id=eq." + itemId).at(0)["name"];
    }

    User owner;
    User member;
    User stranger;
    std::string listId;
    std::string itemId;
    // The invite code that the backend assigned to the list in SetUp; its format is checked in
    // InviteCodesAreAssignedOnceAndNeverChange.
    std::string code;
};

} // namespace

// Each of the stranger's reads of the list, its item, its memberships and the others' profiles
// comes back empty with status 200, because row-level security filters rows rather than refusing
// the request. Filters that would match any code value do not reveal the list either.
TEST_F(DevserverAccess, StrangersCanNeitherReadNorChangeNorEnumerate) {
    for (const std::string& path : std::vector<std::string>{
             "lists?id=eq." + listId, "lists?owner_id=eq." + owner.id, "items?list_id=eq." + listId,
             "items?id=eq." + itemId, "list_members?list_id=eq." + listId,
             "profiles?select=id&id=in.(" + owner.id + "," + member.id + ")",
             // Looking for codes by pattern finds nothing: lists are visible to their people only.
             "lists?invite_code=ilike.*", "lists?invite_code=not.is.null",
             "lists?select=id,items(name)&name=eq.Home"}) {
        // rows also fails the test on any status other than 200, so each path must be readable and
        // empty.
        EXPECT_EQ(rows(stranger, path), json::array()) << path;
    }
    // The stranger sees only their own profile.
    EXPECT_EQ(rows(stranger, "profiles?select=id").size(), 1u);

    // Asking for the changed rows back turns a silent no-op into an empty array, which shows that
    // no row matched for the stranger.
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
    // Without the representation header, a delete answers 204 whether or not any row matched. The
    // checks at the end show that nothing was removed.
    EXPECT_EQ(as(stranger, "DELETE", "lists?id=eq." + listId).status, 204);
    EXPECT_EQ(as(stranger, "DELETE", "list_members?list_id=eq." + listId).status, 204);

    // Inserts and upserts are refused outright rather than filtered: each must answer 403 with
    // SQLSTATE 42501, the PostgreSQL code for insufficient privilege.
    struct Refused {
        std::string name;
        std::string path;
        json body;
        httplib::Headers headers;
    };
    // merge-duplicates turns a POST into an upsert. The upsert cases aim at rows that already
    // exist, the item and the list, so they also cover the update side of an upsert on rows the
    // stranger cannot see.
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
        {"add one's own membership without the code",
         "list_members",
         json{{"list_id", listId}, {"user_id", stranger.id}},
         {}},
        {"add one's own membership by upsert",
         "list_members",
         json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"user_id", stranger.id}},
         {{"Prefer", "resolution=merge-duplicates"}}},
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

    // The owner still sees the original name and owner and a single membership. The owner holds no
    // list_members row, as the join test shows, so that one row is the member's.
    EXPECT_EQ(itemName(), "rice");
    EXPECT_EQ(rows(owner, "lists?select=name,owner_id&id=eq." + listId),
              (json::array({{{"name", "Home"}, {"owner_id", owner.id}}})));
    EXPECT_EQ(rows(owner, "list_members?select=user_id&list_id=eq." + listId).size(), 1u);
    EXPECT_EQ(memberships(listId, stranger.id), 0);
}

// Every guess below must match nothing: SQL LIKE wildcards, glob and regex patterns, a
// five-character prefix, the code with extra characters around it, one wrong character and the
// empty string. Only case is ignored, as the next test shows.
TEST_F(DevserverAccess, JoiningNeedsTheExactCodeIgnoringCaseOnly) {
    std::string almost = code;
    // Sets the sixth character to A, or to B if it already was A, so the guess differs from the
    // code in exactly one place. A code ending in A, for example, becomes one ending in B.
    almost[5] = almost[5] == 'A' ? 'B' : 'A';
    for (const std::string& attempt : std::vector<std::string>{
             std::string("%"), std::string("%%%%%%"), std::string("______"), std::string("*"),
             std::string("******"), std::string(".*"), std::string("[A-Z0-9]*"),
             code.substr(0, 5) + "%", code.substr(0, 5) + "_", code.substr(0, 5), code + "%",
             " " + code, almost, std::string("")}) {
        // Each wrong guess is answered with 200 and an empty array, the same as an unknown code,
        // and not with an error.
        const Reply reply = join(stranger, attempt);
        EXPECT_EQ(reply.status, 200) << attempt << ": " << reply.body;
        EXPECT_EQ(reply.parsed(), json::array()) << "'" << attempt << "' joined something";
        backend::resetBackend(); // forgets the wrong code: five lock the user out
    }
    // After all fourteen attempts, the stranger holds no membership and still cannot see the list.
    EXPECT_EQ(memberships(listId, stranger.id), 0);
    EXPECT_EQ(rows(stranger, "lists?id=eq." + listId), json::array());
    // The right code sent with no access token is refused with 401, so the join function does not
    // serve callers without a token.
    const Reply signedOut =
        post(kRest + "rpc/join_list_by_invite_code", json{{"code", code}}.dump(), restHeaders(""));
    EXPECT_EQ(signedOut.status, 401);
}

TEST_F(DevserverAccess, TheCodeJoinsTheCallerOnceAndNothingElseMakesAMembership) {
    // The code, typed in lower case, makes the caller a member and answers the list.
    const Reply joined = join(stranger, lowered(code));
    ASSERT_EQ(joined.status, 200) << joined.body;
    ASSERT_EQ(joined.parsed().size(), 1u);
    EXPECT_EQ(joined.parsed()[0]["id"], listId);
    EXPECT_EQ(joined.parsed()[0]["name"], "Home");
    EXPECT_EQ(joined.parsed()[0]["owner_id"], owner.id);
    EXPECT_EQ(joined.parsed()[0]["joined"], true);
    // The membership is real: there is one row in the database, and the list's single item is now
    // visible to the new member.
    EXPECT_EQ(memberships(listId, stranger.id), 1);
    EXPECT_EQ(rows(stranger, "items?list_id=eq." + listId).size(), 1u);

    // A member again and the owner get the list back, and nothing is added.
    for (const User* caller : {&stranger, &member, &owner}) {
        // A second join answers with the same list and joined false. The owner gets the same
        // answer, but the owner's count stays 0, because the owner is not stored in list_members
        // and only the members hold rows there.
        const Reply again = join(*caller, code);
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(again.parsed().at(0)["id"], listId);
        EXPECT_EQ(again.parsed().at(0)["joined"], false);
        EXPECT_EQ(memberships(listId, caller->id), caller == &owner ? 0 : 1);
    }

    // No other request makes or moves a membership: not one's own insert, not moving one's
    // membership of another list onto this one (or onto oneself from someone else).
    const User outsider = newUser("olive");
    const std::string otherList = devserver::randomUuid();
    const Reply created = as(owner, "POST", "lists",
                             json{{"id", otherList}, {"name", "Other"}, {"owner_id", owner.id}},
                             {{"Prefer", "return=representation"}});
    ASSERT_EQ(created.status, 201);
    // The outsider joins the other list, so that they hold a membership which an update could try
    // to move onto listId.
    ASSERT_EQ(join(outsider, created.parsed()[0]["invite_code"]).status, 200);
    struct Attempt {
        std::string name;
        std::string method;
        std::string path;
        json body;
    };
    // Each attempt is a direct table write by the outsider: an insert into listId, a PATCH that
    // moves their own row's list_id, and a PATCH that rewrites user_id on listId's rows. Each must
    // be refused with 403 and 42501 rather than silently matching no rows.
    const std::vector<Attempt> attempts = {
        {"insert", "POST", "list_members", json{{"list_id", listId}, {"user_id", outsider.id}}},
        {"move one's membership", "PATCH", "list_members?user_id=eq." + outsider.id,
         json{{"list_id", listId}}},
        {"take over another's", "PATCH", "list_members?list_id=eq." + listId,
         json{{"user_id", outsider.id}}},
    };
    for (const auto& attempt : attempts) {
        const Reply reply = as(outsider, attempt.method, attempt.path, attempt.body);
        EXPECT_EQ(reply.status, 403) << attempt.name << ": " << reply.body;
        EXPECT_EQ(reply.parsed().value("code", ""), "42501") << attempt.name;
    }
    // The database shows that the attempts changed nothing: there is no row for listId, and the
    // outsider's row in the other list is intact.
    EXPECT_EQ(memberships(listId, outsider.id), 0);
    EXPECT_EQ(memberships(otherList, outsider.id), 1);
    EXPECT_EQ(rows(outsider, "lists?id=eq." + listId), json::array());
}

TEST_F(DevserverAccess, WrongCodesLockTheUserOutForAWhile) {
    // Five wrong codes are answered as such; then even the right one is refused.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Reply reply = join(stranger, "ZZZZZZ");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.parsed(), json::array());
    }
    // Once the user is locked out, both another wrong code and the real one get 429 with PT429.
    // The real code adds no membership, so guessing right does not end the lock.
    for (const std::string& attempt : {std::string("ZZZZZZ"), code}) {
        const Reply refused = join(stranger, attempt);
        EXPECT_EQ(refused.status, 429) << refused.body;
        EXPECT_EQ(refused.parsed().value("code", ""), "PT429");
    }
    EXPECT_EQ(memberships(listId, stranger.id), 0);
    // The count is the user's own: others still join.
    const User other = newUser("oscar");
    // joined true also shows that the stranger's failures did not disable the code itself.
    EXPECT_EQ(join(other, code).parsed().at(0)["joined"], true);
}

// The server, not the request body, decides added_by and checked_by. Whatever user the body names,
// the stored values follow the calling user and the tick state.
TEST_F(DevserverAccess, WhoAddedAndWhoTickedIsTheCallerWhateverTheRequestSays) {
    const httplib::Headers representation = {{"Prefer", "return=representation"}};
    const httplib::Headers upsert = {
        {"Prefer", "resolution=merge-duplicates,return=representation"}};
    // Reads both columns through the owner's view; at(0) throws if the item is not visible, which
    // fails the test.
    const auto people = [&](const std::string& id) {
        return rows(owner, "items?select=added_by,checked_by&id=eq." + id).at(0);
    };
    const auto expectPeople = [&](const std::string& what, const std::string& id,
                                  const json& addedBy, const json& checkedBy) {
        const json row = people(id);
        EXPECT_EQ(row["added_by"], addedBy) << what;
        EXPECT_EQ(row["checked_by"], checkedBy) << what;
    };

    // New items were added by the member, however they name someone else.
    const std::string claimed = devserver::randomUuid();
    ASSERT_EQ(as(member, "POST", "items",
                 json{{"id", claimed},
                      {"list_id", listId},
                      {"name", "tea"},
                      {"added_by", owner.id},
                      {"is_checked", true},
                      {"checked_by", owner.id}})
                  .status,
              201);
    // The member named the owner as both adder and ticker, yet both columns hold the member's id.
    expectPeople("insert naming the owner", claimed, member.id, member.id);

    // The owner ticks their rice; the member renames it: the owner stays its ticker.
    ASSERT_EQ(as(owner, "PATCH", "items?id=eq." + itemId,
                 json{{"is_checked", true}, {"checked_by", owner.id}})
                  .status,
              204);
    ASSERT_EQ(as(member, "PATCH", "items?id=eq." + itemId, json{{"name", "brown rice"}}).status,
              204);
    // A change that does not touch is_checked keeps the earlier ticker; only the name changed.
    expectPeople("rename of a ticked item", itemId, owner.id, owner.id);

    // A re-sent whole row (the sync client's upload of a new row) of the owner's ticked item,
    // by the member: accepted, and neither adder nor ticker changes.
    const Reply resent = as(member, "POST", "items",
                            json{{"id", itemId},
                                 {"list_id", listId},
                                 {"name", "basmati rice"},
                                 {"added_by", owner.id},
                                 {"is_checked", true},
                                 {"checked_by", owner.id}},
                            upsert);
    // The upsert is accepted with 201 and the name is updated, but added_by and checked_by keep
    // the stored owner values rather than taking the ones sent.
    ASSERT_EQ(resent.status, 201) << resent.body;
    EXPECT_EQ(resent.parsed().at(0)["name"], "basmati rice");
    expectPeople("whole-row upsert of another's item", itemId, owner.id, owner.id);

    // Claiming the adder, or naming the owner as ticker, names the member at most.
    struct Change {
        std::string name;
        json body;
        json addedBy;
        json checkedBy;
    };
    // These changes run in order on the same item, and each expects the state the previous one
    // left. The item starts added and ticked by the owner. Claiming the adder changes nothing.
    // Unticking clears checked_by to null, whatever is sent. Ticking again records the member, and
    // naming the owner as ticker leaves the member there. Reordering the entries changes what each
    // step must expect.
    const std::vector<Change> changes = {
        {"claim the adder", json{{"added_by", member.id}}, owner.id, owner.id},
        {"untick", json{{"is_checked", false}, {"checked_by", owner.id}}, owner.id, nullptr},
        {"tick as the owner", json{{"is_checked", true}, {"checked_by", owner.id}}, owner.id,
         member.id},
        {"hand the tick to the owner", json{{"checked_by", owner.id}}, owner.id, member.id},
    };
    for (const auto& change : changes) {
        const Reply reply =
            as(member, "PATCH", "items?id=eq." + itemId, change.body, representation);
        // With return=representation, a successful PATCH answers 200 rather than 204.
        ASSERT_EQ(reply.status, 200) << change.name << ": " << reply.body;
        expectPeople(change.name, itemId, change.addedBy, change.checkedBy);
    }
}

// fcm_token is readable only through my_push_token, which answers the caller's own token. Other
// users may read a profile's other columns, but not that one.
TEST_F(DevserverAccess, PushTokensAreTheirOwnersAndEmailsTheAccounts) {
    ASSERT_EQ(as(owner, "PATCH", "profiles?id=eq." + owner.id, json{{"fcm_token", "owner-device"}})
                  .status,
              204);
    // An empty object is sent as the body, and the answer is the bare token string, not a row.
    const Reply own = as(owner, "POST", "rpc/my_push_token", json::object());
    ASSERT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(own.parsed(), "owner-device");

    // The member sees the owner's profile, but not the token, not even among all columns.
    EXPECT_EQ(rows(member, "profiles?select=id,display_name&id=eq." + owner.id).size(), 1u);
    // Naming the column, selecting every column, embedding profiles(*) through list_members and
    // filtering on the token each touch fcm_token, and each is refused with 403. The body must not
    // contain the token either, so the error itself does not carry it.
    for (const std::string& path : std::vector<std::string>{
             "profiles?select=fcm_token&id=eq." + owner.id, "profiles?id=eq." + owner.id,
             "list_members?select=profiles(*)&list_id=eq." + listId,
             "profiles?select=id&fcm_token=eq.owner-device"}) {
        const Reply reply = as(member, "GET", path);
        EXPECT_EQ(reply.status, 403) << path << ": " << reply.body;
        EXPECT_EQ(reply.body.find("owner-device"), std::string::npos) << path;
    }
    // The member never stored a token, so the member's own call answers null.
    EXPECT_EQ(as(member, "POST", "rpc/my_push_token", json::object()).parsed(), nullptr);

    // The e-mail cannot be rewritten, by update or upsert, and follows the account.
    const std::vector<std::pair<std::string, Reply>> rewrites = {
        {"update",
         as(member, "PATCH", "profiles?id=eq." + member.id, json{{"email", owner.email}})},
        {"upsert", as(member, "POST", "profiles", json{{"id", member.id}, {"email", owner.email}},
                      {{"Prefer", "resolution=merge-duplicates"}})},
    };
    // Both requests ran while the vector was being built, the update first. Each must be refused
    // with 403, because the member may not write the email column at all.
    for (const auto& [name, reply] : rewrites) {
        EXPECT_EQ(reply.status, 403) << name << ": " << reply.body;
    }
    // The owner reads the member's profile and still finds the member's own email.
    EXPECT_EQ(rows(owner, "profiles?select=email&id=eq." + member.id).at(0)["email"], member.email);
    const std::string renamed = backend::uniqueEmail("meg.new");
    {
        // Changing the email in auth.users directly must show up in the profile row. This write
        // needs a work transaction that commits, unlike the read-only counts.
        pqxx::connection db(backend::databaseUri());
        pqxx::work tx(db);
        tx.exec_params("update auth.users set email = $1 where id = $2", renamed, member.id);
        tx.commit();
    }
    EXPECT_EQ(rows(owner, "profiles?select=email&id=eq." + member.id).at(0)["email"], renamed);
}

TEST_F(DevserverAccess, MembersShareItemsButOnlyTheOwnerManagesTheList) {
    // The member sees the list, its items, its memberships and the owner's profile.
    EXPECT_EQ(rows(member, "lists?select=id").size(), 1u);
    EXPECT_EQ(rows(member, "items?list_id=eq." + listId).size(), 1u);
    EXPECT_EQ(rows(member, "profiles?select=id&id=eq." + owner.id).size(), 1u);
    // Profiles are visible both ways between people who share a list.
    EXPECT_EQ(rows(owner, "profiles?select=id&id=eq." + member.id).size(), 1u);

    // Items are shared work.
    const httplib::Headers representation = {{"Prefer", "return=representation"}};
    // The select parameter trims the returned row to is_checked, so the expected array holds only
    // that column.
    EXPECT_EQ(as(member, "PATCH", "items?select=is_checked&id=eq." + itemId,
                 json{{"is_checked", true}, {"checked_by", member.id}}, representation)
                  .parsed(),
              (json::array({{{"is_checked", true}}})));
    // The member may add an item without naming an adder, after which the owner counts two items.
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
    // Renaming and reordering are both filtered out for the member: no row matches, so the answer
    // is an empty array and not an error.
    EXPECT_EQ(as(member, "PATCH", "lists?id=eq." + listId, json{{"position", 7}}, representation)
                  .parsed(),
              json::array());
    // The answer to the member's delete is not checked. The read below shows that the list, its
    // name and its unset position are untouched, so the position of 7 never landed either.
    as(member, "DELETE", "lists?id=eq." + listId);
    EXPECT_EQ(rows(owner, "lists?select=name,position&id=eq." + listId),
              (json::array({{{"name", "Home"}, {"position", nullptr}}})));
    // The same rename by the owner matches one row.
    EXPECT_EQ(as(owner, "PATCH", "lists?id=eq." + listId, json{{"name", "Renamed"}}, representation)
                  .parsed()
                  .size(),
              1u);

    // A user removes their own membership only.
    EXPECT_EQ(as(owner, "DELETE", "list_members?list_id=eq." + listId, {}, representation).parsed(),
              json::array());
    // The member removes their own row, after which the list and its items are invisible to them.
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
    // The client sends the first list's code, so keeping it would give two lists the same code;
    // the backend assigns a different one.
    const Reply created =
        as(owner, "POST", "lists",
           json{{"id", other}, {"name", "Two"}, {"owner_id", owner.id}, {"invite_code", code}},
           {{"Prefer", "return=representation"}});
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string otherCode = created.parsed()[0]["invite_code"];
    EXPECT_NE(otherCode, code);

    // A re-sent upsert of the row, an update and a clearing leave it as it was.
    const httplib::Headers merge = {{"Prefer", "resolution=merge-duplicates"}};
    // Re-sending the row as an upsert with a null code still answers 201 and updates the name, but
    // the code stays.
    EXPECT_EQ(as(owner, "POST", "lists",
                 json{{"id", other},
                      {"name", "Two again"},
                      {"owner_id", owner.id},
                      {"invite_code", nullptr}},
                 merge)
                  .status,
              201);
    // Without a representation header, 204 does not tell whether anything changed; the read below
    // shows that the stored code is still otherCode after both the new code and the clearing.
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
    // The counts read the tables directly, so zero rows in items and list_members means those rows
    // were removed along with the list, and not just hidden by row-level security now that the
    // list is gone.
    EXPECT_EQ(countRows("select count(*) from public.lists where id = $1", listId), 0);
    EXPECT_EQ(countRows("select count(*) from public.items where list_id = $1", listId), 0);
    EXPECT_EQ(countRows("select count(*) from public.list_members where list_id = $1", listId), 0);
}
