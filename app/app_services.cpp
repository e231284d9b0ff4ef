/*
 * Builds the shell's service installation from the app's own pieces and hands it over in one call,
 * then installs the sign-in dialog presenter. The two adapters keep no state: each call either
 * goes to a newly made PowerSyncRepository or to the static AuthService function.
 */
#include "app_services.h"

#include "services/auth_service.h"
#include "services/power_sync_repository.h"
#include "shell_services.h"
#include "supabase_session.h"
#include "widgets/animated_item_tile.h"
#include "widgets/oauth_dialog_presenter.h"

#include <QQuickItem>

namespace {

class PowerSyncUserDatabase final : public UserDatabase {
public:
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
    QCoro::Task<> signInWithGoogle(QQuickItem* context) override {
        co_await AuthService::signInWithGoogle(context);
    }
};

} // namespace

namespace app_services {

void install() {
    ShellServices::Installation shell;
    shell.session = std::make_unique<SupabaseSession>();
    shell.database = std::make_unique<PowerSyncUserDatabase>();
    shell.googleSignIn = std::make_unique<AuthServiceSignIn>();
    // The clearer is passed as a plain function pointer, so the tile cache it clears is shared by
    // all tiles rather than owned by any one of them.
    shell.userCacheClearers.push_back(&AnimatedItemTile::clearAnimationCache);
    ShellServices::install(std::move(shell));

    oauth_dialog_presenter::install();
}

} // namespace app_services
