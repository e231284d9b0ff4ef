// The local backend's test switches: faults armed through the admin endpoint (fail, delay,
// drop) hit exactly the requests they were armed for, only the admin token arms them, and a
// reset puts everything back.

#include "support/devserver_http.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace devserver_test;

namespace {

// Arms faults on the local backend and checks, with real REST and auth calls, that each fault
// lands only on its route and only for its count. armFault is called here with a route, a status,
// a count, a delay in milliseconds and a drop flag. A status of 0 appears in the delay and drop
// tests, where the request still succeeds. The admin endpoints are also tested directly: a missing
// or wrong bearer token gets 401, and malformed bodies get 400 without arming anything. listsAs
// and adminPost keep the repeated request shapes in one place.
Reply listsAs(const User& user) {
    return get("/rest/v1/lists?select=id", restHeaders(user.accessToken));
}

// Sends the raw JSON body with only a bearer token, so the test controls exactly which token the
// admin endpoints see, including a made-up one.
Reply adminPost(const std::string& path, const json& body, const std::string& token) {
    return post(path, body.dump(), {{"Authorization", "Bearer " + token}});
}

class DevserverFaults : public ::testing::Test {
protected:
    // Reset runs even after a failed assertion, so unspent fault counts or a shortened token
    // lifetime cannot leak into later tests.
    void TearDown() override { backend::resetBackend(); }
};

} // namespace

TEST_F(DevserverFaults, FailuresHitTheArmedRouteTheArmedNumberOfTimes) {
    const User user = newUser("fran");
    // Two failures armed: the third lists request must pass again, showing the count is used up
    // one matching request at a time.
    backend::armFault("rest/lists", 503, 2);
    // Other routes are untouched.
    EXPECT_EQ(get("/rest/v1/items?select=id", restHeaders(user.accessToken)).status, 200);
    EXPECT_EQ(listsAs(user).status, 503);
    EXPECT_EQ(listsAs(user).status, 503);
    EXPECT_EQ(listsAs(user).status, 200);

    // No count given; the retry below expects the default to arm exactly one failure.
    backend::armFault("auth/token", 500);
    const Reply failed =
        post("/auth/v1/token?grant_type=refresh_token",
             json{{"refresh_token", user.refreshToken}}.dump(), {{"apikey", backend::anonKey()}});
    EXPECT_EQ(failed.status, 500);
    // The failed request never reached the grant: the token is still unused.
    const Reply retried =
        post("/auth/v1/token?grant_type=refresh_token",
             json{{"refresh_token", user.refreshToken}}.dump(), {{"apikey", backend::anonKey()}});
    EXPECT_EQ(retried.status, 200) << retried.body;
}

TEST_F(DevserverFaults, DelayedRequestsStillComplete) {
    const User user = newUser("gil");
    // Status 0 with a 300 ms delay, once: the request is held back but not failed.
    backend::armFault("rest/lists", 0, 1, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listsAs(user).status, 200);
    // A lower bound only: the delay happened (however slow the machine is otherwise).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(DevserverFaults, DroppedRequestsGetNoAnswer) {
    const User user = newUser("hana");
    // Drop flag set: the connection gets no response, which Reply reports as status -1; with count
    // 1 the next request is answered normally.
    backend::armFault("rest/lists", 0, 1, 0, true);
    EXPECT_EQ(listsAs(user).status, -1);
    EXPECT_EQ(listsAs(user).status, 200);
}

TEST_F(DevserverFaults, ResetClearsFaultsAndSettings) {
    // Five failures armed and none used before the reset, so the 200 after it shows that reset
    // clears unspent counts too.
    backend::armFault("rest/lists", 418, 5);
    // A 5-second access-token lifetime, read back as expires_in; after the reset a new sign-in
    // gets 3600 again.
    backend::admin("/__admin/settings", {{"access_token_lifetime", 5}});
    const User shortLived = newUser("ida");
    const json shortSession = backend::signIn(shortLived.email, "ida");
    EXPECT_EQ(shortSession["expires_in"], 5);

    backend::resetBackend();
    EXPECT_EQ(listsAs(shortLived).status, 200);
    EXPECT_EQ(backend::signIn(shortLived.email, "ida")["expires_in"], 3600);
}

TEST_F(DevserverFaults, RevokedSessionsEndEverywhere) {
    const User user = newUser("kim");
    const json other = backend::signIn(user.email, "kim");
    // Revocation covers both the session from newUser and the second sign-in; after it, the grant
    // no longer knows either refresh token.
    backend::revokeSessions(user.email);
    for (const std::string& refreshToken :
         {user.refreshToken, other["refresh_token"].get<std::string>()}) {
        const Reply refused =
            post("/auth/v1/token?grant_type=refresh_token",
                 json{{"refresh_token", refreshToken}}.dump(), {{"apikey", backend::anonKey()}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.parsed()["error_code"], "refresh_token_not_found");
    }
    // The access token issued before revocation is refused as well (403), not only the refresh
    // tokens.
    EXPECT_EQ(get("/auth/v1/user", restHeaders(user.accessToken)).status, 403);
    // A new sign-in works as before.
    EXPECT_EQ(get("/auth/v1/user", restHeaders(backend::signIn(user.email, "kim")["access_token"]))
                  .status,
              200);
}

TEST_F(DevserverFaults, OnlyTheAdminTokenArmsFaults) {
    const json fault = {{"route", "rest/lists"}, {"status", 503}};
    // With no Authorization header at all, then with a wrong bearer token, both get 401, and the
    // users endpoint is guarded the same way.
    EXPECT_EQ(post("/__admin/faults", fault.dump(), {}).status, 401);
    EXPECT_EQ(adminPost("/__admin/faults", fault, "guessed-token").status, 401);
    EXPECT_EQ(adminPost("/__admin/users", {{"email", "x@example.test"}}, "guessed-token").status,
              401);
    const std::string token = backend::adminToken();
    // Each body breaks one rule despite a valid token: no route, count 0, status 42 (not an HTTP
    // status), or a negative delay; each must get 400.
    for (const json& bad : {json{{"status", 503}}, json{{"route", "rest/lists"}, {"count", 0}},
                            json{{"route", "rest/lists"}, {"status", 42}},
                            json{{"route", "rest/lists"}, {"delay_ms", -1}}}) {
        EXPECT_EQ(adminPost("/__admin/faults", bad, token).status, 400) << bad.dump();
    }
    EXPECT_EQ(adminPost("/__admin/users", {{"email", "not an address"}}, token).status, 400);
    // Nothing of the refused requests was armed.
    EXPECT_EQ(listsAs(newUser("joe")).status, 200);
}
