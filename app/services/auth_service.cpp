/*
 * Implements Google sign-in and sign-out on top of the installation held by AppServices. Sign-in
 * starts a loopback server, asks the backend client for the provider's URL and shows the dialog.
 * It then exchanges the returned code for a session. The server is stopped whether or not those
 * steps succeed. Sign-out reads the configured steps from AppServices, runs them in order and then
 * ends the backend session.
 */
#include "services/auth_service.h"

#include "platform/supabase/client.h"
#include "services/app_services.h"
#include "services/localhost_auth_server.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "signin/desktop_oauth_dialog_state.h"
#include "utils/log.h"

#include <QUrl>
#include <exception>
#include <memory>

AuthService::SignOutSteps AuthService::applicationSignOutSteps() {
    // The disconnect step builds a temporary PowerSyncRepository for each call.
    return {&ShoppingListService::clearCachedProfile,
            []() -> QCoro::Task<> { co_await PowerSyncRepository().disconnect(); }};
}

void AuthService::setSignOutSteps(SignOutSteps steps) {
    AppServices::current().setSignOutSteps(std::move(steps));
}

QCoro::Task<> AuthService::signInWithGoogle(QObject* context) {
    co_await _signInWithGoogleDesktop(context);
}

QCoro::Task<> AuthService::_signInWithGoogleDesktop(QObject* context) {
    brelo::log(brelo::tags::desktopAuth, QStringLiteral("Starting localhost loopback OAuth flow"));
    supabase::Client& client = AppServices::current().backendClient();
    // One server per attempt; it never outlives the attempt.
    const auto server = std::make_unique<LocalhostAuthServer>();
    // The same prefix that forms the callback URL is also handed to the dialog.
    const int port = co_await server->start();
    const QString prefix = QStringLiteral("http://localhost:%1/").arg(port);
    const QUrl callbackUrl(prefix + QStringLiteral("auth-callback"));
    brelo::log(brelo::tags::desktopAuth, QStringLiteral("Callback URL: ") + callbackUrl.toString());

    // The exception is kept and rethrown later because C++ forbids co_await inside a catch
    // handler, and stopping the server needs co_await.
    std::exception_ptr failure;
    try {
        const QUrl authUrl = client.getOAuthSignInUrl(QStringLiteral("google"), callbackUrl);
        brelo::log(brelo::tags::desktopAuth,
                   QStringLiteral("OAuth URL obtained, launching webview dialog"));
        const std::optional<QVariantMap> parameters =
            co_await showDesktopOAuthDialog(context, authUrl, prefix);
        if (!parameters) {
            throw AuthServiceError(QStringLiteral("Desktop sign-in was cancelled"));
        }
        brelo::log(brelo::tags::desktopAuth,
                   QStringLiteral("Authorization code received from webview"));
        // The one-time code is exchanged with the verifier kept for this attempt; tokens that
        // appear in a callback URL are never taken as a session.
        const QString code = parameters->value(QStringLiteral("code")).toString();
        if (code.isEmpty()) {
            throw AuthServiceError(QStringLiteral("No authorization code received from OAuth"));
        }
        (void)co_await client.exchangeCodeForSession(code);
        brelo::log(brelo::tags::desktopAuth, QStringLiteral("Session set successfully"));
    } catch (...) {
        failure = std::current_exception();
    }
    // This step runs on both success and failure, before any error reaches the caller.
    co_await server->stop();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AuthService::signOut() {
    // A copy: the steps may end the installation that holds them.
    const SignOutSteps steps = AppServices::current().signOutSteps();
    // A step left empty is skipped. The profile is cleared before synchronisation is disconnected.
    if (steps.clearCachedProfile) {
        steps.clearCachedProfile();
    }
    if (steps.disconnectSync) {
        try {
            co_await steps.disconnectSync();
        } catch (const std::exception& error) {
            brelo::log(brelo::tags::disconnectError, QString::fromUtf8(error.what()));
        }
    }
    co_await AppServices::current().backendClient().signOut();
}
