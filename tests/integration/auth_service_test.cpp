// The whole desktop sign-in against the local backend, with a scripted web view that follows
// the authorize page over HTTP, and sign-out online and offline.

#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/auth_service.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "signin/desktop_oauth_dialog_state.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/log_capture.h"
#include "support/scripted_web_view.h"

#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using testing_support::BackendAdmin;
using testing_support::eventually;
using testing_support::run;
using testing_support::ScriptedWebView;
using testing_support::WebViewScript;

namespace {

QString uniqueEmail() {
    return QStringLiteral("desktop-%1@example.test")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// One backend client serves the whole suite. Each test starts from a reset backend, a fresh log
// capture and no stored token. TearDown puts back the default web view, dialog and sign-out steps
// before it signs out.
class AuthServiceTest : public ::testing::Test {
protected:
    // Runs once per suite. The client is built with autoRefresh off over an in-memory preference
    // store.
    static void SetUpTestSuite() {
        supabase::ClientOptions options;
        options.autoRefresh = false;
        AppServices::current().initializeBackendClient(
            BackendAdmin::supabaseUrl().toString(), BackendAdmin::anonKey(),
            std::make_shared<supabase::MemoryPreferenceStore>(), options);
    }

    void SetUp() override {
        BackendAdmin::reset();
        s_log = std::make_unique<testing_support::LogCapture>();
        // Removing the stored token keeps a session saved by an earlier test out of this one.
        client().store().remove("supabase.auth.token");
    }

    void TearDown() override {
        s_log.reset();
        // Clearing the factory and presenter, and restoring the application's sign-out steps,
        // undoes whatever a test installed.
        setOAuthWebViewFactory(nullptr);
        setOAuthDialogPresenter(nullptr);
        AuthService::setSignOutSteps(AuthService::applicationSignOutSteps());
        // Any std::exception from signing out is swallowed, so the backend reset below always
        // runs.
        try {
            run(client().signOut());
        } catch (const std::exception&) {
        }
        BackendAdmin::reset();
    }

    static supabase::Client& client() { return AppServices::current().backendClient(); }

    static void useWebView(WebViewScript script) {
        // The lambda holds its own copy of the script and builds a new ScriptedWebView from it
        // each time the factory is called.
        setOAuthWebViewFactory([script] { return std::make_unique<ScriptedWebView>(script); });
    }

    // Runs a sign-in and returns its failure text, empty on success.
    static QString signIn() {
        try {
            run(AuthService::signInWithGoogle(nullptr));
            return {};
        } catch (const AuthServiceError& error) {
            return error.message();
        } catch (const supabase::Error& error) {
            return QStringLiteral("backend: ") + error.message();
        }
    }

    // The port of the running attempt's loopback server, from its log line.
    static int currentPort() {
        int port = 0;
        for (const QString& line : s_log->lines()) {
            if (line.startsWith("[LocalhostAuthServer] Listening on http://localhost:")) {
                port = line.section(':', -1).toInt();
            }
        }
        return port;
    }

    static int logCount(const QString& line) { return static_cast<int>(s_log->count(line)); }

    // Static so that the static helpers, and factory lambdas that capture nothing from the
    // fixture, can read the log.
    static inline std::unique_ptr<testing_support::LogCapture> s_log;
};

} // namespace

TEST_F(AuthServiceTest, SignsInThroughTheAuthorizePageAndTheLoopbackCallback) {
    const QString email = uniqueEmail();
    useWebView({email, false, {}});
    QList<supabase::AuthState> events;
    auto subscription =
        client().onAuthStateChange([&](const supabase::AuthState& state) { events.append(state); });

    EXPECT_EQ(signIn(), QString());
    ASSERT_TRUE(client().currentSession());
    EXPECT_EQ(client().currentSession()->user.email, email);
    // Only the last event is checked: it must be SignedIn.
    EXPECT_EQ(events.last().event, supabase::AuthChangeEvent::SignedIn);

    // One port, picked by the system, in the log, the redirect target and the callback.
    const int port = currentPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(
        logCount(QStringLiteral("[DesktopAuth] Callback URL: http://localhost:%1/auth-callback")
                     .arg(port)),
        1);
    EXPECT_EQ(logCount("[DesktopAuth] Session set successfully"), 1);
    EXPECT_EQ(logCount("[LocalhostAuthServer] Stopped"), 1);
    // No captured line may contain "code=", so the authorization code never reaches the log.
    for (const QString& line : s_log->lines()) {
        EXPECT_FALSE(line.contains("code=")) << "a sign-in code was logged: " << line.toStdString();
    }
}

TEST_F(AuthServiceTest, AttemptsThatDoNotEndWithAValidCodeSetNoSession) {
    struct Case {
        const char* name;
        bool failInitialize;
        QString forgedCallback; // %1: this attempt's port
        bool cancelOnCallback;  // the user gives up on the loopback page
        QString failure;
    };
    // The three cases are: the web view fails to start; a callback carrying tokens in the fragment
    // but no code, after which the dialog is cancelled once the loopback page shows its signed-in
    // title; and a code the backend never issued, which the exchange refuses.
    const QList<Case> cases = {
        {"web view cannot start", true, {}, false, "Desktop sign-in was cancelled"},
        {"callback with tokens but no code", false,
         "http://localhost:%1/auth-callback#access_token=a&refresh_token=r", true,
         "Desktop sign-in was cancelled"},
        {"made-up code", false, "http://localhost:%1/auth-callback?code=not-a-real-code", false,
         "backend: invalid flow state, no valid flow state found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case keeps currentPort and the Stopped count scoped to this
        // attempt.
        s_log->clear();
        // The forged URLs need the port of this attempt's server: filled in by the factory.
        setOAuthWebViewFactory([c] {
            WebViewScript script;
            script.failInitialize = c.failInitialize;
            if (!c.forgedCallback.isEmpty()) {
                script.firstUrlOverride = QUrl(c.forgedCallback.arg(currentPort()));
            }
            return std::make_unique<ScriptedWebView>(script);
        });
        // For the cancelling case the presenter only hooks the title change. For the other cases
        // it does nothing.
        setOAuthDialogPresenter([c](QObject*, DesktopOAuthDialogState* dialog) {
            if (c.cancelOnCallback) {
                QObject::connect(dialog, &DesktopOAuthDialogState::pageTitleChanged, dialog,
                                 [dialog] {
                                     if (dialog->pageTitle() == "Brelo - Signed In") {
                                         dialog->cancel();
                                     }
                                 });
            }
        });
        EXPECT_EQ(signIn(), c.failure);
        EXPECT_FALSE(client().currentSession());
        // Exactly one Stopped line per case: the loopback server shuts down on each of these
        // failure paths.
        EXPECT_EQ(logCount("[LocalhostAuthServer] Stopped"), 1);
    }
}

TEST_F(AuthServiceTest, CodeUsedTwiceOrBackendGoneFailsTheAttempt) {
    // A code that has been exchanged once is refused the second time.
    useWebView({uniqueEmail(), false, {}});
    ASSERT_EQ(signIn(), QString());
    QString usedCode;
    // Take the code the backend issued from a fresh attempt that the test intercepts.
    run(client().signOut());
    const QString email = uniqueEmail();
    // The test never follows this redirect target. It reads the code from the Location header of
    // the authorize response instead.
    const QUrl signInUrl =
        client().getOAuthSignInUrl("google", QUrl("http://localhost:1/auth-callback"));
    QUrl choose = signInUrl;
    QUrlQuery query(choose);
    query.addQueryItem("email", email);
    choose.setQuery(query);
    const auto redirect = testing_support::httpRequest("GET", choose);
    usedCode = QUrlQuery(QUrl(QString::fromUtf8(redirect.headers.value("location"))))
                   .queryItemValue("code");
    ASSERT_FALSE(usedCode.isEmpty());
    (void)run(client().exchangeCodeForSession(usedCode));
    run(client().signOut());

    setOAuthWebViewFactory([usedCode] {
        // currentPort is read when the factory runs, inside the attempt, so the forged callback
        // targets that attempt's server.
        const int port = currentPort();
        return std::make_unique<ScriptedWebView>(
            WebViewScript{{},
                          false,
                          QUrl(QStringLiteral("http://localhost:%1/auth-callback?code=%2")
                                   .arg(port)
                                   .arg(usedCode))});
    });
    s_log->clear();
    EXPECT_EQ(signIn(), "backend: invalid flow state, no valid flow state found");
    EXPECT_FALSE(client().currentSession());

    // The backend drops the exchange: a network failure reaches the caller.
    useWebView({uniqueEmail(), false, {}});
    // Arms a drop on the token endpoint, so the code exchange gets no answer and a network error
    // reaches signIn.
    BackendAdmin::armFault("auth/token", {{"drop", true}}, 3);
    s_log->clear();
    const QString failure = signIn();
    EXPECT_TRUE(failure.startsWith("backend: ")) << failure.toStdString();
    EXPECT_FALSE(client().currentSession());
    EXPECT_EQ(logCount("[LocalhostAuthServer] Stopped"), 1);
}

TEST_F(AuthServiceTest, SignOutStopsSyncThenSignsOutOnlineAndOffline) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        const QJsonObject user = BackendAdmin::createUser();
        (void)run(client().setSessionFromRefreshToken(user["refresh_token"].toString()));

        QStringList order;
        // The second step records itself and then throws. The expected order shows that sign-out
        // still ends the session, and the error only appears in the log.
        AuthService::setSignOutSteps({
            [&] { order << "profile cleared"; },
            [&]() -> QCoro::Task<> {
                order << "sync stopped";
                throw std::runtime_error("no database open");
                co_return;
            },
        });
        // Appending on SignedOut places "signed out" in the same list as the steps, so the check
        // below proves the session ended after both steps.
        auto subscription = client().onAuthStateChange([&](const supabase::AuthState& state) {
            if (state.event == supabase::AuthChangeEvent::SignedOut) {
                order << "signed out";
            }
        });
        if (offline) {
            // Dropping the logout requests makes this pass run offline: signOut throws
            // NetworkError, yet the session is gone locally.
            BackendAdmin::armFault("auth/logout", {{"drop", true}}, 3);
        }
        bool threw = false;
        try {
            run(AuthService::signOut());
        } catch (const supabase::NetworkError&) {
            threw = true;
        }
        EXPECT_EQ(threw, offline);
        EXPECT_EQ(order, (QStringList{"profile cleared", "sync stopped", "signed out"}));
        EXPECT_FALSE(client().currentSession());
        EXPECT_TRUE(s_log->contains("PowerSync disconnect error: no database open"));
        // Clears the user and any armed fault before the next pass or test.
        BackendAdmin::reset();
    }
}

// The application's own steps: the open database stops syncing and the cached profile goes
// before the backend session ends, so the next user meets neither.
TEST_F(AuthServiceTest, SignOutWithAnOpenDatabaseStopsItsSyncAndForgetsTheProfile) {
    QTemporaryDir supportDirectory;
    ASSERT_TRUE(supportDirectory.isValid());
    // Points the XDG data directory at a folder that QTemporaryDir removes when the test ends.
    qputenv("XDG_DATA_HOME", supportDirectory.path().toUtf8());
    const QJsonObject user = BackendAdmin::createUser();
    (void)run(client().setSessionFromRefreshToken(user["refresh_token"].toString()));
    const QString userId = client().currentSession()->user.id;
    run(PowerSyncRepository().switchToUser(userId));
    ASSERT_TRUE(PowerSyncRepository().isPowerSyncInitialized());
    const std::shared_ptr<powersync::Database> database = PowerSyncRepository().db();
    // Waits until the database reports connected, so the sign-out has a live sync to stop.
    ASSERT_TRUE(eventually([&] { return database->currentStatus().connected; }));
    // Fetching the profile fills the cache that sign-out must clear.
    ASSERT_TRUE(run(ShoppingListService::getCurrentUserProfile()));
    ASSERT_TRUE(ShoppingListService::cachedProfile());

    run(AuthService::signOut());

    EXPECT_FALSE(ShoppingListService::cachedProfile());
    EXPECT_FALSE(database->currentStatus().connected);
    EXPECT_FALSE(database->currentStatus().connecting);
    EXPECT_FALSE(client().currentSession());
    // The database stays on disk for the user's return but serves nobody now.
    EXPECT_FALSE(PowerSyncRepository().isPowerSyncInitialized());
    EXPECT_FALSE(s_log->lines().join('\n').contains("PowerSync disconnect error"));
}
