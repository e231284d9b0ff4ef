// The sign-in dialog with the real embedded web view, over pages served on loopback.

#include "screens/login_screen.h"
#include "signin/desktop_oauth_dialog_state.h"
#include "signin/oauth_dialog_presenter.h"
#include "support/async.h"
#include "support/screen_harness.h"

#include <QQmlProperty>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <gtest/gtest.h>
#include <optional>

using namespace testing_support;

namespace {

// The web view shares the window's graphics context: set up before the application object.
const bool webEngineReady = [] {
    // Chromium's sandbox does not run as root.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // This runs during static initialisation, before any application object exists. SetUp asserts
    // the flag.
    QtWebEngineQuick::initialize();
    return true;
}();

// Serves fixed pages over HTTP on loopback.
class PageServer {
public:
    PageServer() {
        // Port 0 lets the system pick a free port, which base() then reads back.
        EXPECT_TRUE(m_server.listen(QHostAddress::Any, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Every pending connection is drained. Each socket answers on readyRead and is deleted
            // once it disconnects. The socket is the lambdas' context, so they go with it.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    [[nodiscard]] QString base() const {
        return QStringLiteral("http://localhost:%1/").arg(m_server.serverPort());
    }
    void page(const QString& path, const QString& html) { m_pages.insert(path, html.toUtf8()); }

private:
    void answer(QTcpSocket* socket) {
        // The request is peeked, not read, so a partial one stays buffered until its blank line
        // arrives.
        const QByteArray request = socket->peek(socket->bytesAvailable());
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        socket->readAll();
        // The path is the second token of the request line, with any query stripped: "GET
        // /signin?x HTTP/1.1" gives "/signin".
        const QByteArray target = request.split(' ').value(1);
        const QString path = QString::fromUtf8(target.split('?').value(0));
        // Unknown paths still get a 200 response, with a "Not found" title.
        const QByteArray body = m_pages.value(path, QByteArrayLiteral("<title>Not found</title>"));
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Connection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QString, QByteArray> m_pages;
};

QString redirectPage(const QString& title, const QString& to) {
    // The page carries the given title and moves to the given URL after 2 seconds. The tests wait
    // on that title in the dialog's header.
    return QStringLiteral("<html><head><title>%1</title>"
                          "<meta http-equiv=\"refresh\" content=\"2;url=%2\"></head>"
                          "<body style=\"font-family: sans-serif\"><h2>Choose an account</h2>"
                          "</body></html>")
        .arg(title, to);
}

class SignInDialogTest : public ::testing::Test {
protected:
    PageServer server;
    ScreenHarness harness;
    // The login screen's state, which the dialogs open over.
    LoginScreen* screen = nullptr;
    // The outer optional stays empty until the dialog's coroutine ends. The inner one is empty on
    // cancel and holds the callback's values otherwise.
    std::optional<std::optional<QVariantMap>> outcome;

    void SetUp() override {
        ASSERT_TRUE(webEngineReady);
        oauth_dialog_presenter::install();
        // The callback page is served at /auth-callback, and its title is the one the no-code test
        // waits on.
        server.page(QStringLiteral("/auth-callback"),
                    QStringLiteral("<html><head><title>Brelo - Signed In</title></head>"
                                   "<body>You can close this window.</body></html>"));
        QQuickItem* view = harness.load(QStringLiteral("LoginScreenView.qml"));
        ASSERT_NE(view, nullptr);
        screen = QQmlProperty::read(view, QStringLiteral("screenState")).value<LoginScreen*>();
        ASSERT_NE(screen, nullptr);
    }

    void open(const QString& path) {
        // The coroutine starts at once, and open returns without awaiting it. Any exception
        // becomes a test failure instead of escaping. The path loses its leading slash because
        // base() already ends with one.
        [](SignInDialogTest* test, QString url) -> QCoro::Task<> {
            try {
                test->outcome =
                    co_await showDesktopOAuthDialog(test->screen, QUrl(url), test->server.base());
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }(this, server.base() + path.mid(1));
    }

    QString title() {
        QQuickItem* label = harness.item(QStringLiteral("dialogTitle"));
        // Empty while no dialog title is on screen.
        return label ? label->property("text").toString() : QString();
    }
};

} // namespace

TEST_F(SignInDialogTest, FollowsThePagesAndClosesWithTheCallbacksCode) {
    server.page(QStringLiteral("/signin"),
                redirectPage(QStringLiteral("Local sign-in"),
                             server.base() + QStringLiteral("auth-callback?code=c%201&state=s1")));
    open(QStringLiteral("/signin"));

    EXPECT_EQ(title(), QStringLiteral("Sign in with Google"));
    EXPECT_NE(screen->signInDialog(), nullptr);
    QQuickItem* header = harness.item(QStringLiteral("dialogHeader"));
    ASSERT_NE(header, nullptr);
    // 480 × 640, centred over the screen.
    const QPointF corner = header->mapToScene(QPointF(0, 0));
    EXPECT_EQ(header->width(), 480);
    // The expected corner works out to (400, 40).
    EXPECT_EQ(corner, QPointF((1280 - 480) / 2, (720 - 640) / 2));
    harness.keep(harness.grab(), QStringLiteral("sign_in_dialog_opening"));

    // The web engine's first load can be slow, so this wait allows up to 120000 ms.
    ASSERT_TRUE(eventually([&] { return title() == QStringLiteral("Local sign-in"); }, 120000));
    const QImage page = harness.grab();
    harness.keep(page, QStringLiteral("sign_in_dialog_page"));
    // The page under the header is the web page (white), not the spinner's surface.
    EXPECT_TRUE(harness.item(QStringLiteral("signInWebView"))->isVisible());
    EXPECT_FALSE(harness.item(QStringLiteral("webviewSpinner"))->isVisible());
    // Outside the dialog the screen is dimmed.
    EXPECT_LT(pixelAt(page, {20, 20}).lightness(), 200);

    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }, 120000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->value(QStringLiteral("code")).toString(), QStringLiteral("c 1"));
    EXPECT_EQ((*outcome)->value(QStringLiteral("state")).toString(), QStringLiteral("s1"));
    EXPECT_TRUE(
        eventually([&] { return harness.item(QStringLiteral("dialogHeader")) == nullptr; }));
    // The login screen held the dialog while it was open, and lets it go with it.
    EXPECT_TRUE(eventually([&] { return screen->signInDialog() == nullptr; }));
}

TEST_F(SignInDialogTest, StaysOnACallbackWithoutACodeUntilCancelled) {
    server.page(QStringLiteral("/denied"),
                redirectPage(QStringLiteral("Local sign-in"),
                             server.base() + QStringLiteral("auth-callback?error=access_denied")));
    // The callback carries an error and no code, so the dialog stays open on the callback page.
    open(QStringLiteral("/denied"));

    ASSERT_TRUE(eventually([&] { return title() == QStringLiteral("Brelo - Signed In"); }, 120000));
    EXPECT_FALSE(outcome.has_value());
    harness.keep(harness.grab(), QStringLiteral("sign_in_dialog_no_tokens"));

    harness.click(harness.item(QStringLiteral("cancelButton")));
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }));
    // Cancelling ends the dialog with an empty inner result.
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(SignInDialogTest, CancelBeforeThePageLoads) {
    server.page(QStringLiteral("/slow"), redirectPage(QStringLiteral("Slow"), server.base()));
    // The cancel button is clicked straight after open, while the page may still be loading.
    open(QStringLiteral("/slow"));
    harness.click(harness.item(QStringLiteral("cancelButton")));
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(SignInDialogTest, EscapeCancelsWhileThePageHasTheFocus) {
    // A page that keeps every key for itself.
    server.page(QStringLiteral("/greedy"),
                QStringLiteral("<html><head><title>Greedy</title></head><body>"
                               "<input autofocus><script>document.addEventListener('keydown',"
                               " e => { e.preventDefault(); e.stopPropagation(); }, true)"
                               "</script></body></html>"));
    open(QStringLiteral("/greedy"));
    ASSERT_TRUE(eventually([&] { return title() == QStringLiteral("Greedy"); }, 120000));
    QQuickItem* page = harness.item(QStringLiteral("signInWebView"));
    ASSERT_NE(page, nullptr);
    // Focus is moved into the web view, and the test waits until the focused item is the view or
    // lies inside it.
    page->forceActiveFocus();
    ASSERT_TRUE(eventually([&] {
        QQuickItem* focused = harness.window().activeFocusItem();
        return focused && (focused == page || page->isAncestorOf(focused));
    }));

    // Shortcuts reach only the active window.
    harness.window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&harness.window()));
    // Escape still cancels, even though the focused page stops every key it receives.
    QTest::keyClick(&harness.window(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
}
