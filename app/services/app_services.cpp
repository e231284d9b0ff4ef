/*
 * Holds the process's one installation of shared services in a single State object that is made by
 * freshState and replaced as a whole by reset. Most accessors hand out a member directly. Some
 * build a default on first read: the list stores, the sign-out steps, the local authentication and
 * the preference store. backendClient throws while no client is installed. current() makes the
 * instance on first call and, when an application object exists then, ties reset to that object's
 * destruction. Because State's members are destroyed in reverse order of declaration, the root
 * goes first and the backend client last.
 */
#include "services/app_services.h"

#include "platform/local_auth/local_authentication.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "platform/sync/database.h"
#include "services/list_store_provider.h"
#include "services/power_sync_repository.h"
#include "services/sync_issue_notifier.h"
#include "services/widget_service.h"

#include <QCoreApplication>
#include <stdexcept>

namespace {

// The session source of an installation without a backend client: nobody is ever signed in.
class SignedOutSession final : public SessionSource {
public:
    QCoro::Task<> initialize() override { co_return; }
    // No user is ever returned, so anything asking this source for the current user sees a
    // signed-out installation.
    std::optional<QString> currentUserId() const override { return std::nullopt; }
};

} // namespace

// Members are released in the reverse order of their declaration: the root and the shell's
// services (which follow the backend client) first, the backend client last.
struct AppServices::State {
    // It is declared first so that it is destroyed after every other member.
    std::unique_ptr<supabase::Client> backendClient;
    // Its model requests go through the network before the backend client does.
    std::shared_ptr<VoiceInstallation> voice;
    std::unique_ptr<SyncIssueNotifier> syncIssueNotifier;
    std::unique_ptr<PowerSyncDatabaseNotifier> databaseNotifier;
    OpenDatabase openDatabase;
    std::unique_ptr<ListStoreProvider> listStores;
    std::optional<CachedProfile> cachedProfile;
    // Its entries are user ids, which lets a fetch already running for a user be recognised before
    // another one starts.
    QSet<QString> profileFetchesRunning;
    std::optional<AuthService::SignOutSteps> signOutSteps;
    OAuthWebViewFactory webViewFactory;
    OAuthDialogPresenter dialogPresenter;
    std::shared_ptr<local_auth::LocalAuthentication> localAuthentication;
    std::shared_ptr<supabase::PreferenceStore> preferenceStore;
    QSet<QString> animatedItemIds;
    // This default means homeWidget() can dereference without a check until another widget is set.
    std::unique_ptr<HomeWidget> homeWidget{std::make_unique<NoHomeWidget>()};
    // This default is the same one that setSession restores when it is given null.
    std::unique_ptr<SessionSource> session{std::make_unique<SignedOutSession>()};
    std::unique_ptr<UserDatabase> userDatabase;
    std::unique_ptr<GoogleSignIn> googleSignIn;
    std::vector<std::function<void()>> userCacheClearers;
    // It is declared last, so it is destroyed first, while every other service still exists.
    std::unique_ptr<QObject> root;
};

AppServices::AppServices()
    : _state(freshState()) {}

AppServices::~AppServices() = default;

AppServices& AppServices::current() {
    // Lives as long as the process; what it holds goes with the application object, before the
    // network stack and the event loop that the backend client and the database need.
    static AppServices* const services = [] {
        auto* made = new AppServices();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The handler calls reset rather than deleting the instance. Later calls to current()
            // therefore get the same object holding fresh defaults. If current() is first called
            // before an application object exists, no handler is connected.
            QObject::connect(app, &QObject::destroyed, [] { reset(); });
        }
        return made;
    }();
    return *services;
}

void AppServices::reset() {
    // The call goes through current(), so a reset before any other use first makes the instance.
    AppServices& services = current();
    // The old state is taken out first: whatever its release triggers finds a fresh one.
    std::unique_ptr<State> old = std::exchange(services._state, freshState());
    // The release is done explicitly here, while _state already points at the fresh state.
    old.reset();
}

std::unique_ptr<AppServices::State> AppServices::freshState() {
    // make_unique default-constructs State. Only homeWidget and session come with initialisers, so
    // the two notifiers are set next and every other pointer member starts empty.
    auto state = std::make_unique<State>();
    // One of each per installation: their constructors are the installation's alone.
    state->syncIssueNotifier.reset(new SyncIssueNotifier());
    state->databaseNotifier.reset(new PowerSyncDatabaseNotifier());
    return state;
}

// ---- the backend client ----

supabase::Client&
AppServices::initializeBackendClient(const QString& url, const QString& anonKey,
                                     std::shared_ptr<supabase::PreferenceStore> store,
                                     const supabase::ClientOptions& options) {
    // A second initialisation is refused rather than silently replacing the live client.
    if (_state->backendClient) {
        throw std::logic_error("The backend client is initialised already");
    }
    _state->backendClient =
        std::make_unique<supabase::Client>(QUrl(url), anonKey, std::move(store), options);
    return *_state->backendClient;
}

void AppServices::installBackendClient(std::unique_ptr<supabase::Client> client) {
    // No check is made here. The previous client is destroyed by this assignment, and passing null
    // leaves none, so backendClient() throws afterwards.
    _state->backendClient = std::move(client);
}

bool AppServices::hasBackendClient() const {
    return _state->backendClient != nullptr;
}

supabase::Client& AppServices::backendClient() const {
    if (!_state->backendClient) {
        throw std::logic_error("The backend client has not been initialised");
    }
    return *_state->backendClient;
}

// ---- the synchronised local database ----

AppServices::OpenDatabase& AppServices::openDatabase() {
    return _state->openDatabase;
}

PowerSyncDatabaseNotifier& AppServices::databaseNotifier() {
    return *_state->databaseNotifier;
}

SyncIssueNotifier& AppServices::syncIssueNotifier() {
    return *_state->syncIssueNotifier;
}

// ---- where lists and items are kept ----

ListStoreProvider& AppServices::listStores() {
    if (!_state->listStores) {
        // The provider is made on first use around this state's notifier. It lasts until
        // setListStores replaces it or reset discards the state.
        _state->listStores = std::make_unique<DatabaseListStoreProvider>(*_state->databaseNotifier);
    }
    return *_state->listStores;
}

void AppServices::setListStores(std::unique_ptr<ListStoreProvider> stores) {
    _state->listStores = std::move(stores);
}

// ---- the signed-in user's profile ----

std::optional<AppServices::CachedProfile>& AppServices::cachedProfile() {
    return _state->cachedProfile;
}

QSet<QString>& AppServices::profileFetchesRunning() {
    return _state->profileFetchesRunning;
}

// ---- sign-in and sign-out ----

const AuthService::SignOutSteps& AppServices::signOutSteps() {
    if (!_state->signOutSteps) {
        // The application's steps are built only on the first read. setSignOutSteps installs
        // others, either before that read or after it.
        _state->signOutSteps = AuthService::applicationSignOutSteps();
    }
    return *_state->signOutSteps;
}

void AppServices::setSignOutSteps(AuthService::SignOutSteps steps) {
    _state->signOutSteps = std::move(steps);
}

const OAuthWebViewFactory& AppServices::webViewFactory() const {
    return _state->webViewFactory;
}

void AppServices::setWebViewFactory(OAuthWebViewFactory factory) {
    _state->webViewFactory = std::move(factory);
}

const OAuthDialogPresenter& AppServices::dialogPresenter() const {
    return _state->dialogPresenter;
}

void AppServices::setDialogPresenter(OAuthDialogPresenter presenter) {
    _state->dialogPresenter = std::move(presenter);
}

// ---- the application lock ----

std::shared_ptr<local_auth::LocalAuthentication> AppServices::localAuthentication() {
    if (!_state->localAuthentication) {
        // The system verification is fetched on first demand and kept. Callers receive a shared
        // copy of the pointer.
        _state->localAuthentication = local_auth::systemLocalAuthentication();
    }
    return _state->localAuthentication;
}

void AppServices::setLocalAuthentication(
    std::shared_ptr<local_auth::LocalAuthentication> platform) {
    _state->localAuthentication = std::move(platform);
}

supabase::PreferenceStore& AppServices::preferenceStore() {
    if (!_state->preferenceStore) {
        // The settings-backed store is made only when nothing has been set before the first read.
        _state->preferenceStore = std::make_shared<supabase::SettingsPreferenceStore>();
    }
    return *_state->preferenceStore;
}

void AppServices::setPreferenceStore(std::shared_ptr<supabase::PreferenceStore> store) {
    _state->preferenceStore = std::move(store);
}

// ---- the item tiles ----

HomeWidget& AppServices::homeWidget() {
    return *_state->homeWidget;
}

void AppServices::setHomeWidget(std::unique_ptr<HomeWidget> widget) {
    _state->homeWidget = std::move(widget);
}

QSet<QString>& AppServices::animatedItemIds() {
    return _state->animatedItemIds;
}

// ---- voice input ----

std::shared_ptr<VoiceInstallation>& AppServices::voice() {
    return _state->voice;
}

// ---- the shell ----

SessionSource& AppServices::session() {
    return *_state->session;
}

void AppServices::setSession(std::unique_ptr<SessionSource> session) {
    // A null argument falls back to a new signed-out source, which keeps session()
    // dereferenceable.
    _state->session = session ? std::move(session) : std::make_unique<SignedOutSession>();
}

UserDatabase* AppServices::userDatabase() const {
    // The database stays owned by the installation, and the raw pointer is null until one is set.
    return _state->userDatabase.get();
}

void AppServices::setUserDatabase(std::unique_ptr<UserDatabase> database) {
    _state->userDatabase = std::move(database);
}

GoogleSignIn* AppServices::googleSignIn() const {
    // The pointer is null until setGoogleSignIn installs a sign-in.
    return _state->googleSignIn.get();
}

void AppServices::setGoogleSignIn(std::unique_ptr<GoogleSignIn> signIn) {
    _state->googleSignIn = std::move(signIn);
}

void AppServices::addUserCacheClearer(std::function<void()> clear) {
    // Duplicates are not detected, and clearers stay registered until reset discards the state.
    _state->userCacheClearers.push_back(std::move(clear));
}

void AppServices::clearUserCaches() {
    // Clearers run in the order they were added, and the list is kept after running.
    for (const auto& clear : _state->userCacheClearers) {
        clear();
    }
}

void AppServices::setRoot(std::unique_ptr<QObject> root) {
    // Replacing the root destroys the previous one immediately.
    _state->root = std::move(root);
}
