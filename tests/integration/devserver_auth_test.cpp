// The local backend's auth endpoints against the running server: the PKCE sign-in through the
// account chooser, both token grants and their refusals, user, logout and the error bodies.

#include "jwt.h"
#include "support/devserver_http.h"

#include <chrono>
#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <regex>
#include <thread>

using namespace devserver_test;

namespace {

// A local callback address that the authorize endpoint accepts; the refusal test varies the host
// around it.
const std::string kCallback = "http://localhost:8123/auth-callback";

// Each instance holds a fresh random verifier and, as its challenge, the base64url SHA-256 digest
// of that verifier (the S256 method). Members are initialised in declaration order, so verifier
// must stay declared before challenge. A test may overwrite challenge, as the short-challenge case
// does.
struct Pkce {
    std::string verifier = devserver::randomToken(48);
    std::string challenge = devserver::base64UrlEncode(devserver::sha256(verifier));
};

// Adds the anon key, which every auth call must carry as the last test checks, to any extra
// headers given.
httplib::Headers authHeaders(httplib::Headers extra = {}) {
    extra.emplace("apikey", backend::anonKey());
    return extra;
}

// Builds the GET URL for the account chooser. The redirect and the challenge are URL-encoded,
// while method and provider are inserted as given, so tests can pass unsupported values such as
// md5 or github.
std::string authorizePath(const Pkce& pkce, const std::string& redirect = kCallback,
                          const std::string& method = "s256",
                          const std::string& provider = "google") {
    return "/auth/v1/authorize?provider=" + provider + "&redirect_to=" + encode(redirect) +
           "&code_challenge=" + encode(pkce.challenge) + "&code_challenge_method=" + method;
}

// Signs in through the chooser's form and returns the code the callback receives.
std::string chooseAccount(const Pkce& pkce, const std::string& email, const std::string& name) {
    // Posts the chooser's form with the same fields as the authorize URL, plus the chosen name and
    // email.
    auto client = backend::apiClient();
    const httplib::Params form = {{"provider", "google"},
                                  {"redirect_to", kCallback},
                                  {"code_challenge", pkce.challenge},
                                  {"code_challenge_method", "s256"},
                                  {"name", name},
                                  {"email", email}};
    const Reply reply = toReply(client.Post("/auth/v1/authorize", form));
    EXPECT_EQ(reply.status, 302) << reply.body;
    const std::string location = reply.header("Location");
    // rfind from position 0 matches only at the start, so this checks that Location begins with
    // the callback followed by ?code=.
    EXPECT_EQ(location.rfind(kCallback + "?code=", 0), 0u) << location;
    // Skips the six characters of "?code=" and keeps the rest as the code.
    return location.substr(location.find("?code=") + 6);
}

// Trades a sign-in code and its verifier for a session; the tests expect refusals when the
// verifier does not belong to the code's challenge.
Reply exchange(const std::string& code, const std::string& verifier) {
    return post("/auth/v1/token?grant_type=pkce",
                json{{"auth_code", code}, {"code_verifier", verifier}}.dump(), authHeaders());
}

// Trades a refresh token for a new session; the extra headers let a test ask for a particular API
// version.
Reply refresh(const std::string& refreshToken, httplib::Headers extra = {}) {
    return post("/auth/v1/token?grant_type=refresh_token",
                json{{"refresh_token", refreshToken}}.dump(), authHeaders(std::move(extra)));
}

// Asks whom the access token belongs to; the tests use its status and error code to tell live
// sessions from ended ones.
Reply currentUser(const std::string& accessToken) {
    return get("/auth/v1/user", authHeaders({{"Authorization", "Bearer " + accessToken}}));
}

// Returns a JWT's payload without checking its signature: the text between the first and second
// dots, base64url-decoded and parsed. For a token "h.p.s" it decodes "p". The token must have that
// three-part shape.
json claimsOf(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    return json::parse(*devserver::base64UrlDecode(token.substr(first + 1, second - first - 1)));
}

// Reads the error_code field of the legacy error body, or an empty string when there is none, as
// on success.
std::string errorCode(const Reply& reply) {
    return reply.parsed().value("error_code", "");
}

} // namespace

TEST(DevserverAuth, PkceSignInThroughTheAccountChooser) {
    const Pkce pkce;
    // The chooser page is fetched with no headers at all and must be HTML that carries an email
    // field and the challenge as a form value.
    const Reply page = get(authorizePath(pkce), {});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("name=\"email\""), std::string::npos);
    EXPECT_NE(page.body.find("value=\"" + pkce.challenge + "\""), std::string::npos);

    const std::string email = backend::uniqueEmail("ada");
    const std::string code = chooseAccount(pkce, email, "Ada Lovelace");
    const Reply session = exchange(code, pkce.verifier);
    ASSERT_EQ(session.status, 200) << session.body;
    const json body = session.parsed();
    EXPECT_EQ(body["token_type"], "bearer");
    EXPECT_FALSE(body["refresh_token"].get<std::string>().empty());
    EXPECT_EQ(body["user"]["email"], email);
    EXPECT_EQ(body["user"]["user_metadata"]["full_name"], "Ada Lovelace");

    // The access token's claims are read without verification, to compare them with the session
    // body.
    const json claims = claimsOf(body["access_token"]);
    EXPECT_EQ(claims["aud"], "authenticated");
    EXPECT_EQ(claims["role"], "authenticated");
    EXPECT_EQ(claims["sub"], body["user"]["id"]);
    EXPECT_EQ(claims["email"], email);
    // The token's lifetime, exp minus iat, must equal the expires_in that the session reports.
    EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(),
              body["expires_in"].get<long long>());
    EXPECT_FALSE(claims["session_id"].get<std::string>().empty());

    const Reply user = currentUser(body["access_token"]);
    ASSERT_EQ(user.status, 200) << user.body;
    EXPECT_EQ(user.parsed()["id"], body["user"]["id"]);

    // The new user has a profile with the sign-in's name and e-mail and a colour.
    const Reply profile = get("/rest/v1/profiles?select=id,email,display_name,color&id=eq." +
                                  body["user"]["id"].get<std::string>(),
                              restHeaders(body["access_token"]));
    ASSERT_EQ(profile.status, 200) << profile.body;
    ASSERT_EQ(profile.parsed().size(), 1u);
    EXPECT_EQ(profile.parsed()[0]["display_name"], "Ada Lovelace");
    EXPECT_EQ(profile.parsed()[0]["email"], email);
    // The colour is a # followed by six upper-case hex digits.
    EXPECT_TRUE(std::regex_match(profile.parsed()[0]["color"].get<std::string>(),
                                 std::regex("#[0-9A-F]{6}")));

    // Codes are single-use.
    const Reply again = exchange(code, pkce.verifier);
    // Exchanging the same code again finds no flow state, because the first exchange consumed it.
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(errorCode(again), "flow_state_not_found");

    // The chooser's direct GET form works the same way and signs the same user in again.
    const Pkce second;
    // Adding name and email to the GET skips the form and redirects straight to the callback; the
    // code is whatever follows code= in Location.
    const Reply redirect = get(authorizePath(second) + "&name=Ada&email=" + encode(email), {});
    ASSERT_EQ(redirect.status, 302);
    const std::string location = redirect.header("Location");
    const Reply secondSession =
        exchange(location.substr(location.find("code=") + 5), second.verifier);
    ASSERT_EQ(secondSession.status, 200);
    // The same email signs in the same user, so the second session carries the first session's
    // user id.
    EXPECT_EQ(secondSession.parsed()["user"]["id"], body["user"]["id"]);
}

TEST(DevserverAuth, PkceExchangeRefusesBadRequestsAndChangesNothing) {
    const Pkce pkce;
    const std::string code = chooseAccount(pkce, backend::uniqueEmail("bea"), "Bea");
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string errorCode;
    };
    // Each case sends a bad exchange around the same real code. The wrong-verifier case uses
    // another fresh Pkce's verifier, and sending the challenge itself fails because its SHA-256
    // digest is not the challenge. An empty code and a missing verifier fail validation.
    const std::vector<Case> cases = {
        {"empty code", json{{"auth_code", ""}, {"code_verifier", pkce.verifier}}.dump(), 400,
         "validation_failed"},
        {"no verifier", json{{"auth_code", code}}.dump(), 400, "validation_failed"},
        {"wrong verifier", json{{"auth_code", code}, {"code_verifier", Pkce().verifier}}.dump(),
         400, "bad_code_verifier"},
        {"challenge sent as verifier",
         json{{"auth_code", code}, {"code_verifier", pkce.challenge}}.dump(), 400,
         "bad_code_verifier"},
        {"unknown code",
         json{{"auth_code", devserver::randomUuid()}, {"code_verifier", pkce.verifier}}.dump(), 404,
         "flow_state_not_found"},
        {"malformed JSON", "{\"auth_code\": ", 400, "bad_json"},
    };
    for (const auto& c : cases) {
        const Reply reply = post("/auth/v1/token?grant_type=pkce", c.body, authHeaders());
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(errorCode(reply), c.errorCode) << c.name;
    }
    // A grant type that the server does not handle is refused with 400.
    const Reply unknownGrant = post("/auth/v1/token?grant_type=password", "{}", authHeaders());
    EXPECT_EQ(unknownGrant.status, 400);

    // None of the refusals used the code up.
    EXPECT_EQ(exchange(code, pkce.verifier).status, 200);
}

TEST(DevserverAuth, ExpiredSignInCodesAreRefused) {
    const Pkce pkce;
    const std::string email = backend::uniqueEmail("cleo");
    const std::string code = chooseAccount(pkce, email, "Cleo");
    {
        pqxx::connection db(backend::databaseUri());
        pqxx::work tx(db);
        // Moves the flow's creation time an hour back, finding the flow through the user's email,
        // so the code is judged an hour old when it is exchanged.
        tx.exec_params("update auth.flow_state set created_at = now() - interval '1 hour' "
                       "where user_id = (select id from auth.users where email = $1)",
                       email);
        tx.commit();
    }
    const Reply reply = exchange(code, pkce.verifier);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(errorCode(reply), "flow_state_expired");
}

TEST(DevserverAuth, AuthorizeRefusesUnsafeOrMalformedRequests) {
    const Pkce pkce;
    Pkce shortChallenge;
    shortChallenge.challenge = "abc";
    // Each case breaks one part of the authorize request: a redirect away from localhost, a host
    // that only begins with localhost, a URL whose userinfo is localhost:80 while its real host is
    // another domain, a three-character challenge, an unknown challenge method and an unsupported
    // provider.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"remote redirect", authorizePath(pkce, "https://evil.example/cb")},
        {"look-alike host", authorizePath(pkce, "http://localhost.evil.example/cb")},
        {"credentials trick", authorizePath(pkce, "http://localhost:80@evil.example/cb")},
        {"short challenge", authorizePath(shortChallenge)},
        {"unknown method", authorizePath(pkce, kCallback, "md5")},
        {"other provider", authorizePath(pkce, kCallback, "s256", "github")},
    };
    for (const auto& [name, path] : cases) {
        // The email is appended so that an accepted request would redirect with a code at once; an
        // empty Location shows that no code was handed out.
        const Reply reply = get(path + "&email=" + encode(backend::uniqueEmail("eve")), {});
        EXPECT_EQ(reply.status, 400) << name;
        EXPECT_TRUE(reply.header("Location").empty()) << name;
    }
}

TEST(DevserverAuth, RefreshTokensRotateAndASoonReusedOneGetsTheCurrentSession) {
    const User user = newUser("dan");
    const Reply first = refresh(user.refreshToken);
    ASSERT_EQ(first.status, 200) << first.body;
    // Each refresh hands out a new refresh token, and the new access token is live.
    const std::string next = first.parsed()["refresh_token"];
    EXPECT_NE(next, user.refreshToken);
    EXPECT_EQ(currentUser(first.parsed()["access_token"]).status, 200);

    // The first token again, soon after (its answer was lost, or two refreshes raced): the
    // session's current token, nothing new minted, and the session lives on.
    const Reply again = refresh(user.refreshToken);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.parsed()["refresh_token"], next);
    EXPECT_EQ(currentUser(again.parsed()["access_token"]).status, 200);

    // Two rotations later the first token still leads to the current one.
    const Reply second = refresh(next);
    ASSERT_EQ(second.status, 200) << second.body;
    const std::string third = second.parsed()["refresh_token"];
    // After two rotations, both earlier tokens still answer the newest token, third.
    EXPECT_EQ(refresh(user.refreshToken).parsed()["refresh_token"], third);
    EXPECT_EQ(refresh(next).parsed()["refresh_token"], third);

    const Reply unknown = refresh("not-a-token");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(errorCode(unknown), "refresh_token_not_found");
    // An empty token is refused like an unknown one.
    EXPECT_EQ(refresh("").status, 400);
}

TEST(DevserverAuth, ReuseAfterTheWindowEndsTheWholeSession) {
    // Shortens the reuse window to 1 before the user is created.
    backend::admin("/__admin/settings", {{"refresh_token_reuse_interval", 1}});
    const User user = newUser("dora");
    const Reply first = refresh(user.refreshToken);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string current = first.parsed()["refresh_token"];
    const std::string access = first.parsed()["access_token"];

    // Once the window has passed, the old token is a copy someone kept: refused, and the
    // session (current token and access tokens alike) is over.
    Reply reused;
    // Polls with the first refresh token every 50 ms, at most 200 times, until the server refuses
    // it, so the test does not depend on exact timing.
    for (int attempt = 0; attempt < 200 && reused.status != 400; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reused = refresh(user.refreshToken);
    }
    EXPECT_EQ(reused.status, 400) << reused.body;
    EXPECT_EQ(errorCode(reused), "refresh_token_already_used");
    // Reuse after the window ends the session: the token that was current is refused as
    // session_expired, and the old access token finds no session.
    const Reply afterwards = refresh(current);
    EXPECT_EQ(afterwards.status, 400);
    EXPECT_EQ(errorCode(afterwards), "session_expired");
    EXPECT_EQ(errorCode(currentUser(access)), "session_not_found");
    backend::resetBackend();
}

TEST(DevserverAuth, SessionsEndAtTheirMaximumLife) {
    const User user = newUser("elle");
    // The short session lifetime is set after sign-in. The loop keeps refreshing with each newest
    // token, up to 200 tries 50 ms apart, until the session ends.
    backend::admin("/__admin/settings", {{"session_lifetime", 1}});
    Reply refreshed = refresh(user.refreshToken);
    for (int attempt = 0; attempt < 200 && refreshed.status == 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        refreshed = refresh(refreshed.parsed()["refresh_token"]);
    }
    EXPECT_EQ(refreshed.status, 400) << refreshed.body;
    EXPECT_EQ(errorCode(refreshed), "session_expired");
    EXPECT_EQ(errorCode(currentUser(user.accessToken)), "session_not_found");
    backend::resetBackend();
    // A new sign-in starts a new session.
    EXPECT_EQ(refresh(newUser("elle").refreshToken).status, 200);
}

TEST(DevserverAuth, UserEndpointChecksTheToken) {
    const User user = newUser("fay");
    const std::string secret = backend::jwtSecret();
    // Every altered claim set starts from the real token's claims, so each case differs in one way
    // only.
    json claims = claimsOf(user.accessToken);
    json expired = claims;
    expired["exp"] = devserver::nowSeconds() - 10;
    json otherAudience = claims;
    otherAudience["aud"] = "somebody-else";
    json otherSession = claims;
    otherSession["session_id"] = devserver::randomUuid();
    json oddTypes = claims;
    oddTypes["email"] = 7;
    oddTypes["session_id"] = json::array();
    oddTypes["role"] = json::object();
    json hugeExpiry = claims;
    // 1e300 is a double far beyond any integer time.
    hugeExpiry["exp"] = 1e300;
    // Headers whose algorithm is no text at all, signed as HS256 would be.
    const auto withHeader = [&](const json& header) {
        // Joins a base64url header of the test's choosing with the real claims, then appends the
        // signature segment, dot included, of a token signed normally over the same claims.
        const std::string input = devserver::base64UrlEncode(header.dump()) + "." +
                                  devserver::base64UrlEncode(claims.dump());
        const std::string signedToken = devserver::signJwt(claims, secret);
        return input + signedToken.substr(signedToken.rfind('.'));
    };

    struct Case {
        std::string name;
        std::optional<std::string> token;
        int status;
        std::string errorCode;
    };
    // Bad signatures, expiry, the wrong audience and malformed headers answer bad_jwt. A validly
    // signed token whose session_id names no session, or whose claims have odd types, answers
    // session_not_found instead. Without any token, the answer is 401 rather than 403.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, 401, "no_authorization"},
        {"other secret", devserver::signJwt(claims, "a different secret of 32 characters"), 403,
         "bad_jwt"},
        {"expired", devserver::signJwt(expired, secret), 403, "bad_jwt"},
        {"wrong audience", devserver::signJwt(otherAudience, secret), 403, "bad_jwt"},
        {"unknown session", devserver::signJwt(otherSession, secret), 403, "session_not_found"},
        {"claims of odd types", devserver::signJwt(oddTypes, secret), 403, "session_not_found"},
        {"expiry beyond any clock", devserver::signJwt(hugeExpiry, secret), 403, "bad_jwt"},
        {"alg a number", withHeader({{"alg", 256}, {"typ", "JWT"}}), 403, "bad_jwt"},
        {"alg an object", withHeader({{"alg", {{"name", "HS256"}}}}), 403, "bad_jwt"},
        {"alg missing", withHeader({{"typ", "JWT"}}), 403, "bad_jwt"},
        {"header an array", withHeader(json::array({"HS256"})), 403, "bad_jwt"},
    };
    for (const auto& c : cases) {
        httplib::Headers headers = authHeaders();
        if (c.token) {
            headers.emplace("Authorization", "Bearer " + *c.token);
        }
        // Each request carries the anon key, so only the token decides the outcome.
        const Reply reply = get("/auth/v1/user", headers);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(errorCode(reply), c.errorCode) << c.name;
    }
}

TEST(DevserverAuth, LogoutScopes) {
    const std::string email = backend::uniqueEmail("gus");
    // Three sign-ins with one email give the same user three sessions, a, b and c.
    const json a = backend::signIn(email, "Gus");
    const json b = backend::signIn(email, "Gus");
    const json c = backend::signIn(email, "Gus");
    auto logout = [](const json& session, const std::string& scope) {
        return post("/auth/v1/logout?scope=" + scope, "",
                    authHeaders({{"Authorization",
                                  "Bearer " + session["access_token"].get<std::string>()}}));
    };
    // An unknown scope is refused, and a logout without a bearer token answers 401.
    EXPECT_EQ(logout(a, "everything").status, 400);
    EXPECT_EQ(post("/auth/v1/logout", "", authHeaders()).status, 401);

    // The local scope ends only a: its access token is refused and its refresh token is gone,
    // while b still works.
    EXPECT_EQ(logout(a, "local").status, 204);
    EXPECT_EQ(currentUser(a["access_token"]).status, 403);
    EXPECT_EQ(errorCode(refresh(a["refresh_token"])), "refresh_token_not_found");
    EXPECT_EQ(currentUser(b["access_token"]).status, 200);

    // The others scope ends every session except the caller's, so c stops and b goes on.
    EXPECT_EQ(logout(b, "others").status, 204);
    EXPECT_EQ(currentUser(b["access_token"]).status, 200);
    EXPECT_EQ(currentUser(c["access_token"]).status, 403);

    // The global scope ends the caller's own session too.
    EXPECT_EQ(logout(b, "global").status, 204);
    EXPECT_EQ(currentUser(b["access_token"]).status, 403);
}

TEST(DevserverAuth, ErrorBodiesFollowTheRequestedApiVersion) {
    // With the version header, the body holds only code and message, the version is echoed back,
    // and the error code is also sent in the x-sb-error-code header.
    const Reply versioned = refresh("unknown", {{"X-Supabase-Api-Version", "2024-01-01"}});
    EXPECT_EQ(versioned.status, 400);
    EXPECT_EQ(versioned.parsed(),
              (json{{"code", "refresh_token_not_found"},
                    {"message", "Invalid Refresh Token: Refresh Token Not Found"}}));
    EXPECT_EQ(versioned.header("X-Supabase-Api-Version"), "2024-01-01");
    EXPECT_EQ(versioned.header("x-sb-error-code"), "refresh_token_not_found");

    // Without the version header, the legacy shape puts the HTTP status in code and gives the
    // error's name in error_code and its text in msg.
    const Reply legacy = refresh("unknown");
    EXPECT_EQ(legacy.parsed()["code"], 400);
    EXPECT_EQ(legacy.parsed()["error_code"], "refresh_token_not_found");
    EXPECT_EQ(legacy.parsed()["msg"], "Invalid Refresh Token: Refresh Token Not Found");
}

TEST(DevserverAuth, EveryApiCallNeedsTheAnonKey) {
    const User user = newUser("hal");
    // Both an auth path and a REST path are checked: a valid bearer token alone is not enough, and
    // a wrong key gets the same 401 with the message Invalid API key.
    for (const std::string path : {"/auth/v1/user", "/rest/v1/lists"}) {
        const Reply missing = get(path, {{"Authorization", "Bearer " + user.accessToken}});
        EXPECT_EQ(missing.status, 401) << path;
        const Reply wrong =
            get(path, {{"Authorization", "Bearer " + user.accessToken}, {"apikey", "not-the-key"}});
        EXPECT_EQ(wrong.status, 401) << path;
        EXPECT_EQ(wrong.parsed()["message"], "Invalid API key") << path;
    }
}
