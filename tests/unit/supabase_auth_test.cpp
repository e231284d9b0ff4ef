// The auth half of the Supabase client against a scripted auth service: PKCE, code exchange,
// refresh sharing and rotation, persistence, events and the order of sign-out.

#include "platform/supabase/client.h"
#include "platform/supabase/pkce.h"
#include "support/async.h"
#include "support/http_capture_server.h"
#include "support/log_capture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace supabase;
using testing_support::CapturedRequest;
using testing_support::drainEvents;
using testing_support::eventually;
using testing_support::HttpCaptureServer;
using testing_support::run;
using testing_support::ScriptedResponse;

namespace {

// Keys under which the client persists its session and the pending code verifier. Tests read the
// store through them directly to see what was written or cleared.
const QString kSessionKey = QStringLiteral("supabase.auth.token");
const QString kVerifierKey = QStringLiteral("supabase.auth.token-code-verifier");

// Turns off automatic refresh so a test sees only the requests it triggers itself. Tests that want
// background refresh build their own options.
ClientOptions manualOptions() {
    ClientOptions options;
    options.autoRefresh = false;
    return options;
}

// Builds a token response numbered by serial, so each minted session is recognisable: serial 2
// gives secret-access-2 and secret-refresh-2. expires_at is now plus expiresIn, so a negative
// expiresIn yields a session that has already expired. TokensNeverReachTheLog searches log lines
// for the secret- prefix.
QJsonObject sessionJson(int serial, qint64 expiresIn = 3600) {
    return QJsonObject{
        {"access_token", QStringLiteral("secret-access-%1").arg(serial)},
        {"refresh_token", QStringLiteral("secret-refresh-%1").arg(serial)},
        {"token_type", "bearer"},
        {"expires_in", static_cast<double>(expiresIn)},
        {"expires_at", static_cast<double>(QDateTime::currentSecsSinceEpoch() + expiresIn)},
        {"user", QJsonObject{{"id", "user-1"}, {"email", "ann@example.com"}}},
    };
}

// Wraps a JSON object as a scripted reply with the given status and a compact body; contentType
// keeps the ScriptedResponse default.
ScriptedResponse json(int status, const QJsonObject& body) {
    ScriptedResponse response;
    response.status = status;
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

// The error body shape used throughout: a machine-readable code plus a message. Tests assert on
// the code the client surfaces from it.
ScriptedResponse authError(int status, const QString& code, const QString& message) {
    return json(status, QJsonObject{{"code", code}, {"message", message}});
}

// A body that is not a JSON object parses to an empty object, so a comparison then fails instead
// of throwing.
QJsonObject bodyOf(const CapturedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// A stand-in for the auth service's token endpoint that mints numbered sessions.
class ScriptedAuth {
public:
    // The responder captures this, so the object must outlive the requests the server answers;
    // each test declares it right after its server.
    explicit ScriptedAuth(HttpCaptureServer& server) {
        server.setResponder([this](const CapturedRequest& request) { return answer(request); });
    }
    // Consulted first for every request. Returning nullopt falls through to the default routes, so
    // a test can script just the endpoint it cares about.
    std::function<std::optional<ScriptedResponse>(const CapturedRequest&)> override;
    // Sessions minted so far; the next token reply carries serial minted + 1, so the first grant
    // in a test yields secret-access-1.
    int minted = 0;

private:
    // Route order is the override, then any /auth/v1/token grant (pkce or refresh alike) answered
    // with a freshly numbered session, then /auth/v1/logout answered with an empty 204, and a 404
    // auth error for anything else.
    ScriptedResponse answer(const CapturedRequest& request) {
        if (override) {
            if (auto scripted = override(request)) {
                return *scripted;
            }
        }
        if (request.target.startsWith("/auth/v1/token")) {
            return json(200, sessionJson(++minted));
        }
        if (request.target.startsWith("/auth/v1/logout")) {
            ScriptedResponse none;
            none.status = 204;
            return none;
        }
        return authError(404, "not_found", "no such route");
    }
};

// The callback captures this, so a Recorder must outlive the subscription holding it. Each test
// declares its Recorder before the subscription, so the subscription is destroyed first.
struct Recorder {
    QList<AuthState> events;
    AuthStateCallback callback() {
        return [this](const AuthState& state) { events.append(state); };
    }
};

// Seeds the store as if an earlier run had saved this session, so a client constructed afterwards
// starts from it.
void storeSession(MemoryPreferenceStore& store, const QJsonObject& session) {
    store.setValue(kSessionKey,
                   QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact)));
}

} // namespace

TEST(PkceTest, ChallengeFollowsRfc7636AndVerifiersAreFreshAndWellFormed) {
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(pkce::challengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The two verifiers must differ, and each must keep to the unreserved characters and the 43 to
    // 128 length that RFC 7636 allows.
    const QString first = pkce::generateVerifier();
    const QString second = pkce::generateVerifier();
    EXPECT_NE(first, second);
    const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    EXPECT_TRUE(unreserved.match(first).hasMatch()) << first.toStdString();
}

TEST(SupabaseAuthTest, SignInUrlCarriesTheChallengeOfTheStoredVerifier) {
    auto store = std::make_shared<MemoryPreferenceStore>();
    Client client(QUrl("https://project.example.co"), "anon", store, manualOptions());
    const QUrl url =
        client.getOAuthSignInUrl("google", QUrl("http://localhost:41234/auth-callback"));

    // Comparing the encoded form pins both the parameter order and the percent-encoding of
    // redirect_to. The challenge varies per call, so only the text around it is fixed.
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.startsWith("https://project.example.co/auth/v1/authorize?provider=google"
                                   "&redirect_to=http%3A%2F%2Flocalhost%3A41234%2Fauth-callback"
                                   "&flow_type=pkce&code_challenge="))
        << encoded.constData();
    EXPECT_TRUE(encoded.endsWith("&code_challenge_method=s256")) << encoded.constData();

    const QString verifier = store->value(kVerifierKey).toString();
    ASSERT_FALSE(verifier.isEmpty());
    const QUrlQuery query(url);
    // Recomputing the challenge from the stored verifier ties the URL to the verifier that a later
    // exchange sends.
    EXPECT_EQ(query.queryItemValue("code_challenge"), pkce::challengeS256(verifier));
    EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded),
              "http://localhost:41234/auth-callback");

    // A new attempt gets a new verifier.
    const QUrl again = client.getOAuthSignInUrl("google", QUrl("http://localhost:1/auth-callback"));
    // Both the stored verifier and the challenge in the URL change, so an abandoned attempt cannot
    // be completed with the newer code.
    EXPECT_NE(store->value(kVerifierKey).toString(), verifier);
    EXPECT_NE(QUrlQuery(again).queryItemValue("code_challenge"),
              query.queryItemValue("code_challenge"));
}

TEST(SupabaseAuthTest, CodeExchangeSendsTheVerifierStoresTheSessionAndAnnouncesIt) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    auto store = std::make_shared<MemoryPreferenceStore>();
    Client client(server.url(), "anon", store, manualOptions());
    Recorder recorder;
    AuthSubscription subscription = client.onAuthStateChange(recorder.callback());

    (void)client.getOAuthSignInUrl("google", QUrl("http://localhost:5/auth-callback"));
    const QString verifier = store->value(kVerifierKey).toString();
    const Session session = run(client.exchangeCodeForSession("one-time-code"));

    // Exactly one request: building the sign-in URL is local, and the exchange is the only network
    // call.
    ASSERT_EQ(server.requests().size(), 1);
    const CapturedRequest& wire = server.requests().first();
    EXPECT_EQ(wire.target, "/auth/v1/token?grant_type=pkce");
    EXPECT_EQ(wire.header("apikey"), "anon");
    // The body pairs the one-time code with the verifier saved by getOAuthSignInUrl, which the
    // service checks against the challenge it received in the URL.
    EXPECT_EQ(bodyOf(wire),
              (QJsonObject{{"auth_code", "one-time-code"}, {"code_verifier", verifier}}));

    EXPECT_EQ(session.accessToken, "secret-access-1");
    EXPECT_EQ(session.user.id, "user-1");
    ASSERT_TRUE(client.currentSession());
    EXPECT_EQ(client.currentSession()->refreshToken, "secret-refresh-1");
    EXPECT_FALSE(store->value(kVerifierKey).isValid()) << "a verifier serves one exchange";
    // The persisted session must parse back with the same refresh token and expiry, so a restart
    // restores exactly what is held now.
    const auto stored = Session::fromJson(
        QJsonDocument::fromJson(store->value(kSessionKey).toString().toUtf8()).object());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, "secret-refresh-1");
    EXPECT_EQ(stored->expiresAt, session.expiresAt);

    // The SignedIn event may arrive after the exchange returns, so the test waits for it.
    ASSERT_TRUE(eventually([&] { return recorder.events.size() >= 1; }));
    EXPECT_EQ(recorder.events.last().event, AuthChangeEvent::SignedIn);
    ASSERT_TRUE(recorder.events.last().session);
    EXPECT_EQ(recorder.events.last().session->accessToken, "secret-access-1");
}

TEST(SupabaseAuthTest, RefusedOrImpossibleExchangesLeaveNoSession) {
    struct Case {
        const char* name;
        bool signInFirst;
        std::optional<ScriptedResponse> answer;
        QString code;
        bool verifierKept;
    };
    // The first two cases are refusals from the service, surfaced with the service's own code. The
    // third has no stored verifier, so the client must raise pkce_verifier_missing itself. Had it
    // sent a request, the nullopt answer would fall through to a minted session and the exchange
    // would succeed. verifierKept is false in every case.
    const QList<Case> cases = {
        {"used code", true, authError(404, "flow_state_not_found", "invalid flow state"),
         "flow_state_not_found", false},
        {"wrong verifier", true,
         authError(400, "bad_code_verifier", "code challenge does not match"), "bad_code_verifier",
         false},
        {"no sign-in started", false, std::nullopt, "pkce_verifier_missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpCaptureServer server;
        ScriptedAuth auth(server);
        // Captures c by reference; c, the server and auth all live for one loop iteration.
        auth.override = [&](const CapturedRequest&) { return c.answer; };
        auto store = std::make_shared<MemoryPreferenceStore>();
        Client client(server.url(), "anon", store, manualOptions());
        if (c.signInFirst) {
            (void)client.getOAuthSignInUrl("google", QUrl("http://localhost:5/auth-callback"));
        }
        try {
            run(client.exchangeCodeForSession("code"));
            ADD_FAILURE() << "the exchange succeeded";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
        // Whatever the cause, no session may be held in memory or written to the store.
        EXPECT_FALSE(client.currentSession());
        EXPECT_FALSE(store->value(kSessionKey).isValid());
        EXPECT_EQ(store->value(kVerifierKey).isValid(), c.verifierKept);
    }
}

TEST(SupabaseAuthTest, ConcurrentRefreshesShareOneRequestAndTheRotatedToken) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    auto store = std::make_shared<MemoryPreferenceStore>();
    Client client(server.url(), "anon", store, manualOptions());
    // Seeds a session through one refresh grant. That grant mints serial 1, so the client now
    // holds secret-refresh-1 and the server has recorded one request.
    run(client.setSessionFromRefreshToken("initial-refresh"));
    ASSERT_EQ(client.currentSession()->refreshToken, "secret-refresh-1");

    // Held requests stay pending until release, so the three refreshes below overlap.
    server.hold();
    QList<std::optional<Session>> results;
    int failures = 0;
    auto refresh = [&]() -> QCoro::Task<> {
        try {
            results.append(co_await client.refreshSession());
        } catch (const std::exception&) {
            ++failures;
        }
    };
    auto a = refresh();
    auto b = refresh();
    auto c = refresh();
    // One pending request and two in total (the seeding grant plus one refresh) show the three
    // callers joined a single in-flight refresh.
    ASSERT_TRUE(eventually([&] { return server.pendingCount() == 1; }));
    EXPECT_EQ(server.requests().size(), 2) << "one refresh for three callers";
    server.release();
    ASSERT_TRUE(eventually([&] { return results.size() + failures == 3; }));
    EXPECT_EQ(failures, 0);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        // Every caller receives the same rotated session, serial 2.
        EXPECT_EQ(result->refreshToken, "secret-refresh-2");
    }
    // The shared refresh presented the token from serial 1.
    EXPECT_EQ(bodyOf(server.requests().at(1)).value("refresh_token").toString(),
              "secret-refresh-1");

    // The next refresh presents the rotated token.
    (void)run(client.refreshSession());
    EXPECT_EQ(bodyOf(server.requests().at(2)).value("refresh_token").toString(),
              "secret-refresh-2");
    // The follow-up grant minted serial 3, and the store was updated with it.
    EXPECT_TRUE(store->value(kSessionKey).toString().contains("secret-refresh-3"));
}

TEST(SupabaseAuthTest, RefreshFailuresKeepOrDropTheSessionByKind) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        bool keepsSession;
    };
    ScriptedResponse gateway;
    gateway.status = 503;
    gateway.body = "<html>unavailable</html>";
    gateway.contentType = "text/html";
    // The first three say the refresh token itself is dead, including the older error and
    // error_description body, so the session is dropped. Rate limiting, server failure and a
    // non-JSON gateway page are treated as passing trouble that keeps the session.
    const QList<Case> cases = {
        {"token reused", authError(400, "refresh_token_already_used", "Already Used"), false},
        {"token unknown", authError(400, "refresh_token_not_found", "Not Found"), false},
        {"legacy body", json(400, {{"error", "invalid_grant"}, {"error_description", "bad"}}),
         false},
        {"rate limited", authError(429, "over_request_rate_limit", "slow down"), true},
        {"service failing", authError(500, "unexpected_failure", "oops"), true},
        {"gateway page", gateway, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpCaptureServer server;
        ScriptedAuth auth(server);
        auto store = std::make_shared<MemoryPreferenceStore>();
        // The stored session is restored at construction, so there is something to refresh, then
        // keep or drop.
        storeSession(*store, sessionJson(7));
        Client client(server.url(), "anon", store, manualOptions());
        Recorder recorder;
        AuthSubscription subscription = client.onAuthStateChange(recorder.callback());
        // Every request, token or not, gets this case's answer.
        auth.override = [&](const CapturedRequest&) { return std::optional(c.answer); };
        EXPECT_ANY_THROW(run(client.refreshSession()));
        EXPECT_EQ(client.currentSession().has_value(), c.keepsSession);
        EXPECT_EQ(store->value(kSessionKey).isValid(), c.keepsSession);
        // The subscriber first receives the InitialSession replay. After events drain, a kept
        // session leaves that replay as the last event, while a dropped one adds SignedOut.
        ASSERT_TRUE(eventually([&] { return !recorder.events.isEmpty(); }));
        ASSERT_TRUE(drainEvents());
        EXPECT_EQ(recorder.events.last().event,
                  c.keepsSession ? AuthChangeEvent::InitialSession : AuthChangeEvent::SignedOut);
    }
}

TEST(SupabaseAuthTest, StoredSessionIsRestoredExpiredOrNotAndRefreshedInTheBackground) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    auto store = std::make_shared<MemoryPreferenceStore>();
    storeSession(*store, sessionJson(40, -600)); // expired ten minutes ago

    ClientOptions options;
    // A short tick so the background refresh starts well within the test's wait.
    options.autoRefreshTick = std::chrono::milliseconds(50);
    Client client(server.url(), "anon", store, options);
    // Restored at once, before any request: the user id is known offline.
    ASSERT_TRUE(client.currentSession());
    EXPECT_EQ(client.currentSession()->user.id, "user-1");
    EXPECT_EQ(client.currentSession()->accessToken, "secret-access-40");

    Recorder recorder;
    AuthSubscription subscription = client.onAuthStateChange(recorder.callback());
    ASSERT_TRUE(eventually([&] {
        return !recorder.events.isEmpty() &&
               recorder.events.last().event == AuthChangeEvent::TokenRefreshed;
    }));
    // The refreshed session is the first one the scripted service mints, serial 1, replacing
    // serial 40.
    EXPECT_EQ(client.currentSession()->accessToken, "secret-access-1");
    // The refresh presented the token restored from the store, even though its access token had
    // expired.
    EXPECT_EQ(bodyOf(server.requests().first()).value("refresh_token").toString(),
              "secret-refresh-40");
    // A fresh session is left alone by later ticks.
    QTest::qWait(200);
    // Still one request after four ticks' worth of waiting (200 ms at 50 ms): the new session
    // expires in an hour, so no tick refreshes it.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(SupabaseAuthTest, UnreadableStoredSessionStartsSignedOut) {
    auto store = std::make_shared<MemoryPreferenceStore>();
    // Text that is not JSON must not throw from the constructor; the client just starts with no
    // session.
    store->setValue(kSessionKey, "{not json");
    Client client(QUrl("http://127.0.0.1:1"), "anon", store, manualOptions());
    EXPECT_FALSE(client.currentSession());
}

TEST(SupabaseAuthTest, SubscribersFirstReceiveTheLatestEventThenLaterOnesUntilReleased) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    Client client(server.url(), "anon", std::make_shared<MemoryPreferenceStore>(), manualOptions());

    Recorder early;
    AuthSubscription earlySubscription = client.onAuthStateChange(early.callback());
    // A new subscriber receives the latest state as a replay. Before any sign-in, that state is
    // InitialSession with no session.
    ASSERT_TRUE(eventually([&] { return early.events.size() == 1; }));
    EXPECT_EQ(early.events.first().event, AuthChangeEvent::InitialSession);
    EXPECT_FALSE(early.events.first().session);

    run(client.setSessionFromRefreshToken("r"));
    Recorder late;
    AuthSubscription lateSubscription = client.onAuthStateChange(late.callback());
    EXPECT_TRUE(late.events.isEmpty()) << "the replay is posted, not delivered in subscribe";
    ASSERT_TRUE(eventually([&] { return late.events.size() == 1; }));
    // A late subscriber is replayed the most recent event, SignedIn from the refresh-token
    // sign-in, not InitialSession.
    EXPECT_EQ(late.events.first().event, AuthChangeEvent::SignedIn);
    ASSERT_TRUE(late.events.first().session);

    (void)run(client.refreshSession());
    // Checked without draining events, so TokenRefreshed has reached live subscribers by the time
    // run returns.
    EXPECT_EQ(late.events.last().event, AuthChangeEvent::TokenRefreshed);

    // Assigning an empty subscription releases the old one, so late stops hearing events.
    lateSubscription = AuthSubscription();
    const auto lateCount = late.events.size();
    const auto earlyCount = early.events.size();
    // Sign-out announces before its first suspension, so this event is newer than the replay
    // still pending for `racing`: the replay is dropped, nothing stale arrives afterwards.
    Recorder racing;
    AuthSubscription racingSubscription = client.onAuthStateChange(racing.callback());
    QCoro::Task<> signOut = client.signOut();
    run(std::move(signOut));
    ASSERT_TRUE(drainEvents());
    // Exactly one event: the pending replay was dropped in favour of SignedOut.
    ASSERT_EQ(racing.events.size(), 1);
    EXPECT_EQ(racing.events.first().event, AuthChangeEvent::SignedOut);
    EXPECT_EQ(late.events.size(), lateCount) << "released subscriptions hear nothing";
    // early was never released, so it hears exactly one more event, SignedOut with no session.
    EXPECT_EQ(early.events.size(), earlyCount + 1);
    EXPECT_EQ(early.events.last().event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(early.events.last().session);
}

TEST(SupabaseAuthTest, SignOutForgetsLocallyAndAnnouncesBeforeRevoking) {
    struct Case {
        const char* name;
        std::optional<ScriptedResponse> answer; // nothing: the service is unreachable
        bool throws;
    };
    ScriptedResponse revoked;
    revoked.status = 204;
    // 401, 403 and 404 mean the session is already gone on the service, so sign-out succeeds. A
    // 500 or an unreachable service makes it throw, but the local state is cleared either way.
    const QList<Case> cases = {
        {"revoked", revoked, false},
        {"already gone (401)", authError(401, "no_authorization", "no"), false},
        {"session missing (403)", authError(403, "session_not_found", "no"), false},
        {"not found (404)", authError(404, "not_found", "no"), false},
        {"service failing", authError(500, "unexpected_failure", "boom"), true},
        {"offline", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so the offline case can destroy the server before sign-out.
        auto server = std::make_unique<HttpCaptureServer>();
        ScriptedAuth auth(*server);
        // Only the logout route is scripted; the refresh-token sign-in still falls through to a
        // minted session.
        auth.override = [&](const CapturedRequest& request) -> std::optional<ScriptedResponse> {
            return request.target.startsWith("/auth/v1/logout") ? c.answer : std::nullopt;
        };
        auto store = std::make_shared<MemoryPreferenceStore>();
        Client client(server->url(), "anon", store, manualOptions());
        run(client.setSessionFromRefreshToken("r"));
        (void)client.getOAuthSignInUrl("google", QUrl("http://localhost:5/auth-callback"));
        const QUrl url = server->url();
        if (!c.answer) {
            server.reset();
        }

        int logoutsSeenAtEvent = -1;
        bool storeEmptyAtEvent = false;
        Recorder recorder;
        // At the moment SignedOut arrives, the callback counts logout requests already at the
        // server and checks both keys. A count of 0 proves the announcement precedes the
        // revocation.
        AuthSubscription subscription = client.onAuthStateChange([&](const AuthState& state) {
            recorder.events.append(state);
            if (state.event == AuthChangeEvent::SignedOut) {
                logoutsSeenAtEvent = 0;
                // In the offline case there is no server to inspect, so the count stays 0.
                if (server) {
                    for (const auto& request : server->requests()) {
                        logoutsSeenAtEvent += request.target.startsWith("/auth/v1/logout");
                    }
                }
                storeEmptyAtEvent =
                    !store->value(kSessionKey).isValid() && !store->value(kVerifierKey).isValid();
            }
        });
        // Waits for the replay, so the next SignedOut can only come from signOut.
        ASSERT_TRUE(eventually([&] { return !recorder.events.isEmpty(); }));

        bool threw = false;
        try {
            run(client.signOut());
        } catch (const NetworkError&) {
            threw = true;
            EXPECT_FALSE(c.answer);
        } catch (const AuthError& error) {
            threw = true;
            EXPECT_EQ(error.httpStatus(), 500);
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(logoutsSeenAtEvent, 0) << "announced before the revocation was sent";
        EXPECT_TRUE(storeEmptyAtEvent);
        EXPECT_FALSE(client.currentSession());
        if (server) {
            // The last request is the revocation in local scope, authorised with the access token
            // of serial 1 from the sign-in above.
            const CapturedRequest& logout = server->requests().last();
            EXPECT_EQ(logout.target, "/auth/v1/logout?scope=local");
            EXPECT_EQ(logout.header("authorization"), "Bearer secret-access-1");
        }
        (void)url;
    }
}

TEST(SupabaseAuthTest, RefreshAnsweredAfterSignOutDoesNotBringTheSessionBack) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    auto store = std::make_shared<MemoryPreferenceStore>();
    Client client(server.url(), "anon", store, manualOptions());
    run(client.setSessionFromRefreshToken("r"));

    // The refresh request is held so sign-out happens while it is in flight.
    server.hold();
    // Starts non-empty, so an empty value afterwards proves the refresh returned nullopt rather
    // than never assigning.
    std::optional<Session> refreshed = Session{};
    bool done = false;
    // (Coroutine lambdas are kept alive as variables: their captures live in the closure.)
    auto refreshAndRecord = [&]() -> QCoro::Task<> {
        refreshed = co_await client.refreshSession();
        done = true;
    };
    QCoro::Task<> refresh = refreshAndRecord();
    ASSERT_TRUE(eventually([&] { return server.pendingCount() == 1; }));
    // Sign-out starts before the held response is released, so the late answer must be discarded.
    QCoro::Task<> signOut = client.signOut();
    server.release();
    ASSERT_TRUE(eventually([&] { return done; }));
    ASSERT_TRUE(drainEvents());
    // The refresh resolves to no session, and neither memory nor the store regains one.
    EXPECT_FALSE(refreshed);
    EXPECT_FALSE(client.currentSession());
    EXPECT_FALSE(store->value(kSessionKey).isValid());
}

namespace {} // namespace

TEST(SupabaseAuthTest, TokensNeverReachTheLog) {
    HttpCaptureServer server;
    ScriptedAuth auth(server);
    auto store = std::make_shared<MemoryPreferenceStore>();
    // Expired five seconds ago, so an early tick tries to refresh it.
    storeSession(*store, sessionJson(9, -5));
    auto log = std::make_unique<testing_support::LogCapture>();

    ClientOptions options;
    options.autoRefreshTick = std::chrono::milliseconds(20);
    {
        Client client(server.url(), "anon", store, options);
        // Background refresh refused, then a failing revocation: every path that logs.
        auth.override = [](const CapturedRequest& request) -> std::optional<ScriptedResponse> {
            if (request.target.startsWith("/auth/v1/token")) {
                return authError(500, "unexpected_failure", "try later");
            }
            return std::nullopt;
        };
        // Waits until at least two requests have reached the scripted service.
        eventually([&] { return server.requests().size() >= 2; });
        // Store writes fail from here on, adding storage failures to what is logged.
        store->setFailWrites(true);
        auth.override = nullptr;
        try {
            // The refresh token passed in also carries the secret- prefix, so logging the caller's
            // argument would be caught too.
            run(client.setSessionFromRefreshToken("secret-refresh-9"));
            run(client.signOut());
        } catch (const std::exception&) {
        }
    }
    // Read after the client's scope has closed, so anything logged during its destruction is
    // included.
    const QStringList messages = log->lines();
    log.reset();
    EXPECT_FALSE(messages.isEmpty()) << "the failures above are logged";
    for (const QString& message : messages) {
        // Every token from sessionJson, and the one passed in, begins with secret-, so one
        // substring check covers them all.
        EXPECT_FALSE(message.contains("secret-")) << message.toStdString();
    }
}
