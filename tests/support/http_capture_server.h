/*
 * Listens on a free loopback port, buffers each connection's bytes until a full request (headers
 * plus a Content-Length body) is in, records it in arrival order, and answers it with the
 * responder's result or a default 200 with body "[]". After hold(), parsed requests wait in a
 * queue together with their socket instead of being answered; release() answers that queue in
 * order. Every answer closes its connection.
 */
#pragma once

// A tiny HTTP/1.1 server on loopback for unit tests of request formation: it records every
// request exactly as it arrived on the wire and answers with what the test scripts. Answers
// can be held back until the test releases them, to line up concurrent requests.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <memory>

namespace testing_support {

struct CapturedRequest {
    QByteArray method;
    QByteArray target; // raw request target: path and query as sent, still percent-encoded
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    // Lower-cases the asked-for name, so lookups match the lower-case keys regardless of the
    // caller's case.
    [[nodiscard]] QByteArray header(const QByteArray& name) const {
        return headers.value(name.toLower());
    }
};

struct ScriptedResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Extra headers are written between Content-Type and Content-Length, in list order.
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

class HttpCaptureServer : public QObject {
public:
    using Responder = std::function<ScriptedResponse(const CapturedRequest&)>;

    HttpCaptureServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    [[nodiscard]] QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    [[nodiscard]] const QList<CapturedRequest>& requests() const { return m_requests; }

    // While held, answers wait in a queue until release().
    void hold() { m_held = true; }
    void release() {
        m_held = false;
        // The queue is taken out before answering starts, so pendingCount() is already 0 while the
        // answers go out.
        const auto pending = std::exchange(m_pending, {});
        for (const auto& [socket, request] : pending) {
            // The QPointer is null once the client's socket has been deleted after a disconnect,
            // and such a queued request gets no answer.
            if (socket) {
                answer(socket, request);
            }
        }
    }
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // One shared buffer per socket, kept alive by the readyRead lambda that captures it.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                tryParse(socket, *buffer);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Parses at most one request per readyRead; any bytes after it stay buffered until more data
    // arrives.
    void tryParse(QTcpSocket* socket, QByteArray& buffer) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        CapturedRequest request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        // A missing header yields an empty value, which toLongLong turns into 0, meaning no body.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        // Requests are recorded when parsed, even while held, so requests() already lists them
        // before they are answered.
        m_requests.append(request);
        if (m_held) {
            m_pending.append({QPointer<QTcpSocket>(socket), request});
        } else {
            answer(socket, request);
        }
    }

    void answer(QTcpSocket* socket, const CapturedRequest& request) {
        ScriptedResponse response;
        if (m_responder) {
            response = m_responder(request);
        } else {
            response.body = "[]";
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += response.body;
        socket->write(out);
        // Matches the Connection: close header; the client sees end of stream after the body.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    Responder m_responder;
    QList<CapturedRequest> m_requests;
    bool m_held = false;
    QList<std::pair<QPointer<QTcpSocket>, CapturedRequest>> m_pending;
};

} // namespace testing_support
