#pragma once

// Everything the process keeps beyond one screen lives here, in one installation: the backend
// client, the open local database with its notifiers, the signed-in user's cached profile, the
// pieces of sign-in, sign-out and the lock, the item tiles' animation memory, voice input's
// recorder and requests, and the shell's services with the running root. The static facades
// (ShoppingListService, PowerSyncRepository, AuthService, BiometricService, syncIssueNotifier(),
// ...) read from it. The application
// installs its real pieces at start; tests install theirs, and reset() returns the process to a
// fresh installation between them. UI thread only.

#include "models/user_profile.h"
#include "services/auth_service.h"
#include "services/shell_seams.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DesktopOAuthDialogState;
class HomeWidget;
class ListStoreProvider;
class OAuthWebView;
class PowerSyncDatabaseNotifier;
class SyncIssueNotifier;
struct VoiceInstallation;

namespace local_auth {
class LocalAuthentication;
}
namespace powersync {
class Database;
}
namespace supabase {
class Client;
class PreferenceStore;
struct ClientOptions;
} // namespace supabase

// Makes the web view of each new sign-in dialog; without one, a dialog fails to start.
using OAuthWebViewFactory = std::function<std::unique_ptr<OAuthWebView>()>;
// Shows a sign-in dialog's state over `context`; without one the dialog runs unseen.
using OAuthDialogPresenter = std::function<void(QObject* context, DesktopOAuthDialogState* dialog)>;

class AppServices {
public:
    // The one database of the process and the user it belongs to.
    struct OpenDatabase {
        std::shared_ptr<powersync::Database> database;
        // Set only once the database has finished opening.
        std::optional<QString> userId;
    };

    // The signed-in user's profile, tagged with the user it belongs to: a fetch that ends after
    // another user signed in must not pass off one user's profile as the other's.
    struct CachedProfile {
        QString userId;
        UserProfile profile;
    };

    // The installation of this process, made on first use with the defaults: no backend client,
    // no local database, signed out, no sign-in, the system's verification and the
    // application's settings for the lock. It goes when the application object goes.
    [[nodiscard]] static AppServices& current();
    // Releases everything installed (the root first, the backend client last) and starts afresh
    // with the defaults. References taken from the installation before do not survive it.
    static void reset();

    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // ---- the backend client ----

    // Makes the backend client; its stored session becomes the current one. Throws
    // std::logic_error when a client is installed already (reset() first).
    supabase::Client& initializeBackendClient(const QString& url, const QString& anonKey,
                                              std::shared_ptr<supabase::PreferenceStore> store,
                                              const supabase::ClientOptions& options);
    // Installs `client` in place of the one installed (tests).
    void installBackendClient(std::unique_ptr<supabase::Client> client);
    [[nodiscard]] bool hasBackendClient() const;
    // Throws std::logic_error while none is installed.
    [[nodiscard]] supabase::Client& backendClient() const;

    // ---- the synchronised local database ----

    [[nodiscard]] OpenDatabase& openDatabase();
    [[nodiscard]] PowerSyncDatabaseNotifier& databaseNotifier();
    [[nodiscard]] SyncIssueNotifier& syncIssueNotifier();

    // ---- where lists and items are kept ----

    // The local database's store while one is open for the signed-in user, the backend's
    // otherwise, until other stores are installed.
    [[nodiscard]] ListStoreProvider& listStores();
    void setListStores(std::unique_ptr<ListStoreProvider> stores);

    // ---- the signed-in user's profile ----

    [[nodiscard]] std::optional<CachedProfile>& cachedProfile();
    // Users whose profile a fetch nobody waits for is getting: one such fetch per user at a time.
    [[nodiscard]] QSet<QString>& profileFetchesRunning();

    // ---- sign-in and sign-out ----

    // The application's own steps until others are set.
    [[nodiscard]] const AuthService::SignOutSteps& signOutSteps();
    void setSignOutSteps(AuthService::SignOutSteps steps);
    [[nodiscard]] const OAuthWebViewFactory& webViewFactory() const;
    void setWebViewFactory(OAuthWebViewFactory factory);
    [[nodiscard]] const OAuthDialogPresenter& dialogPresenter() const;
    void setDialogPresenter(OAuthDialogPresenter presenter);

    // ---- the application lock ----

    // The system's verification until another is set. Shared: a question under way keeps the
    // platform it asked even when the services are replaced meanwhile.
    [[nodiscard]] std::shared_ptr<local_auth::LocalAuthentication> localAuthentication();
    void setLocalAuthentication(std::shared_ptr<local_auth::LocalAuthentication> platform);
    // The application's settings until another store is set.
    [[nodiscard]] supabase::PreferenceStore& preferenceStore();
    void setPreferenceStore(std::shared_ptr<supabase::PreferenceStore> store);

    // ---- the home-screen widget ----

    // The desktop's (no widget) until another bridge is set.
    [[nodiscard]] HomeWidget& homeWidget();
    void setHomeWidget(std::unique_ptr<HomeWidget> widget);

    // ---- the item tiles ----

    // The items that have played their entry animation.
    [[nodiscard]] QSet<QString>& animatedItemIds();

    // ---- voice input ----

    // The recorder, the model handle and the recordings and requests under way; empty until
    // VoiceService makes it.
    [[nodiscard]] std::shared_ptr<VoiceInstallation>& voice();

    // ---- the shell ----

    // Never null: signed out until a session source is installed.
    [[nodiscard]] SessionSource& session();
    void setSession(std::unique_ptr<SessionSource> session);
    // Null while no local database is available to the shell.
    [[nodiscard]] UserDatabase* userDatabase() const;
    void setUserDatabase(std::unique_ptr<UserDatabase> database);
    // Null while no sign-in is available.
    [[nodiscard]] GoogleSignIn* googleSignIn() const;
    void setGoogleSignIn(std::unique_ptr<GoogleSignIn> signIn);
    // Each forgets what it keeps about the signed-in user; all run on every sign-out.
    void addUserCacheClearer(std::function<void()> clear);
    void clearUserCaches();
    // The running root of the user interface, released before everything else.
    void setRoot(std::unique_ptr<QObject> root);

private:
    struct State;

    AppServices();
    ~AppServices();
    [[nodiscard]] static std::unique_ptr<State> freshState();

    std::unique_ptr<State> _state;
};
