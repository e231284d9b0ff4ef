/*
 * Drives OAuthWebviewDialog's state directly, without a real web view. The tests call urlChanged,
 * titleChanged, loadingChanged, firstPageRequested, webviewFailed and cancel by hand, then read
 * pageTitle, result and the finished signal. The Dialog helper sets the sign-in URL before the
 * callback prefix, and an unusable sign-in URL closes the dialog during that setup. The cases
 * cover logged URLs with their parameter values masked, callback parameters read from the fragment
 * first, closing exactly once on a callback that carries tokens, and cancel making every later
 * event a no-op.
 */
#include "support/log_capture.h"
#include "widgets/oauth_webview_dialog.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A URL counts as a callback only when it starts with this exact text. The comparison is
// case-sensitive, so an upper-case scheme does not match.
const QString prefix = QStringLiteral("http://localhost:43123/");

struct Dialog {
    OAuthWebviewDialog state;
    // Records each emission of finished, so tests can check that the dialog closed exactly once.
    QSignalSpy finished{&state, &OAuthWebviewDialog::finished};

    Dialog() {
        state.setAuthUrl(
            QStringLiteral("http://127.0.0.1:58321/auth/v1/authorize?provider=google"));
        state.setCallbackUrlPrefix(prefix);
    }
};

} // namespace

TEST(OAuthWebviewDialog, LogsUrlsCutAt100CharactersWithParameterValuesHidden) {
    // 20 characters of scheme and host plus 80 letters makes exactly 100, the point where logged
    // URLs are cut.
    const QString exactly100 =
        QStringLiteral("https://example.com/") + QString(80, QLatin1Char('a'));
    ASSERT_EQ(exactly100.size(), 100);
    struct Case {
        QString url;
        QString logged;
    };
    // Every logged URL ends in "...", even a short one. Anything longer than 100 characters keeps
    // its first 100. Each query and fragment value becomes *** while the keys stay, and a fragment
    // with no "=" such as "#flag" is left as it is.
    const Case cases[] = {
        {QStringLiteral("https://accounts.example.com/signin"),
         QStringLiteral("https://accounts.example.com/signin...")},
        {exactly100, exactly100 + QStringLiteral("...")},
        {exactly100 + QStringLiteral("bcd"), exactly100 + QStringLiteral("...")},
        {prefix + QStringLiteral("auth-callback?code=abc&state=x#access_token=secret&type=bearer"),
         prefix + QStringLiteral("auth-callback?code=***&state=***#access_token=***&type=***...")},
        {prefix + QStringLiteral("auth-callback#flag"),
         prefix + QStringLiteral("auth-callback#flag...")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OAuthWebviewDialog::loggedUrl(c.url), c.logged) << c.url.toStdString();
    }

    LogCapture log;
    Dialog dialog;
    // A URL change is logged through loggedUrl, so the log shows the same masked, cut form.
    dialog.state.urlChanged(QStringLiteral("https://accounts.example.com/signin"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DesktopAuth] URL changed: https://accounts.example.com/signin...")));
}

TEST(OAuthWebviewDialog, ReadsCallbackParametersFromTheFragmentFirst) {
    using Parameters = CallbackParameters;
    struct Case {
        QString url;
        Parameters parameters;
    };
    // A non-empty fragment wins and the query is then ignored, so "from" disappears. A bare "#"
    // falls back to the query. "+" becomes a space, and percent escapes are decoded in both keys
    // and values, so "x%2By" becomes "x+y". The bare prefix gives an empty map.
    const Case cases[] = {
        {prefix + QStringLiteral("auth-callback?from=query#access_token=a1&refresh_token=r1"),
         {{QStringLiteral("access_token"), QStringLiteral("a1")},
          {QStringLiteral("refresh_token"), QStringLiteral("r1")}}},
        {prefix + QStringLiteral("auth-callback?access_token=q1&expires_in=3600#"),
         {{QStringLiteral("access_token"), QStringLiteral("q1")},
          {QStringLiteral("expires_in"), QStringLiteral("3600")}}},
        {prefix + QStringLiteral("auth-callback#error_description=Access+was%20denied&x%2By=1"),
         {{QStringLiteral("error_description"), QStringLiteral("Access was denied")},
          {QStringLiteral("x+y"), QStringLiteral("1")}}},
        {prefix, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OAuthWebviewDialog::callbackParameters(QUrl(c.url)), c.parameters)
            << c.url.toStdString();
    }
}

TEST(OAuthWebviewDialog, ClosesOnceWithTheTokensOfTheCallback) {
    LogCapture log;
    Dialog dialog;

    // Pages of the sign-in and a loopback page without tokens leave the dialog open.
    dialog.state.urlChanged(QStringLiteral("https://accounts.example.com/o/oauth2/auth?x=1"));
    dialog.state.urlChanged(prefix);
    dialog.state.urlChanged(prefix + QStringLiteral("auth-callback?error=access_denied"));
    EXPECT_EQ(dialog.finished.count(), 0);
    EXPECT_EQ(log.count(QStringLiteral("[DesktopAuth] Callback URL detected!")), 2);

    // The prefix is compared case-sensitively.
    dialog.state.urlChanged(QStringLiteral("HTTP://localhost:43123/auth-callback#access_token=a"));
    EXPECT_EQ(dialog.finished.count(), 0);

    const QString callback =
        prefix + QStringLiteral("auth-callback#access_token=a1&refresh_token=r1");
    dialog.state.urlChanged(callback);
    // Once a callback has been handled, a further matching URL is ignored: finished stays at 1 and
    // "Tokens found" is logged once.
    dialog.state.urlChanged(callback + QStringLiteral("&again=1"));
    EXPECT_EQ(dialog.finished.count(), 1);
    EXPECT_TRUE(dialog.state.callbackHandled());
    ASSERT_TRUE(dialog.state.result().has_value());
    // The result holds the parameters read from the callback's fragment.
    EXPECT_EQ(dialog.state.result()->value(QStringLiteral("refresh_token")), QStringLiteral("r1"));
    EXPECT_EQ(log.count(QStringLiteral("[DesktopAuth] Tokens found in callback")), 1);
}

TEST(OAuthWebviewDialog, FollowsPageTitlesAndLoading) {
    Dialog dialog;
    // Before any page loads, the title shows its initial text, loading is true and the web view is
    // not ready.
    EXPECT_EQ(dialog.state.pageTitle(), QStringLiteral("Sign in with Google"));
    EXPECT_TRUE(dialog.state.pageLoading());
    EXPECT_FALSE(dialog.state.webviewReady());

    // webviewInitialized hands back the sign-in URL to load. Ready only turns true once the first
    // page has been requested.
    EXPECT_EQ(dialog.state.webviewInitialized(), QUrl(dialog.state.authUrl()));
    dialog.state.firstPageRequested();
    EXPECT_TRUE(dialog.state.webviewReady());

    dialog.state.titleChanged(QStringLiteral("Choose an account"));
    // An empty title is ignored, so the previous title stays.
    dialog.state.titleChanged(QString());
    EXPECT_EQ(dialog.state.pageTitle(), QStringLiteral("Choose an account"));
    dialog.state.loadingChanged(false);
    EXPECT_FALSE(dialog.state.pageLoading());
}

TEST(OAuthWebviewDialog, CancelEndsEverythingThatFollows) {
    LogCapture log;
    Dialog dialog;
    // Cancel closes the dialog once and leaves no result.
    dialog.state.cancel();
    EXPECT_EQ(dialog.finished.count(), 1);
    EXPECT_FALSE(dialog.state.result().has_value());

    // The initialisation that was still running neither redraws nor closes anything again.
    EXPECT_TRUE(dialog.state.webviewInitialized().isEmpty());
    dialog.state.firstPageRequested();
    dialog.state.titleChanged(QStringLiteral("Late page"));
    // The late failure is still logged, even though it changes no state.
    dialog.state.webviewFailed(QStringLiteral("late failure"));
    dialog.state.urlChanged(prefix + QStringLiteral("auth-callback#access_token=a1"));
    EXPECT_FALSE(dialog.state.webviewReady());
    EXPECT_EQ(dialog.state.pageTitle(), QStringLiteral("Sign in with Google"));
    EXPECT_EQ(dialog.finished.count(), 1);
    EXPECT_FALSE(dialog.state.result().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("[DesktopAuth] Webview init error: late failure")));
}

TEST(OAuthWebviewDialog, ASignInPageThatCannotBeLoadedClosesTheDialog) {
    // An empty URL, a javascript: URL and a file: URL are each rejected during setup. The dialog
    // is closed before any page loads, has no result, and logs the invalid sign-in page error.
    for (const QString& url : {QStringLiteral(""), QStringLiteral("javascript:alert(1)"),
                               QStringLiteral("file:///etc/passwd")}) {
        LogCapture log;
        OAuthWebviewDialog dialog;
        dialog.setAuthUrl(url);
        dialog.setCallbackUrlPrefix(prefix);
        EXPECT_TRUE(dialog.webviewInitialized().isEmpty()) << url.toStdString();
        EXPECT_TRUE(dialog.isClosed());
        EXPECT_FALSE(dialog.result().has_value());
        EXPECT_TRUE(log.contains(
            QStringLiteral("[DesktopAuth] Webview init error: Invalid sign-in page URL")));
    }
}
