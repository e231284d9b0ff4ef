/*
 * Connects the shell's abstract services to concrete ones: small adapters forward the database and
 * sign-in calls to the repository and the auth service, and installApplicationServices puts them,
 * the backend session, the cache clearers and the dialog presenter into the shared AppServices
 * holder.
 */
#include "shell/application_services.h"

#include "services/app_services.h"
#include "services/auth_service.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "shell/supabase_session.h"
#include "signin/oauth_dialog_presenter.h"
#include "widgets/animated_item_tile.h"

#include <QQuickItem>

namespace {

class PowerSyncUserDatabase final : public UserDatabase {
public:
    // Each call constructs a new PowerSyncRepository and awaits it; the adapter keeps no state of
    // its own.
    QCoro::Task<> initialize() override { co_await PowerSyncRepository().initialize(); }
    QCoro::Task<> switchToUser(QString userId) override {
        co_await PowerSyncRepository().switchToUser(std::move(userId));
    }
    QCoro::Task<bool> waitForFirstSync(std::chrono::milliseconds timeout) override {
        co_return co_await PowerSyncRepository().waitForFirstSync(timeout);
    }
};

class AuthServiceSignIn final : public GoogleSignIn {
public:
    QCoro::Task<> signInWithGoogle(QObject* context) override {
        co_await AuthService::signInWithGoogle(context);
    }
};

} // namespace

void installApplicationServices() {
    AppServices& services = AppServices::current();
    services.setSession(std::make_unique<SupabaseSession>());
    services.setUserDatabase(std::make_unique<PowerSyncUserDatabase>());
    services.setGoogleSignIn(std::make_unique<AuthServiceSignIn>());
    // Registered as plain function pointers; AuthGate calls clearUserCaches whenever a session
    // ends, which is what runs them.
    services.addUserCacheClearer(&AnimatedItemTile::clearAnimationCache);
    services.addUserCacheClearer(&ShoppingListService::clearCachedProfile);
    oauth_dialog_presenter::install();
}
