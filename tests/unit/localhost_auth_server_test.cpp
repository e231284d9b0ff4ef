// The loopback sign-in server: what it answers, what it logs, and how it copes with clients
// that are not browsers.

#include "services/localhost_auth_server.h"
#include "support/async.h"
#include "support/log_capture.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <gtest/gtest.h>

using testing_support::eventually;
using testing_support::run;

namespace {

using testing_support::LogCapture;

// The answer the server gave on one connection. A dropped client shows up as closedByServer set
// while response stays empty.
struct Exchange {
    QByteArray response;
    bool closedByServer = false;
};

// Sends `bytes` and collects the answer until the server closes the connection.
Exchange exchange(int port, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    Exchange result;
    // Both handlers are connected before anything is written, so no readyRead or disconnected
    // signal raised while eventually waits below can be missed.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.response += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closedByServer = true; });
    socket.write(bytes);
    // Waits up to 30 s for the server to hang up. A server that keeps the connection open fails
    // this expectation instead of leaving the test hanging.
    EXPECT_TRUE(eventually([&] { return result.closedByServer; }, 30000));
    // Bytes that arrived together with the close may not have reached the readyRead handler yet,
    // so the buffer is drained once more.
    result.response += socket.readAll();
    return result;
}

QByteArray bodyOf(const QByteArray& response) {
    // Skips the blank line that ends the head. If no blank line is found, indexOf gives -1 and the
    // slice starts at offset 3, so a headless answer yields a body that cannot equal the page.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

} // namespace

TEST(LocalhostAuthServerTest, AnswersEveryRequestWithThePageAndLogsPathsWithoutQueries) {
    LogCapture log;
    LocalhostAuthServer server;
    // run drives start to completion and returns the bound port. The "Listening" log line checked
    // next must name that same port.
    const int port = run(server.start());
    ASSERT_GT(port, 0);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("[LocalhostAuthServer] Listening on http://localhost:%1").arg(port)));

    // The four requests differ in method, path, query, fragment and body. Each one must get the
    // identical 200 page, so the server answers without routing on the path.
    const QList<QByteArray> requests = {
        "GET /auth-callback?code=one-time-secret HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST /anything#frag HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc",
    };
    for (const QByteArray& request : requests) {
        SCOPED_TRACE(request.constData());
        const Exchange answer = exchange(port, request);
        EXPECT_TRUE(answer.response.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_TRUE(answer.response.contains("Content-Type: text/html; charset=utf-8\r\n"));
        EXPECT_EQ(bodyOf(answer.response), LocalhostAuthServer::signedInPage());
    }
    EXPECT_TRUE(LocalhostAuthServer::signedInPage().contains("<title>Brelo - Signed In</title>"));
    // Each logged line keeps the method and path but drops the query and the fragment. For example
    // "/auth-callback?code=one-time-secret" is logged as "GET /auth-callback" and "/anything#frag"
    // as "POST /anything".
    for (const char* line :
         {"[LocalhostAuthServer] GET /auth-callback", "[LocalhostAuthServer] GET /",
          "[LocalhostAuthServer] GET /favicon.ico", "[LocalhostAuthServer] POST /anything"}) {
        EXPECT_TRUE(log.lines().contains(QString::fromLatin1(line))) << line;
    }
    // Every captured line is searched, not only the request lines, so the one-time code must
    // appear nowhere in the log.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("one-time-secret")) << line.toStdString();
    }
}

TEST(LocalhostAuthServerTest, ListensOnTheIpv4LoopbackOnlyAtAPortTheSystemPicks) {
    LocalhostAuthServer first;
    LocalhostAuthServer second;
    const int a = run(first.start());
    const int b = run(second.start());
    // Two servers started back to back must get different ports.
    EXPECT_NE(a, b);
    QTcpSocket probe;
    // The IPv6 loopback on the same port must refuse within 2 s, so the listener is bound to the
    // IPv4 loopback only.
    probe.connectToHost(QHostAddress::LocalHostIPv6, a);
    EXPECT_FALSE(probe.waitForConnected(2000)) << "reachable over IPv6";
}

TEST(LocalhostAuthServerTest, DropsClientsThatAreNotBrowsersWithoutBlockingOthers) {
    LogCapture log;
    LocalhostAuthServer server;
    // With a 300 ms client timeout the half-open client is dropped long before the 30 s wait for
    // halfOpenDropped runs out.
    server.setClientTimeout(std::chrono::milliseconds(300));
    const int port = run(server.start());

    // A half-open client: part of a request head, then silence. It must not hold up others.
    QTcpSocket halfOpen;
    halfOpen.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(halfOpen.waitForConnected(5000));
    // The head stops in the middle of a header and has no terminating blank line, so this request
    // can never be completed.
    halfOpen.write("GET /auth-callback HTTP/1.1\r\nHost: local");
    bool halfOpenDropped = false;
    QObject::connect(&halfOpen, &QTcpSocket::disconnected, [&] { halfOpenDropped = true; });

    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    for (char& c : garbage) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    // Any CRLFCRLF that the random bytes happened to contain is overwritten, so the garbage never
    // holds a complete head.
    garbage.replace("\r\n\r\n", "xxxx");
    // The filler makes the head over 100 KiB long. The server must drop it rather than answer it.
    const QByteArray hugeHeader =
        "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n";
    const QList<std::pair<const char*, QByteArray>> bad = {
        {"garbage bytes", garbage},
        {"huge header", hugeHeader},
        {"malformed request line", "HELLO\r\n\r\n"},
        {"request line without a path", "GET HTTP/1.1 x\r\n\r\n"},
    };
    // Every bad client must be closed by the server with no bytes sent at all, not even an error
    // status.
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        const Exchange answer = exchange(port, bytes);
        EXPECT_TRUE(answer.closedByServer);
        EXPECT_TRUE(answer.response.isEmpty());
    }

    // This well-formed request arrives after the bad clients and while the half-open one is still
    // connected. It must still get its 200 answer.
    const Exchange good = exchange(port, "GET /auth-callback HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(good.response.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(eventually([&] { return halfOpenDropped; }, 30000));
    // Exactly one "GET /auth-callback" line is expected: the good request is logged and the
    // half-open one, never completed, is not.
    EXPECT_EQ(log.lines().count(QStringLiteral("[LocalhostAuthServer] GET /auth-callback")), 1);
}

TEST(LocalhostAuthServerTest, StopClosesEverythingAndIsSafeToRepeat) {
    LogCapture log;
    auto server = std::make_unique<LocalhostAuthServer>();
    const int port = run(server->start());
    QTcpSocket open;
    open.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(open.waitForConnected(5000));
    bool dropped = false;
    QObject::connect(&open, &QTcpSocket::disconnected, [&] { dropped = true; });

    run(server->stop());
    // A second stop must not fail. Each call logs "Stopped", which is why two lines are counted.
    run(server->stop());
    EXPECT_EQ(log.lines().count(QStringLiteral("[LocalhostAuthServer] Stopped")), 2);
    EXPECT_FALSE(server->isRunning());
    // Stopping also disconnects a client that was already accepted, not just the listening socket.
    EXPECT_TRUE(eventually([&] { return dropped; }));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(2000));

    // A server that is destroyed while running does not outlive its owner either.
    auto abandoned = std::make_unique<LocalhostAuthServer>();
    const int abandonedPort = run(abandoned->start());
    // Destroying a running server without calling stop must still free its port for new
    // connections, as the refused connect below checks.
    abandoned.reset();
    QTcpSocket afterwards;
    afterwards.connectToHost(QHostAddress::LocalHost, abandonedPort);
    EXPECT_FALSE(afterwards.waitForConnected(2000));
}
