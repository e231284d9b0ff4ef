/*
 * Serves the sign-in redirect on loopback. start() binds the QTcpServer and calls _handleRequests,
 * which routes new connections to accept(). Each socket gets a single-shot timeout and a buffer
 * kept in a dynamic property; readRequestHead feeds the buffer to HttpRequestHead::parse until the
 * head is complete. A complete head is answered with signedInPage() and a graceful close, while
 * oversize, malformed or timed-out clients are aborted. stop() and the destructor delete the
 * server, and its child sockets go with it.
 */
#include "services/localhost_auth_server.h"

#include "utils/log.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace {

// Per-connection bookkeeping, kept on the socket itself.
const char* const kBufferProperty = "brelo_request_head";

} // namespace

LocalhostAuthServer::LocalhostAuthServer(QObject* parent)
    : QObject(parent) {}

LocalhostAuthServer::~LocalhostAuthServer() {
    if (m_server) {
        m_server->close();
        m_server.reset(); // its sockets are its children and go with it
    }
}

int LocalhostAuthServer::port() const {
    // 0 means not running.
    return m_server ? m_server->serverPort() : 0;
}

QCoro::Task<int> LocalhostAuthServer::start() {
    // A second start returns the bound port without listening again.
    if (m_server) {
        co_return m_server->serverPort();
    }
    // Kept local until listen succeeds, so a failure leaves m_server null and isRunning() false.
    auto server = std::make_unique<QTcpServer>();
    // The IPv4 loopback address only: nothing outside this machine can reach the callback.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("Cannot listen on 127.0.0.1: " +
                                 server->errorString().toStdString());
    }
    m_server = std::move(server);
    const int port = m_server->serverPort();
    brelo::log(brelo::tags::localhostAuthServer,
               QStringLiteral("Listening on http://localhost:%1").arg(port));
    _handleRequests();
    co_return port;
}

QCoro::Task<> LocalhostAuthServer::stop() {
    if (m_server) {
        m_server->close();
        // Open connections are dropped with the server (the sockets are its children).
        m_server.reset();
    }
    brelo::log(brelo::tags::localhostAuthServer, QStringLiteral("Stopped"));
    co_return;
}

void LocalhostAuthServer::_handleRequests() {
    if (!m_server) {
        return;
    }
    connect(m_server.get(), &QTcpServer::newConnection, this, &LocalhostAuthServer::accept,
            Qt::UniqueConnection);
    accept(); // connections that arrived before the handler was attached
}

void LocalhostAuthServer::accept() {
    // Drains every pending connection, since one newConnection can stand for several.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection(); // child of the server
        // The timer is a child of the socket and is deleted with it. The socket as lambda context
        // means the lambda cannot fire after the socket is gone.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [this, socket] { drop(socket); });
        timeout->start(m_clientTimeout);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequestHead(socket); });
        // A client that hangs up has its socket deleted from the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Reads at once any bytes that were already waiting before readyRead was connected.
        readRequestHead(socket);
    }
}

void LocalhostAuthServer::readRequestHead(QTcpSocket* socket) {
    QByteArray received = socket->property(kBufferProperty).toByteArray();
    // The flag is what separates an answered socket from a fresh one: both read a null buffer, but
    // only an answered socket has it set, and there incoming data is discarded.
    if (received.isNull() && socket->property("brelo_answered").toBool()) {
        socket->readAll(); // a body or a second request after the answer: ignored
        return;
    }
    // Never take more than the limit into memory.
    received += socket->read(kMaxRequestHeadBytes - received.size());
    const HttpRequestHead head = HttpRequestHead::parse(received, kMaxRequestHeadBytes);
    switch (head.status) {
    case HttpRequestHead::Status::Incomplete:
        socket->setProperty(kBufferProperty, received);
        return;
    case HttpRequestHead::Status::TooLarge:
    case HttpRequestHead::Status::Malformed:
        drop(socket); // not a browser's request
        return;
    case HttpRequestHead::Status::Complete:
        // Clears the buffer to null so that the check at the top applies to later reads.
        socket->setProperty(kBufferProperty, QVariant());
        socket->setProperty("brelo_answered", true);
        answer(socket, head);
        return;
    }
}

void LocalhostAuthServer::answer(QTcpSocket* socket, const HttpRequestHead& head) {
    brelo::log(brelo::tags::localhostAuthServer,
               QString::fromLatin1(head.method) + QLatin1Char(' ') + QString::fromUtf8(head.path));

    // Every request gets the same page, whatever its method or path.
    const QByteArray page = signedInPage();
    // Content-Length comes from the page's byte size, and Connection: close tells the browser that
    // no second request follows.
    QByteArray response = "HTTP/1.1 200 OK\r\n"
                          "Content-Type: text/html; charset=utf-8\r\n"
                          "Cache-Control: no-store\r\n"
                          "Connection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(page.size()) + "\r\n\r\n";
    response += page;
    socket->write(response);
    // Nothing waits for the close: the socket goes when the client has the answer.
    socket->disconnectFromHost();
}

void LocalhostAuthServer::drop(QTcpSocket* socket) {
    // abort discards unsent data and closes at once. deleteLater is used because this runs from
    // the socket's own signals or timer.
    socket->abort();
    socket->deleteLater();
}

// Fixed bytes that declare UTF-8, which matches the Content-Type charset sent with them.
QByteArray LocalhostAuthServer::signedInPage() {
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"UTF-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        "<title>Brelo - Signed In</title>\n"
        "<style>\n"
        "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
        "body { display: flex; align-items: center; justify-content: center; min-height: 100vh;"
        " font-family: 'Segoe UI', system-ui, -apple-system, sans-serif;"
        " background: linear-gradient(135deg, #0f0c29, #1a1a2e, #16213e); color: #e0e0e0; }\n"
        ".card { text-align: center; padding: 48px 40px; background: rgba(255, 255, 255, 0.08);"
        " border-radius: 20px; border: 1px solid rgba(255, 255, 255, 0.12);"
        " backdrop-filter: blur(16px); max-width: 400px; }\n"
        ".badge { width: 64px; height: 64px; border-radius: 50%;"
        " background: rgba(76, 175, 80, 0.2); margin: 0 auto 20px; font-size: 32px;"
        " display: flex; align-items: center; justify-content: center; }\n"
        "h2 { font-weight: 600; color: #ffffff; margin-bottom: 8px; }\n"
        "p { color: #a0a0b0; font-size: 14px; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<div class=\"card\">\n"
        "<div class=\"badge\">\xE2\x9C\x93</div>\n"
        "<h2>Signed in successfully</h2>\n"
        "<p>This window will close automatically.</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>\n");
}
