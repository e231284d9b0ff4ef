// The Supabase client against the local backend: the PKCE sign-in through the authorize page,
// refresh rotation, persistence, sign-out, and every PostgREST form the services use.

#include "platform/supabase/client.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>

using namespace supabase;
using testing_support::BackendAdmin;
using testing_support::eventually;
using testing_support::httpRequest;
using testing_support::run;

namespace {

const QString kSessionKey = QStringLiteral("supabase.auth.token");
const QString kVerifierKey = QStringLiteral("supabase.auth.token-code-verifier");
// kCallback is the redirect passed to getOAuthSignInUrl; nothing has to listen there, because
// chooseAccount reads the 302's Location header instead of following it.
const QUrl kCallback(QStringLiteral("http://localhost:45678/auth-callback"));

// Turns autoRefresh off. With it off, tokens rotate only when a test asks. The persistence test
// builds its own options instead, because it needs a refresh in the background.
ClientOptions manualOptions() {
    ClientOptions options;
    options.autoRefresh = false;
    return options;
}

// Without a store, each client gets its own empty MemoryPreferenceStore, so nothing persisted
// leaks between clients. Passing one store to several clients is how the tests make a later client
// restore what an earlier one saved.
std::unique_ptr<Client> newClient(std::shared_ptr<MemoryPreferenceStore> store = nullptr,
                                  ClientOptions options = manualOptions()) {
    if (!store) {
        store = std::make_shared<MemoryPreferenceStore>();
    }
    return std::make_unique<Client>(BackendAdmin::supabaseUrl(), BackendAdmin::anonKey(),
                                    std::move(store), std::move(options));
}

// A loopback URL where nothing listens.
QUrl unreachableUrl() {
    // Binds an ephemeral loopback port only to learn a free port number. The server is destroyed
    // on return, which closes the listener, so connections to the returned URL are refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
}

// Gives braceless UUIDs. They serve as row ids, as the unique part of test emails, and as a code
// the backend never issued.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Chooses an account on the authorize page as a person would, and returns the callback URL
// the page redirects to.
QUrl chooseAccount(const QUrl& signInUrl, const QString& email) {
    // Keeps the sign-in URL's own query items and adds the email and name, which the authorize
    // page takes as the chosen account. The 302 check is EXPECT, not ASSERT, so on another status
    // the function still returns the Location value, and the caller's own checks on the result
    // fail.
    QUrl choose = signInUrl;
    QUrlQuery query(choose);
    query.addQueryItem(QStringLiteral("email"), email);
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Ann"));
    choose.setQuery(query);
    const auto answer = httpRequest("GET", choose);
    EXPECT_EQ(answer.status, 302) << answer.body.constData();
    return QUrl(QString::fromUtf8(answer.headers.value("location")));
}

// Gives an empty string when the callback carries no code query item.
QString codeOf(const QUrl& callback) {
    return QUrlQuery(callback).queryItemValue("code");
}

// A fresh UUID in each address keeps accounts from colliding within a test, for example the three
// sign-ins in the refused-exchange cases.
QString uniqueEmail() {
    return QStringLiteral("ann-%1@example.test").arg(newId());
}

// Resets the backend before and after every test, so each test starts from the reset state. This
// also covers settings such as refresh_token_reuse_interval and armed faults.
class SupabaseClientTest : public ::testing::Test {
protected:
    void SetUp() override { BackendAdmin::reset(); }
    void TearDown() override { BackendAdmin::reset(); }
};

} // namespace

TEST_F(SupabaseClientTest, PkceSignInThroughTheAuthorizePage) {
    auto store = std::make_shared<MemoryPreferenceStore>();
    auto client = newClient(store);
    // Besides building the authorize URL, this call sets up the PKCE verifier that
    // exchangeCodeForSession later relies on. The refused-exchange cases show this: a second call
    // replaces the verifier.
    const QUrl signIn = client->getOAuthSignInUrl("google", kCallback);

    // The backend accepts the URL as built: it shows its account chooser.
    const auto page = httpRequest("GET", signIn);
    EXPECT_EQ(page.status, 200) << page.body.constData();

    const QString email = uniqueEmail();
    const QUrl callback = chooseAccount(signIn, email);
    // Stripping the query must leave exactly the registered callback: the page redirects to where
    // the client asked, with only query items added.
    EXPECT_EQ(callback.toString(QUrl::RemoveQuery), kCallback.toString());
    const QString code = codeOf(callback);
    ASSERT_FALSE(code.isEmpty()) << callback.toString().toStdString();
    // In the PKCE flow the redirect carries a one-time code only. Tokens come solely from the
    // exchange, so an access_token in the URL would mean the implicit flow was used.
    EXPECT_FALSE(QUrlQuery(callback).hasQueryItem("access_token"));

    // run drives the coroutine to completion and rethrows its error. The exchange both sets the
    // in-memory session and persists it under kSessionKey.
    const Session session = run(client->exchangeCodeForSession(code));
    EXPECT_EQ(session.user.email, email);
    EXPECT_FALSE(session.user.id.isEmpty());
    ASSERT_TRUE(session.expiresAt);
    EXPECT_GT(*session.expiresAt, QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(store->value(kSessionKey).isValid());

    // A subscriber that arrives now learns of the sign-in first.
    QList<AuthState> events;
    // The subscription starts after the sign-in, yet its first event must be SignedIn with the
    // current session. eventually polls because delivery need not happen inside onAuthStateChange
    // itself.
    AuthSubscription subscription =
        client->onAuthStateChange([&](const AuthState& state) { events.append(state); });
    ASSERT_TRUE(eventually([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events.first().event, AuthChangeEvent::SignedIn);
    EXPECT_EQ(events.first().session->user.id, session.user.id);

    // The session's access token is what REST requests carry now.
    const QJsonValue profile = run(
        client->from("profiles").select("id, email").eq("id", session.user.id).single().execute());
    EXPECT_EQ(profile.toObject().value("email").toString(), email);
}

TEST_F(SupabaseClientTest, RefusedCodeExchangesLeaveNoSession) {
    struct Case {
        const char* name;
        std::function<QString(Client&)> prepare; // returns the code to exchange
        QString code;
        int status;
    };
    // Each case leaves a verifier waiting, so the refusal comes from the backend's answer, not
    // from a missing local verifier.
    const QList<Case> cases = {
        {"code used twice",
         [](Client& client) {
             // The first exchange consumes the backend's flow state for this code. signOut clears
             // the session, and the new sign-in URL provides a verifier, so the second exchange of
             // the same code gets 404 flow_state_not_found.
             const QString code = codeOf(
                 chooseAccount(client.getOAuthSignInUrl("google", kCallback), uniqueEmail()));
             (void)run(client.exchangeCodeForSession(code));
             run(client.signOut());
             (void)client.getOAuthSignInUrl("google", kCallback); // a verifier is waiting again
             return code;
         },
         "flow_state_not_found", 404},
        {"verifier of another attempt",
         [](Client& client) {
             // The code belongs to the first attempt, but the second getOAuthSignInUrl leaves the
             // client holding the other attempt's verifier. The backend knows the code but rejects
             // the pairing with 400.
             const QString code = codeOf(
                 chooseAccount(client.getOAuthSignInUrl("google", kCallback), uniqueEmail()));
             (void)client.getOAuthSignInUrl("google", kCallback); // replaces the verifier
             return code;
         },
         "bad_code_verifier", 400},
        {"made-up code",
         [](Client& client) {
             (void)client.getOAuthSignInUrl("google", kCallback);
             // A random UUID matches no flow state on the backend, so the exchange fails the same
             // way as a reused code.
             return newId();
         },
         "flow_state_not_found", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store and client per case keep one case's session or verifier from affecting the
        // next.
        auto store = std::make_shared<MemoryPreferenceStore>();
        auto client = newClient(store);
        const QString code = c.prepare(*client);
        // Only AuthError is caught. Any other exception type escapes the loop and fails the test
        // outright, which is stricter than a wrong code.
        try {
            (void)run(client->exchangeCodeForSession(code));
            ADD_FAILURE() << "the exchange succeeded";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.httpStatus(), c.status);
        }
        // A refused exchange must leave nothing behind, in memory or in the store.
        EXPECT_FALSE(client->currentSession());
        EXPECT_FALSE(store->value(kSessionKey).isValid());
    }
}

TEST_F(SupabaseClientTest, ExchangeWithTheBackendDownKeepsTheVerifierForARetry) {
    auto store = std::make_shared<MemoryPreferenceStore>();
    auto signIn = newClient(store);
    const QString code =
        codeOf(chooseAccount(signIn->getOAuthSignInUrl("google", kCallback), uniqueEmail()));
    // Destroying the sign-in client leaves the shared store as the only carrier of the verifier
    // into the later clients.
    signIn.reset();

    // Shares the store, so this client finds the verifier the first client saved. Its unreachable
    // URL makes the exchange fail in transport before the backend ever sees the code.
    Client offline(unreachableUrl(), BackendAdmin::anonKey(), store, manualOptions());
    EXPECT_THROW((void)run(offline.exchangeCodeForSession(code)), NetworkError);
    EXPECT_FALSE(offline.currentSession());
    // A NetworkError must keep the verifier, unlike a completed exchange. The code was never
    // consumed, so a retry is still possible.
    EXPECT_TRUE(store->value(kVerifierKey).isValid());

    // A third client on the same store retries the very same code against the live backend and
    // gets a session. This proves both the verifier and the code survived.
    auto online = newClient(store);
    EXPECT_NO_THROW((void)run(online->exchangeCodeForSession(code)));
    EXPECT_TRUE(online->currentSession());
}

TEST_F(SupabaseClientTest, RefreshRotatesTokensAndTheOldOneIsRefused) {
    const QJsonObject user = BackendAdmin::createUser();
    auto client = newClient();
    // Exchanges the admin-issued refresh token for a full session, the same way a restored refresh
    // token would be used.
    const Session first = run(client->setSessionFromRefreshToken(user["refresh_token"].toString()));
    EXPECT_EQ(first.user.id, user["user"].toObject()["id"].toString());

    const std::optional<Session> second = run(client->refreshSession());
    ASSERT_TRUE(second);
    // Each refresh rotates: the new session carries a different refresh token, and the client
    // adopts it as current.
    EXPECT_NE(second->refreshToken, first.refreshToken);
    EXPECT_EQ(client->currentSession()->refreshToken, second->refreshToken);

    // Right after its exchange the old token is answered with the current session (a lost
    // answer signs nobody out); once the reuse window is over it is refused.
    auto racing = newClient();
    // Inside the backend's reuse window, the used token yields the already rotated session
    // (second's token) instead of an error.
    EXPECT_EQ(run(racing->setSessionFromRefreshToken(first.refreshToken)).refreshToken,
              second->refreshToken);
    // Setting refresh_token_reuse_interval to 0 closes the window, so the next use of the old
    // token is refused at once. The fixture's reset restores the backend afterwards.
    BackendAdmin::admin(QStringLiteral("settings"),
                        {{QStringLiteral("refresh_token_reuse_interval"), 0}});
    auto other = newClient();
    try {
        (void)run(other->setSessionFromRefreshToken(first.refreshToken));
        ADD_FAILURE() << "a used refresh token was accepted";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), "refresh_token_already_used");
    }
    // A refused refresh leaves the new client without a session.
    EXPECT_FALSE(other->currentSession());

    // The rotated session serves REST requests.
    const QJsonValue rows =
        run(client->from("profiles").select("id").eq("id", first.user.id).execute());
    EXPECT_EQ(rows.toArray().size(), 1);
}

TEST_F(SupabaseClientTest, ConcurrentRefreshesShareOneRequest) {
    // A second request with the same token would lean on the backend's short reuse window (and
    // after it fail one of the callers with "refresh_token_already_used"): one request serves all.
    const QJsonObject user = BackendAdmin::createUser();
    auto client = newClient();
    (void)run(client->setSessionFromRefreshToken(user["refresh_token"].toString()));

    QList<std::optional<Session>> results;
    QStringList failures;
    // Each task records its result or the error text. Catching std::exception keeps a failing
    // refresh from escaping the coroutine, so the count below still reaches three.
    auto refresh = [&]() -> QCoro::Task<> {
        try {
            results.append(co_await client->refreshSession());
        } catch (const std::exception& error) {
            failures.append(QString::fromUtf8(error.what()));
        }
    };
    // The three calls are made back to back, before the event loop delivers any answer, so their
    // refreshes overlap.
    QCoro::Task<> a = refresh();
    QCoro::Task<> b = refresh();
    QCoro::Task<> c = refresh();
    // Waits until all three have finished, whether each one succeeded or failed.
    ASSERT_TRUE(eventually([&] { return results.size() + failures.size() == 3; }));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        // All three results carry the client's current token, meaning a single rotation served
        // every caller.
        EXPECT_EQ(result->refreshToken, client->currentSession()->refreshToken);
    }
    // A later refresh with the stored token still works. So the token the shared request left
    // behind is valid on the backend.
    EXPECT_NO_THROW((void)run(client->refreshSession()));
}

TEST_F(SupabaseClientTest, SessionIsPersistedAndRestoredAndAnExpiredOneRefreshedInTheBackground) {
    const QJsonObject user = BackendAdmin::createUser();
    auto store = std::make_shared<MemoryPreferenceStore>();
    Session stored;
    {
        // The scope ends the first client, so the next client can only learn the session from the
        // store.
        auto first = newClient(store);
        stored = run(first->setSessionFromRefreshToken(user["refresh_token"].toString()));
    }

    // Persisted and restored as it was.
    auto restored = newClient(store);
    // currentSession is checked right after construction: the client restores the persisted
    // session synchronously, without awaiting anything.
    ASSERT_TRUE(restored->currentSession());
    EXPECT_EQ(restored->currentSession()->refreshToken, stored.refreshToken);
    EXPECT_EQ(restored->currentSession()->user.id, stored.user.id);
    restored.reset();

    // The same session as if the program had been closed for a day: restored at once, then
    // refreshed in the background.
    QJsonObject expired = stored.toJson();
    // Sets expires_at a day (86400 s) in the past, as a double because that is how QJsonValue
    // holds numbers. The value is stored as a JSON string, in the same form the client writes
    // under kSessionKey.
    expired["expires_at"] = static_cast<double>(QDateTime::currentSecsSinceEpoch() - 86400);
    store->setValue(kSessionKey, QString::fromUtf8(QJsonDocument(expired).toJson()));
    // Leaves autoRefresh at its default here, unlike manualOptions, and shortens the tick to 100
    // ms so the background refresh comes quickly.
    ClientOptions options;
    options.autoRefreshTick = std::chrono::milliseconds(100);
    auto client = newClient(store, options);
    // An expired session is still restored immediately. It is refreshed afterwards, not dropped.
    ASSERT_TRUE(client->currentSession());
    EXPECT_EQ(client->currentSession()->user.id, stored.user.id);

    QList<AuthState> events;
    AuthSubscription subscription =
        client->onAuthStateChange([&](const AuthState& state) { events.append(state); });
    // Waits for TokenRefreshed to be the latest event. Earlier events, such as the replay of the
    // restored session, may come first.
    ASSERT_TRUE(eventually([&] {
        return !events.isEmpty() && events.last().event == AuthChangeEvent::TokenRefreshed;
    }));
    const Session refreshed = *client->currentSession();
    EXPECT_NE(refreshed.refreshToken, stored.refreshToken);
    EXPECT_GT(*refreshed.expiresAt, QDateTime::currentSecsSinceEpoch());
    // The refreshed session must also be written back, or the next start would restore the spent
    // refresh token.
    const auto persisted = Session::fromJson(
        QJsonDocument::fromJson(store->value(kSessionKey).toString().toUtf8()).object());
    ASSERT_TRUE(persisted);
    EXPECT_EQ(persisted->refreshToken, refreshed.refreshToken);
}

TEST_F(SupabaseClientTest, SignOutOnlineRevokesTheSession) {
    const QJsonObject user = BackendAdmin::createUser();
    auto store = std::make_shared<MemoryPreferenceStore>();
    auto client = newClient(store);
    const Session session =
        run(client->setSessionFromRefreshToken(user["refresh_token"].toString()));
    QList<AuthState> events;
    AuthSubscription subscription =
        client->onAuthStateChange([&](const AuthState& state) { events.append(state); });

    // An online sign-out completes without error and clears the memory, the store, and the
    // subscriber's view, in that last event.
    EXPECT_NO_THROW(run(client->signOut()));
    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(store->value(kSessionKey).isValid());
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().event, AuthChangeEvent::SignedOut);

    // Revoked on the service: its refresh token no longer makes a session.
    auto other = newClient();
    // A fresh client cannot build a session from the signed-out refresh token. This shows the
    // backend revoked it rather than the client only forgetting it.
    EXPECT_THROW((void)run(other->setSessionFromRefreshToken(session.refreshToken)), AuthError);

    // Signing out a session the service has already revoked is not an error.
    auto stale = newClient();
    const QJsonObject second = BackendAdmin::createUser();
    (void)run(stale->setSessionFromRefreshToken(second["refresh_token"].toString()));
    auto sameSession = newClient();
    const auto staleStore = std::make_shared<MemoryPreferenceStore>();
    // twin restores a copy of stale's session from its own store. Two clients then hold one
    // backend session.
    staleStore->setValue(
        kSessionKey, QString::fromUtf8(QJsonDocument(stale->currentSession()->toJson()).toJson()));
    auto twin = newClient(staleStore);
    // stale revokes the shared session first. twin's later signOut meets an already revoked
    // session, yet it must not throw and must still clear locally.
    run(stale->signOut());
    EXPECT_NO_THROW(run(twin->signOut()));
    EXPECT_FALSE(twin->currentSession());
}

TEST_F(SupabaseClientTest, SignOutFailuresReachTheCallerAfterTheLocalSignOut) {
    struct Case {
        const char* name;
        // breakBackend runs before the client is built. unreachable picks a refused URL instead of
        // the live backend. expectNetworkError tells which exception type the case must end in.
        std::function<void()> breakBackend;
        bool unreachable;
        bool expectNetworkError;
    };
    const QList<Case> cases = {
        {"backend down", [] {}, true, true},
        {"connection dropped",
         [] {
             // Drops the logout connection for up to three tries, covering Qt's one automatic
             // resend. This is a transport failure, so NetworkError is expected.
             BackendAdmin::armFault("auth/logout", {{"drop", true}}, 3);
         },
         false, true},
        {"service failing",
         [] {
             // The service answers 503 with no count given. The result is an AuthError carrying
             // that status, not a NetworkError.
             BackendAdmin::armFault("auth/logout", {{"status", 503}});
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject user = BackendAdmin::createUser();
        auto store = std::make_shared<MemoryPreferenceStore>();
        (void)run(newClient(store)->setSessionFromRefreshToken(user["refresh_token"].toString()));
        ASSERT_TRUE(store->value(kSessionKey).isValid());

        c.breakBackend();
        Client client(c.unreachable ? unreachableUrl() : BackendAdmin::supabaseUrl(),
                      BackendAdmin::anonKey(), store, manualOptions());
        ASSERT_TRUE(client.currentSession());
        bool announced = false;
        // announced latches true once any SignedOut event arrives, whatever follows it.
        AuthSubscription subscription = client.onAuthStateChange([&](const AuthState& state) {
            announced = announced || state.event == AuthChangeEvent::SignedOut;
        });
        // signOut must throw in every case. Exception types other than the two caught ones escape
        // and fail the test.
        try {
            run(client.signOut());
            ADD_FAILURE() << "sign-out reported success";
        } catch (const NetworkError&) {
            EXPECT_TRUE(c.expectNetworkError);
        } catch (const AuthError& error) {
            EXPECT_FALSE(c.expectNetworkError);
            EXPECT_EQ(error.httpStatus(), 503);
        }
        // Even when the backend call fails, the local sign-out has already happened: the event was
        // sent, and both the memory and the store are cleared.
        EXPECT_TRUE(announced);
        EXPECT_FALSE(client.currentSession());
        EXPECT_FALSE(store->value(kSessionKey).isValid());
        // Resets within the loop because the fixture resets only per test. Without it, the armed
        // 503 fault would still be active for the next case.
        BackendAdmin::reset();
    }
}

// ---- PostgREST ----

class PostgrestTest : public SupabaseClientTest {
protected:
    // The base SetUp resets the backend first, so both users are created on the clean backend and
    // survive until the test ends.
    void SetUp() override {
        SupabaseClientTest::SetUp();
        owner = signedIn("Owner");
        member = signedIn("Member");
    }

    // The name given to createUser becomes the profile's display_name, which the embedded-rows
    // test checks for "Member".
    std::unique_ptr<Client> signedIn(const QString& name) {
        auto client = newClient();
        (void)run(client->setSessionFromRefreshToken(
            BackendAdmin::createUser(name)["refresh_token"].toString()));
        return client;
    }

    // Dereferences the current session, so it needs a signed-in client.
    static QString userId(Client& client) { return client.currentSession()->user.id; }

    // select() after insert asks for the inserted row back, so the result is an array holding one
    // row. That row includes columns the backend assigns, such as invite_code.
    QJsonObject createList(const QString& name) {
        const QJsonValue rows = run(
            owner->from("lists")
                .insert(QJsonObject{
                    {"id", newId()}, {"name", name}, {"owner_id", userId(*owner)}, {"position", 0}})
                .select()
                .execute());
        return rows.toArray().first().toObject();
    }

    std::unique_ptr<Client> owner;
    std::unique_ptr<Client> member;
};

TEST_F(PostgrestTest, WritesReturnWhatWasAskedFor) {
    const QString listId = newId();
    // Insert without representation: nothing comes back.
    const QJsonValue inserted =
        run(owner->from("lists")
                .insert(QJsonObject{
                    {"id", listId}, {"name", "Groceries"}, {"owner_id", userId(*owner)}})
                .execute());
    // Without select(), a successful insert returns a null value, not an empty array.
    EXPECT_TRUE(inserted.isNull());

    // Upsert of the same row merges; with representation the row comes back.
    const QJsonValue upserted = run(
        owner->from("lists")
            .upsert(QJsonObject{
                {"id", listId}, {"name", "Market"}, {"owner_id", userId(*owner)}, {"position", 4}})
            .select()
            .execute());
    ASSERT_EQ(upserted.toArray().size(), 1);
    EXPECT_EQ(upserted[0]["name"].toString(), "Market");
    EXPECT_EQ(upserted[0]["position"].toInt(), 4);
    EXPECT_FALSE(upserted[0]["invite_code"].toString().isEmpty()) << "assigned by the backend";

    // Update asking for the changed rows' ids; a row the caller may not change yields none.
    const QJsonValue updated = run(owner->from("lists")
                                       .update(QJsonObject{{"name", "Weekly"}})
                                       .eq("id", listId)
                                       .select("id")
                                       .execute());
    EXPECT_EQ(updated, QJsonValue(QJsonArray{QJsonObject{{"id", listId}}}));
    // The member cannot change the owner's list. The backend filters the row out instead of
    // failing, so the answer is an empty array, not an error.
    const QJsonValue hidden = run(member->from("lists")
                                      .update(QJsonObject{{"name", "Mine now"}})
                                      .eq("id", listId)
                                      .select("id")
                                      .execute());
    EXPECT_EQ(hidden, QJsonValue(QJsonArray{}));

    // Bulk insert and delete.
    const QJsonValue items =
        run(owner->from("items")
                .insert(QJsonArray{
                    QJsonObject{{"id", newId()}, {"list_id", listId}, {"name", "Milk"}},
                    QJsonObject{
                        {"id", newId()}, {"list_id", listId}, {"name", "Eggs"}, {"quantity", 12}}})
                .select("name, quantity")
                .execute());
    ASSERT_EQ(items.toArray().size(), 2);
    EXPECT_TRUE(items[0]["quantity"].isNull()) << "a key missing from one row becomes NULL";
    EXPECT_EQ(items[1]["quantity"].toInt(), 12);
    // A delete without select() returns null. The empty select that follows proves the rows are
    // gone.
    EXPECT_TRUE(run(owner->from("items").delete_().eq("list_id", listId).execute()).isNull());
    EXPECT_EQ(run(owner->from("items").select("id").eq("list_id", listId).execute()),
              QJsonValue(QJsonArray{}));
}

TEST_F(PostgrestTest, ReadsWithFiltersOrderLimitAndEmbeddedRows) {
    const QJsonObject list = createList("Shared");
    const QString listId = list["id"].toString();
    // The member joins with the code; the owner then sees the membership with its embedded
    // rows (a profile's push token is its owner's alone, so its columns are named).
    (void)run(member->rpc("join_list_by_invite_code", {{"code", list["invite_code"].toString()}})
                  .execute());
    const QJsonValue memberships =
        run(owner->from("list_members")
                .select("user_id, lists(*), profiles(id, display_name, color)")
                .eq("list_id", listId)
                .execute());
    ASSERT_EQ(memberships.toArray().size(), 1);
    EXPECT_EQ(memberships[0]["lists"]["id"].toString(), listId);
    EXPECT_EQ(memberships[0]["profiles"]["display_name"].toString(), "Member");

    QStringList ids;
    // Mixed case and a name with a comma and parentheses check that filter values are quoted and
    // matched as one value.
    const QList<std::pair<QString, int>> rows = {
        {"Bread", 2}, {"apples", 0}, {"Butter", 1}, {"Cheese, aged (12 months)", 3}};
    for (const auto& [name, position] : rows) {
        ids << newId();
        (void)run(member->from("items")
                      .insert(QJsonObject{{"id", ids.last()},
                                          {"list_id", listId},
                                          {"name", name},
                                          {"position", position},
                                          {"added_by", userId(*member)}})
                      .execute());
    }
    (void)run(owner->from("items")
                  .update(QJsonObject{{"is_checked", true}, {"checked_by", userId(*owner)}})
                  .eq("id", ids[2])
                  .execute());

    const auto names = [](const QJsonValue& value) {
        QStringList out;
        for (const QJsonValue& row : value.toArray()) {
            out << row["name"].toString();
        }
        return out;
    };
    // Positions 0 and 1 come first, so limit(2) gives apples, then Butter.
    EXPECT_EQ(names(run(owner->from("items")
                            .select("name")
                            .eq("list_id", listId)
                            .order("position", Ascending, NullsLast)
                            .limit(2)
                            .execute())),
              (QStringList{"apples", "Butter"}));
    // The checked Butter comes first. The rest follow by position 0, 2, 3: apples, Bread, Cheese.
    EXPECT_EQ(names(run(owner->from("items")
                            .select("name")
                            .eq("list_id", listId)
                            .order("is_checked", Descending)
                            .order("position", Ascending)
                            .execute())),
              (QStringList{"Butter", "apples", "Bread", "Cheese, aged (12 months)"}));
    // The list holds ids of Bread (position 2) and Cheese (position 3), and position ordering
    // keeps that order.
    EXPECT_EQ(names(run(owner->from("items")
                            .select("name")
                            .in_("id", {ids[0], ids[3]})
                            .order("position")
                            .execute())),
              (QStringList{"Bread", "Cheese, aged (12 months)"}));
    // "Milk" is absent from this list. The comma and parentheses in the other value must not split
    // it, so exactly one row matches.
    EXPECT_EQ(names(run(owner->from("items")
                            .select("name")
                            .eq("list_id", listId)
                            .in_("name", {"Cheese, aged (12 months)", "Milk"})
                            .execute())),
              (QStringList{"Cheese, aged (12 months)"}));
    // ilike with "b*" matches Bread and Butter regardless of case. Butter has checked_by set, so
    // only Bread remains.
    EXPECT_EQ(names(run(owner->from("items")
                            .select("name")
                            .eq("list_id", listId)
                            .is_("checked_by", IsValue::Null)
                            .ilike("name", "b*")
                            .execute())),
              (QStringList{"Bread"}));

    // Having joined, the member may read the list. single() gives one object, so
    // one["invite_code"] reads a field directly.
    const QJsonValue one =
        run(member->from("lists").select("invite_code").eq("id", listId).single().execute());
    EXPECT_EQ(one["invite_code"].toString(), list["invite_code"].toString());
}

TEST_F(PostgrestTest, RefusalsCarryTheServiceErrorAndTransportFailuresAreNetworkErrors) {
    const QJsonObject list = createList("Mine");
    struct Case {
        const char* name;
        // Each lambda captures by reference and builds its request only when called inside the
        // loop, after the list exists.
        std::function<QCoro::Task<QJsonValue>()> request;
        QString code;
        int status;
    };
    const QList<Case> cases = {
        {"single without a row",
         [&] { return owner->from("lists").select().eq("id", newId()).single().execute(); },
         "PGRST116", 406},
        {"row-level security refuses the insert",
         [&] {
             return member->from("lists")
                 .insert(QJsonObject{{"id", newId()}, {"name", "x"}, {"owner_id", userId(*owner)}})
                 .execute();
         },
         "42501", 403},
        {"unknown column",
         [&] {
             return owner->from("items")
                 .insert(QJsonObject{{"id", newId()},
                                     {"list_id", list["id"]},
                                     {"name", "x"},
                                     {"no_such_column", 1}})
                 .execute();
         },
         "PGRST204", 400},
        {"duplicate key",
         [&] {
             return owner->from("lists")
                 .insert(QJsonObject{
                     {"id", list["id"]}, {"name", "again"}, {"owner_id", userId(*owner)}})
                 .execute();
         },
         "23505", 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)run(c.request());
            ADD_FAILURE() << "the request succeeded";
        } catch (const PostgrestError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.httpStatus(), c.status);
            EXPECT_FALSE(error.message().isEmpty());
        }
    }

    // Qt resends a request once when a kept-alive connection closes under it: drop every try.
    BackendAdmin::armFault("rest/items", {{"drop", true}}, 3);
    // With every try dropped, the REST request fails as a NetworkError, not as a PostgrestError.
    EXPECT_THROW((void)run(owner->from("items").select().execute()), NetworkError);
    // A refused connection from a client with no session is also a NetworkError.
    Client offline(unreachableUrl(), BackendAdmin::anonKey(),
                   std::make_shared<MemoryPreferenceStore>(), manualOptions());
    EXPECT_THROW((void)run(offline.from("items").select().execute()), NetworkError);
}
