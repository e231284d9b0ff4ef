// The sign-in dialog with the real embedded web view, over pages served on loopback.

#include "widgets/oauth_webview_dialog.h"

#include "support/async.h"
#include "support/screen_harness.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <gtest/gtest.h>

#include <optional>

using namespace testing_support;

namespace {

// The web view shares the window's graphics context: set up before the application object.
const bool webEngineReady = [] {
    // Chromium's sandbox does not run as root.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    return true;
}();

// Serves fixed pages over HTTP on loopback.
class PageServer {
public:
    PageServer() {
        EXPECT_TRUE(m_server.listen(QHostAddress::Any, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                 &QObject::deleteLater);
            }
        });
    }

    [[nodiscard]] QString base() const {
        return QStringLiteral("http://localhost:%1/").arg(m_server.serverPort());
    }
    void page(const QString& path, const QString& html) { m_pages.insert(path, html.toUtf8()); }

private:
    void answer(QTcpSocket* socket) {
        const QByteArray request = socket->peek(socket->bytesAvailable());
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        socket->readAll();
        const QByteArray target = request.split(' ').value(1);
        const QString path = QString::fromUtf8(target.split('?').value(0));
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
    QQuickItem* screen = nullptr;
    std::optional<std::optional<CallbackParameters>> outcome;

    void SetUp() override {
        ASSERT_TRUE(webEngineReady);
        server.page(QStringLiteral("/auth-callback"),
                    QStringLiteral("<html><head><title>Brelo - Signed In</title></head>"
                                   "<body>You can close this window.</body></html>"));
        screen = harness.loadSource("import QtQuick\n"
                                    "Rectangle { width: 1280; height: 720; color: '#ECEFF8' }");
        ASSERT_NE(screen, nullptr);
    }

    void open(const QString& path) {
        [](SignInDialogTest* test, QString url) -> QCoro::Task<> {
            test->outcome = co_await showDesktopOAuthDialog(test->screen, url, test->server.base());
        }(this, server.base() + path.mid(1));
    }

    QString title() {
        QQuickItem* label = harness.item(QStringLiteral("dialogTitle"));
        return label ? label->property("text").toString() : QString();
    }
};

} // namespace

TEST_F(SignInDialogTest, FollowsThePagesAndClosesWithTheCallbacksTokens) {
    server.page(QStringLiteral("/signin"),
                redirectPage(QStringLiteral("Local sign-in"),
                             server.base() +
                                 QStringLiteral("auth-callback#access_token=a1&refresh_token=r%201")));
    open(QStringLiteral("/signin"));

    EXPECT_EQ(title(), QStringLiteral("Sign in with Google"));
    QQuickItem* header = harness.item(QStringLiteral("dialogHeader"));
    ASSERT_NE(header, nullptr);
    // 480 × 640, centred over the screen.
    const QPointF corner = header->mapToScene(QPointF(0, 0));
    EXPECT_EQ(header->width(), 480);
    EXPECT_EQ(corner, QPointF((1280 - 480) / 2, (720 - 640) / 2));
    harness.keep(harness.grab(), QStringLiteral("sign_in_dialog_opening"));

    ASSERT_TRUE(waitUntil([&] { return title() == QStringLiteral("Local sign-in"); }, 120000));
    const QImage page = harness.grab();
    harness.keep(page, QStringLiteral("sign_in_dialog_page"));
    // The page under the header is the web page (white), not the spinner's surface.
    EXPECT_TRUE(harness.item(QStringLiteral("signInWebView"))->isVisible());
    EXPECT_FALSE(harness.item(QStringLiteral("webviewSpinner"))->isVisible());
    // Outside the dialog the screen is dimmed.
    EXPECT_LT(pixelAt(page, {20, 20}).lightness(), 200);

    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 120000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->value(QStringLiteral("access_token")), QStringLiteral("a1"));
    EXPECT_EQ((*outcome)->value(QStringLiteral("refresh_token")), QStringLiteral("r 1"));
    EXPECT_TRUE(waitUntil([&] { return harness.item(QStringLiteral("dialogHeader")) == nullptr; }));
}

TEST_F(SignInDialogTest, StaysOnACallbackWithoutTokensUntilCancelled) {
    server.page(QStringLiteral("/denied"),
                redirectPage(QStringLiteral("Local sign-in"),
                             server.base() + QStringLiteral("auth-callback?error=access_denied")));
    open(QStringLiteral("/denied"));

    ASSERT_TRUE(waitUntil([&] { return title() == QStringLiteral("Brelo - Signed In"); }, 120000));
    EXPECT_FALSE(outcome.has_value());
    harness.keep(harness.grab(), QStringLiteral("sign_in_dialog_no_tokens"));

    harness.click(harness.item(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(SignInDialogTest, CancelBeforeThePageLoads) {
    server.page(QStringLiteral("/slow"), redirectPage(QStringLiteral("Slow"), server.base()));
    open(QStringLiteral("/slow"));
    harness.click(harness.item(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
}
