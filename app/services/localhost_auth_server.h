#pragma once

// The redirect target of the desktop sign-in: an HTTP server on 127.0.0.1 at a port the
// operating system picks, answering every request with the "signed in" page. It reads no more
// than a bounded request head, drops slow or malformed clients without blocking anything, and
// is stopped when its sign-in attempt ends (at the latest when it is destroyed).

#include "services/http_request_head.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <chrono>
#include <memory>
#include <qcorotask.h>

class QTcpSocket;

class LocalhostAuthServer : public QObject {
    Q_OBJECT

public:
    // The largest request head (request line and headers) read from a client.
    static constexpr qsizetype kMaxRequestHeadBytes = 8 * 1024;
    // A client that has not sent its whole request head by then is dropped.
    static constexpr std::chrono::milliseconds kClientTimeout{10'000};

    explicit LocalhostAuthServer(QObject* parent = nullptr);
    ~LocalhostAuthServer() override;

    // Binds 127.0.0.1 at port 0, logs the port and starts answering. Throws std::runtime_error
    // when the address cannot be bound.
    [[nodiscard]] QCoro::Task<int> start();
    // Closes the server and drops its open connections. Safe when not running.
    [[nodiscard]] QCoro::Task<> stop();

    [[nodiscard]] bool isRunning() const { return m_server != nullptr; }
    // Tests shorten the wait for slow clients.
    void setClientTimeout(std::chrono::milliseconds timeout) { m_clientTimeout = timeout; }
    [[nodiscard]] int port() const;

    // The page every request receives.
    [[nodiscard]] static QByteArray signedInPage();

    // Starts answering requests of the running server; does nothing when none runs.
    void _handleRequests();

private:
    void accept();
    void readRequestHead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpRequestHead& head);
    void drop(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    std::chrono::milliseconds m_clientTimeout = kClientTimeout;
};
