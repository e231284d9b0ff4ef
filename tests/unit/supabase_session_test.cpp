#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "services/shopping_list_service.h"
#include "shell/application_services.h"
#include "shell/auth_gate.h"
#include "shell/supabase_session.h"
#include "support/async.h"
#include "support/http_capture_server.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;

namespace {

const QString storedSession =
    QStringLiteral(R"({"access_token":"access","refresh_token":"refresh","token_type":"bearer",)"
                   R"("expires_at":4102444800,"user":{"id":"user-1","email":"one@example.com"}})");

// A client whose service does not answer; the stored session is all it has.
std::unique_ptr<supabase::Client> clientWith(std::optional<QString> stored) {
    auto store = std::make_shared<supabase::MemoryPreferenceStore>();
    if (stored) {
        store->setValue(QStringLiteral("supabase.auth.token"), *stored);
    }
    supabase::ClientOptions options;
    options.autoRefresh = false;
    return std::make_unique<supabase::Client>(QUrl(QStringLiteral("http://127.0.0.1:9")),
                                              QStringLiteral("anon"), store, options);
}

} // namespace

TEST(SupabaseSession, ReportsTheStoredSessionsUser) {
    const auto signedIn = clientWith(storedSession);
    SupabaseSession session(*signedIn);
    run(session.initialize());
    EXPECT_EQ(session.currentUserId(), QStringLiteral("user-1"));

    const auto signedOut = clientWith(std::nullopt);
    SupabaseSession nobody(*signedOut);
    run(nobody.initialize());
    EXPECT_EQ(nobody.currentUserId(), std::nullopt);
}

TEST(SupabaseSession, TheGateFollowsTheClientsSignOut) {
    const auto client = clientWith(storedSession);
    // The installed session follows `client`: it goes first.
    struct ResetServices {
        ~ResetServices() { AppServices::reset(); }
    } resetServices;
    auto session = std::make_unique<SupabaseSession>(*client);
    SupabaseSession* events = session.get();
    QSignalSpy spy(events, &SessionSource::authEvent);
    run(events->initialize());
    int cleared = 0;
    AppServices::current().setSession(std::move(session));
    AppServices::current().addUserCacheClearer([&] { ++cleared; });

    AuthGate gate;
    EXPECT_TRUE(gate.isSignedIn());
    // The client replays its latest state to a new subscriber.
    ASSERT_TRUE(eventually([&] { return spy.count() == 1; }));
    EXPECT_TRUE(spy.at(0).at(0).toBool());

    // The local sign-out happens (and is announced) before the unreachable service is asked
    // to revoke the session.
    EXPECT_THROW(run(client->signOut()), supabase::Error);
    EXPECT_FALSE(gate.isSignedIn());
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(events->currentUserId(), std::nullopt);
}

TEST(SupabaseSession, ARefusedRefreshTokenEndsTheSessionAndForgetsTheProfile) {
    // The service no longer honours the stored refresh token; a later sign-in succeeds.
    HttpCaptureServer service;
    bool refuse = true;
    service.setResponder([&](const CapturedRequest&) {
        if (refuse) {
            return ScriptedResponse{400,
                                    R"({"code":400,"error_code":"refresh_token_not_found",)"
                                    R"("msg":"Invalid Refresh Token: Refresh Token Not Found"})"};
        }
        return ScriptedResponse{200, storedSession.toUtf8()};
    });
    auto store = std::make_shared<supabase::MemoryPreferenceStore>();
    store->setValue(QStringLiteral("supabase.auth.token"), storedSession);
    supabase::ClientOptions options;
    options.autoRefresh = false;
    supabase::Client client(service.url(), QStringLiteral("anon"), store, options);
    struct ResetServices {
        ~ResetServices() { AppServices::reset(); }
    } resetServices;
    // The application's own cache clearers, with this client's session.
    installApplicationServices();
    auto session = std::make_unique<SupabaseSession>(client);
    run(session->initialize());
    AppServices::current().setSession(std::move(session));

    AuthGate gate;
    ASSERT_TRUE(gate.isSignedIn());
    UserProfile::Fields stale;
    stale.id = QStringLiteral("user-1");
    stale.displayName = QStringLiteral("Old Name");
    AppServices::current().cachedProfile() =
        AppServices::CachedProfile{QStringLiteral("user-1"), UserProfile(stale)};

    EXPECT_THROW(run(client.refreshSession()), supabase::AuthError);
    EXPECT_FALSE(gate.isSignedIn());
    EXPECT_FALSE(AppServices::current().cachedProfile().has_value());

    // The same user signs in again: nothing of the old profile is served from the cache.
    refuse = false;
    run(client.setSessionFromRefreshToken(QStringLiteral("refresh")));
    EXPECT_TRUE(gate.isSignedIn());
    EXPECT_FALSE(AppServices::current().cachedProfile().has_value());
}
