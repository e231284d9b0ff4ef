// The sign-in dialog's logic with a web view driven by hand.

#include "signin/desktop_oauth_dialog_state.h"
#include "support/async.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcorosignal.h>

using testing_support::eventually;
using testing_support::run;

namespace {

// Initialisation and loading complete when the test says so.
class ManualWebView : public OAuthWebView {
    Q_OBJECT

public:
    // Unless the test has already set initialized, the coroutine suspends until finishInitialize
    // emits proceed, so the state under test sees a web view that is still starting; only after
    // that wait, if any, does failInit turn the start into a thrown error.
    QCoro::Task<> initialize() override {
        if (!initialized) {
            co_await qCoro(this, &ManualWebView::proceed);
        }
        if (failInit) {
            throw std::runtime_error("engine missing");
        }
    }
    // Records the URL the state asked for and completes at once, so a test can check which page
    // the dialog opened.
    QCoro::Task<> loadUrl(const QUrl& url) override {
        loaded = url;
        co_return;
    }
    // The flag is set before the emit, so a later initialize call returns without waiting, while
    // the emit wakes an initialize already suspended on proceed.
    void finishInitialize() {
        initialized = true;
        emit proceed();
    }

    // Set initialized before start for a view that is ready at once; failInit makes initialize
    // throw after its wait; loaded stays empty until loadUrl runs.
    bool initialized = false;
    bool failInit = false;
    QUrl loaded;

signals:
    // Emitted only by finishInitialize, and awaited by initialize.
    void proceed();
};

// The loopback callback prefix given to every dialog; the port-mismatch case differs from it only
// in the port.
const QString kPrefix = QStringLiteral("http://localhost:41000/");
// The page the dialog is expected to load first, checked against loaded once the view is ready.
const QUrl kAuthUrl(QStringLiteral("http://127.0.0.1:57321/auth/v1/authorize?provider=google"));

// Keeps a raw pointer to the view after its ownership has moved into the state, so tests can emit
// the view's signals; the pointer is only usable while state lives.
struct Dialog {
    ManualWebView* view;
    std::unique_ptr<DesktopOAuthDialogState> state;
};

// The view is marked initialized before start, so initialize does not wait; the next tests rely on
// this by checking loaded and webviewReady right after it returns.
Dialog openReadyDialog() {
    auto view = std::make_unique<ManualWebView>();
    view->initialized = true;
    // The raw pointer has to be taken before std::move empties the unique_ptr.
    ManualWebView* raw = view.get();
    auto state = std::make_unique<DesktopOAuthDialogState>(kAuthUrl, kPrefix, std::move(view));
    state->start();
    return {raw, std::move(state)};
}

} // namespace

// Each case pairs a URL with its log form: query, fragment and user info are dropped, the rest is
// cut to 100 characters, and in every case "..." is appended even when nothing was cut.
TEST(DesktopOAuthDialogStateTest, LogsUrlsWithoutQueryOrFragmentCutTo100Characters) {
    const QString longPath = QStringLiteral("http://localhost:41000/") + QString(120, 'p');
    const QList<std::pair<QString, QString>> cases = {
        {"http://localhost:41000/auth-callback?code=secret#x",
         "http://localhost:41000/auth-callback..."},
        {"https://accounts.example/o?token=abc", "https://accounts.example/o..."},
        {"http://user:pw@host/path", "http://host/path..."},
        {longPath, longPath.left(100) + "..."},
    };
    for (const auto& [url, logged] : cases) {
        EXPECT_EQ(DesktopOAuthDialogState::urlForLog(QUrl(url)), logged);
    }
}

// Only a URL under kPrefix carrying a code closes the dialog; tokens or an error in its place
// leave it open, and the result holds the form-decoded parameters, with a fragment's parameters
// replacing the query's.
TEST(DesktopOAuthDialogStateTest, ClosesOnlyForTheLoopbackCallbackWithACode) {
    struct Case {
        const char* name;
        QString url;
        std::optional<QVariantMap> result; // nothing: the dialog stays open
    };
    const QList<Case> cases = {
        {"another site", "https://accounts.example/callback?code=abc", std::nullopt},
        {"prefix differs by port", "http://localhost:41001/auth-callback?code=abc", std::nullopt},
        {"loopback root page", "http://localhost:41000/", std::nullopt},
        {"tokens in the query",
         "http://localhost:41000/auth-callback?access_token=a&refresh_token=r", std::nullopt},
        {"tokens in the fragment",
         "http://localhost:41000/auth-callback#access_token=a&refresh_token=r", std::nullopt},
        {"error redirect", "http://localhost:41000/auth-callback?error=access_denied",
         std::nullopt},
        {"code in the query", "http://localhost:41000/auth-callback?code=c%2B1&state=a+b",
         QVariantMap{{"code", "c+1"}, {"state", "a b"}}},
        {"fragment wins over query",
         "http://localhost:41000/auth-callback?code=fromquery#code=fromfragment",
         QVariantMap{{"code", "fromfragment"}}},
    };
    // A fresh dialog per case, so one case closing cannot affect the next; the spy counts closed
    // for the repeat check below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog = openReadyDialog();
        QSignalSpy closed(dialog.state.get(), &DesktopOAuthDialogState::closed);
        // The state handles urlChanged synchronously here, as the checks on the next lines expect.
        emit dialog.view->urlChanged(QUrl(c.url));
        EXPECT_EQ(dialog.state->isClosed(), c.result.has_value());
        EXPECT_EQ(dialog.state->result(), c.result);
        if (c.result) {
            // A second notification for the callback does not produce a second result.
            emit dialog.view->urlChanged(QUrl("http://localhost:41000/auth-callback?code=other"));
            EXPECT_EQ(closed.count(), 1);
            EXPECT_EQ(dialog.state->result(), c.result);
        }
    }
}

// The capture starts before the dialog opens and is released before the checks, so the lines
// include both start and navigation.
TEST(DesktopOAuthDialogStateTest, FollowsTheWebViewAndLogsWhatItSees) {
    auto log = std::make_unique<testing_support::LogCapture>();
    Dialog dialog = openReadyDialog();
    EXPECT_EQ(dialog.view->loaded, kAuthUrl);
    EXPECT_TRUE(dialog.state->webviewReady());
    EXPECT_EQ(dialog.state->pageTitle(), "Sign in with Google");

    emit dialog.view->titleChanged("Choose an account");
    // An empty title is ignored, so the previous title stays.
    emit dialog.view->titleChanged("");
    EXPECT_EQ(dialog.state->pageTitle(), "Choose an account");
    emit dialog.view->loadingChanged(false);
    EXPECT_FALSE(dialog.state->pageLoading());
    emit dialog.view->urlChanged(QUrl("http://localhost:41000/auth-callback?code=secret-code"));
    const QStringList logged = log->lines();
    log.reset();

    EXPECT_TRUE(
        logged.contains("[DesktopAuth] URL changed: http://localhost:41000/auth-callback..."));
    EXPECT_TRUE(logged.contains("[DesktopAuth] Callback URL detected!"));
    // The code value from the callback must appear in no log line, since urlForLog drops the
    // query.
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains("secret-code")) << line.toStdString();
    }
}

TEST(DesktopOAuthDialogStateTest, CancelAndFailedStartsCloseWithNothingOnce) {
    // Cancel while the web view is still starting: later steps neither mark it ready nor close
    // it again, and a failure that follows is only logged.
    for (const bool failAfterCancel : {false, true}) {
        SCOPED_TRACE(failAfterCancel ? "failure after cancel" : "start after cancel");
        auto view = std::make_unique<ManualWebView>();
        ManualWebView* raw = view.get();
        // True makes the start that resumes after cancel end in a thrown error; false lets it
        // succeed.
        raw->failInit = failAfterCancel;
        DesktopOAuthDialogState state(kAuthUrl, kPrefix, std::move(view));
        QSignalSpy closed(&state, &DesktopOAuthDialogState::closed);
        state.start();
        EXPECT_FALSE(state.webviewReady());
        state.cancel();
        // This resumes the pending initialize after cancel; whatever follows must neither emit
        // closed again nor mark the view ready.
        raw->finishInitialize();
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(state.result());
        EXPECT_FALSE(state.webviewReady());
    }

    // A web view that cannot start closes the dialog with nothing.
    auto view = std::make_unique<ManualWebView>();
    // Initialized, so initialize throws without waiting and isClosed already holds when start
    // returns.
    view->initialized = true;
    view->failInit = true;
    DesktopOAuthDialogState failing(kAuthUrl, kPrefix, std::move(view));
    failing.start();
    EXPECT_TRUE(failing.isClosed());
    EXPECT_FALSE(failing.result());

    // Without any web view the dialog cannot be shown: the caller gets nothing.
    setOAuthWebViewFactory(nullptr);
    EXPECT_FALSE(run(showDesktopOAuthDialog(nullptr, kAuthUrl, kPrefix)));
}

#include "desktop_oauth_dialog_state_test.moc"
