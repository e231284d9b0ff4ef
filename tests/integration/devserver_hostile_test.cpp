// The local backend under hostile requests, as the hosted services face them: bodies and query
// strings nested to exhaust the parser, requests that would hold the database, tokens of odd
// shapes, and how REST reaches the database at all. Every case here is answered, and the server
// stays up for the next one.

#include "jwt.h"
#include "support/devserver_http.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <tuple>

using namespace devserver_test;

namespace {

// Sends hostile input to the REST, auth and sync endpoints: oversized nesting, deep selects and
// filter trees, slow queries, writes over GET and malformed tokens. Each case expects a 4xx, or a
// 500 for a cancelled query, and /health is probed after the riskiest cases. SetUp gives every
// test a fresh user who owns one list. TearDown resets the backend, so settings such as the
// statement timeout do not carry over. One test connects to the database directly with pqxx to
// inspect the login role the REST service uses.
const std::string kRest = "/rest/v1/";

// A 200 from /health shows that the previous hostile request did not bring the server down.
bool serverIsUp() {
    return get("/health", {}).status == 200;
}

// Wraps inner in depth pairs of brackets; nested(2) is "[[1]]", and the length is 2 × depth plus
// inner's length, so nested(300'000) is 600,001 bytes.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

class DevserverHostile : public ::testing::Test {
protected:
    // The list id is generated here so that later inserts and filters can refer to it; any status
    // other than 201 stops the test before it starts.
    void SetUp() override {
        user = newUser("hugo");
        listId = devserver::randomUuid();
        const Reply list = post(kRest + "lists",
                                json{{"id", listId}, {"name", "Big"}, {"owner_id", user.id}}.dump(),
                                restHeaders(user.accessToken));
        ASSERT_EQ(list.status, 201) << list.body;
    }
    void TearDown() override { backend::resetBackend(); }

    // Sends all rows as one JSON array in a single POST, with positions 0 to count−1, and stops
    // the test unless the insert returns 201.
    void addItems(int count) {
        json items = json::array();
        for (int i = 0; i < count; ++i) {
            items.push_back({{"id", devserver::randomUuid()},
                             {"list_id", listId},
                             {"name", "item " + std::to_string(i)},
                             {"position", i}});
        }
        const Reply inserted = post(kRest + "items", items.dump(), restHeaders(user.accessToken));
        ASSERT_EQ(inserted.status, 201) << inserted.body;
    }

    User user;
    std::string listId;
};

} // namespace

TEST_F(DevserverHostile, DeeplyNestedBodiesAreRefusedEverywhere) {
    // About 600 KB of arrays (under the size limit), alone or as a value (the form that used to
    // take the server down), and just one level deeper than allowed.
    for (const std::string& body : {nested(300'000), "{\"name\":" + nested(300'000) + "}",
                                    nested(33), "{\"name\":" + nested(40) + "}",
                                    "{\"refresh_token\":" + nested(100'000, "\"x\"") + "}"}) {
        // Traces by size rather than content, since the bodies run to hundreds of kilobytes.
        SCOPED_TRACE(body.size());
        const auto headers = restHeaders(user.accessToken);
        EXPECT_EQ(post(kRest + "items", body, headers).status, 400);
        // The same body must fail on insert, update, RPC, the token grant and the sync stream, so
        // every entry point rejects the depth alike.
        EXPECT_EQ(patch(kRest + "items?id=eq." + listId, body, headers).status, 400);
        EXPECT_EQ(post(kRest + "rpc/join_list_by_invite_code", body, headers).status, 400);
        EXPECT_EQ(
            post("/auth/v1/token?grant_type=refresh_token", body, {{"apikey", backend::anonKey()}})
                .status,
            400);
        // The sync service listens on its own port and takes the access token under the Token
        // scheme rather than Bearer.
        httplib::Client sync("127.0.0.1", backend::syncPort());
        const auto stream =
            sync.Post("/sync/stream", {{"Authorization", "Token " + user.accessToken}}, body,
                      "application/json");
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->status, 400);
        // ASSERT rather than EXPECT, so a crashed server ends the test instead of producing a
        // cascade of connection failures.
        ASSERT_TRUE(serverIsUp());
    }
    // Brackets inside text are no nesting.
    const Reply quoted = post(
        kRest + "items",
        json{{"id", devserver::randomUuid()}, {"list_id", listId}, {"name", nested(200)}}.dump(),
        restHeaders(user.accessToken));
    EXPECT_EQ(quoted.status, 201) << quoted.body;
}

TEST_F(DevserverHostile, DeepSelectsAndFilterTreesAreRefused) {
    // Five alternating levels: items(*), then lists(items(*)), and so on up to
    // items(lists(items(lists(items(*))))).
    std::string deepSelect = "*";
    for (int level = 0; level < 5; ++level) {
        deepSelect = (level % 2 ? "lists(" : "items(") + deepSelect + ")";
    }
    // Nine or(...) wrappers around one condition, plus the outer parentheses the or parameter
    // needs.
    std::string deepOr = "name.eq.x";
    for (int level = 0; level < 9; ++level) {
        deepOr = "or(" + deepOr + ")";
    }
    // Two realistic nestings and two runs of bare parentheses (3000 and 2000 pairs); all four must
    // end in the parser error PGRST100.
    const std::vector<std::string> paths = {
        "lists?select=" + encode(deepSelect),
        "lists?select=" + encode(std::string(3000, '(') + std::string(3000, ')')),
        "items?or=" + encode("(" + deepOr + ")"),
        "items?or=" + encode(std::string(2000, '(') + std::string(2000, ')')),
    };
    for (const auto& path : paths) {
        const Reply reply = get(kRest + path, restHeaders(user.accessToken));
        // Only the first 80 characters of the path go into the message, since two of the paths are
        // thousands of characters long.
        EXPECT_EQ(reply.status, 400) << path.substr(0, 80) << ": " << reply.body;
        EXPECT_EQ(reply.parsed().value("code", ""), "PGRST100");
    }
    // Four levels are still fine.
    const Reply fourLevels = get(
        kRest + "lists?select=" + encode("id,items(id,lists(id,items(id)))") + "&id=eq." + listId,
        restHeaders(user.accessToken));
    EXPECT_EQ(fourLevels.status, 200) << fourLevels.body;
    ASSERT_TRUE(serverIsUp());
}

TEST_F(DevserverHostile, ARequestCannotHoldTheDatabase) {
    addItems(1500);
    // Every item with its list with every item: far more than a millisecond of work.
    const std::string heavy =
        "items?select=" + encode("id,lists(items(id,name))") + "&list_id=eq." + listId;
    // A 1 ms statement timeout through the admin settings; the heavy select must be cancelled with
    // SQLSTATE 57014 (query_canceled) and surface as a 500.
    backend::admin("/__admin/settings", {{"statement_timeout_ms", 1}});
    const Reply stopped = get(kRest + heavy, restHeaders(user.accessToken));
    EXPECT_EQ(stopped.status, 500) << stopped.body.substr(0, 200);
    EXPECT_EQ(stopped.parsed().value("code", ""), "57014");
    // Restores the default timeout, so the paging checks below run under normal settings.
    backend::resetBackend();

    // Reads answer at most 1,000 rows, whatever limit they ask for.
    const Reply capped = get(kRest + "items?select=id&list_id=eq." + listId + "&limit=5000",
                             restHeaders(user.accessToken, {{"Prefer", "count=exact"}}));
    // 206 with count=exact: 1000 rows returned out of 1500 matching, reported as 0-999/1500.
    EXPECT_EQ(capped.status, 206) << capped.body.substr(0, 200);
    EXPECT_EQ(capped.parsed().size(), 1000u);
    EXPECT_EQ(capped.header("Content-Range"), "0-999/1500");
    // Offset 1000 reaches the remaining 500 rows, so the cap shortens pages but no row is out of
    // reach.
    const Reply rest = get(kRest + "items?select=id&list_id=eq." + listId + "&offset=1000",
                           restHeaders(user.accessToken));
    EXPECT_EQ(rest.parsed().size(), 500u);
}

TEST_F(DevserverHostile, ReadsRunReadOnly) {
    // A function that writes, called through GET: refused, and it wrote nothing (not even a
    // count of wrong codes: six such calls would otherwise lock the user out).
    for (int attempt = 0; attempt < 6; ++attempt) {
        const Reply reply =
            get(kRest + "rpc/join_list_by_invite_code?code=ZZZZZZ", restHeaders(user.accessToken));
        // 405 with 25006 (read_only_sql_transaction): the GET runs in a read-only transaction, so
        // the function's write fails inside the database.
        EXPECT_EQ(reply.status, 405) << reply.body;
        EXPECT_EQ(reply.parsed().value("code", ""), "25006");
    }
    // The same wrong code sent by POST still gets 200, which shows the six GETs left no
    // failed-attempt record behind.
    const Reply post_ = post(kRest + "rpc/join_list_by_invite_code",
                             json{{"code", "ZZZZZZ"}}.dump(), restHeaders(user.accessToken));
    EXPECT_EQ(post_.status, 200) << post_.body;
}

TEST_F(DevserverHostile, RestLogsInAsARoleThatCanOnlyBecomeTheApiRoles) {
    // This first REST request makes sure the service holds a connection that pg_stat_activity can
    // show.
    ASSERT_EQ(get(kRest + "lists?select=id", restHeaders(user.accessToken)).status, 200);
    pqxx::connection db(backend::databaseUri());
    pqxx::read_transaction tx(db);
    // Filters on the application name the REST service sets on its connections; exactly one
    // distinct login is expected.
    const auto logins = tx.exec("select distinct usename from pg_stat_activity "
                                "where application_name = 'devserver-rest'");
    ASSERT_EQ(logins.size(), 1u);
    const std::string login = logins[0][0].as<std::string>();
    EXPECT_NE(login, "postgres");
    const auto role = tx.exec_params1("select rolsuper, rolbypassrls, rolinherit, rolcreaterole "
                                      "from pg_roles where rolname = $1",
                                      login);
    // Flags 0 to 3 are superuser, bypass RLS, inherit and create role; all must be off, so the
    // login gains table rights only by switching to a granted role.
    for (int flag = 0; flag < 4; ++flag) {
        EXPECT_FALSE(role[flag].as<bool>()) << "flag " << flag << " of " << login;
    }
    const auto grantedRoles = tx.exec_params("select r.rolname from pg_auth_members m "
                                             "join pg_roles r on r.oid = m.roleid "
                                             "join pg_roles u on u.oid = m.member "
                                             "where u.rolname = $1 order by 1",
                                             login);
    std::vector<std::string> names;
    for (const auto& row : grantedRoles) {
        names.push_back(row[0].as<std::string>());
    }
    // The query sorts by name, so the list must be exactly anon then authenticated.
    EXPECT_EQ(names, (std::vector<std::string>{"anon", "authenticated"}));
}

TEST_F(DevserverHostile, OddTokensAreRefusedWithoutTheServersInsides) {
    const std::string secret = backend::jwtSecret();
    json claims = {{"sub", user.id},
                   {"aud", "authenticated"},
                   {"role", "authenticated"},
                   {"exp", devserver::nowSeconds() + 600}};
    const std::string signedToken = devserver::signJwt(claims, secret);
    // Keeps the signature together with its leading dot; the first three tokens pair it with a
    // header it was not made for.
    const std::string signature = signedToken.substr(signedToken.rfind('.'));
    const std::string payload = devserver::base64UrlEncode(claims.dump());
    json roleNumber = claims;
    // Both variants are signed with the real secret, so only the type of one claim differs from a
    // valid token.
    roleNumber["role"] = 1;
    json subObject = claims;
    subObject["sub"] = {{"id", user.id}};
    // Each token with whether the sync service, which reads only sub, aud and exp, refuses it.
    const std::vector<std::tuple<std::string, std::string, bool>> tokens = {
        {"alg a number", devserver::base64UrlEncode(R"({"alg":256})") + "." + payload + signature,
         true},
        {"alg a list",
         devserver::base64UrlEncode(R"({"alg":["HS256"]})") + "." + payload + signature, true},
        {"header nested deep",
         devserver::base64UrlEncode("{\"alg\":" + nested(2000) + "}") + "." + payload + signature,
         true},
        {"role a number", devserver::signJwt(roleNumber, secret), false},
        {"sub an object", devserver::signJwt(subObject, secret), true},
    };
    for (const auto& [name, token, refusedBySync] : tokens) {
        for (const std::string& path : {kRest + "lists", std::string("/auth/v1/user")}) {
            const Reply reply = get(path, restHeaders(token));
            // Between 400 and 499 on both REST and /auth/v1/user: refused as bad input, never
            // answered with a 5xx.
            EXPECT_GE(reply.status, 400) << name << " " << path;
            EXPECT_LT(reply.status, 500) << name << " " << path << ": " << reply.body;
        }
        if (refusedBySync) {
            httplib::Client sync("127.0.0.1", backend::syncPort());
            const auto stream = sync.Post("/sync/stream", {{"Authorization", "Token " + token}},
                                          "{}", "application/json");
            ASSERT_TRUE(stream) << name;
            EXPECT_EQ(stream->status, 401) << name << ": " << stream->body;
        }
    }
    ASSERT_TRUE(serverIsUp());
}
