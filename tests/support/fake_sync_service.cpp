/*
 * Runs a loopback HTTP listener on a port the OS picks, parses each request out of a per-socket
 * buffer, records it, and answers it. A POST to /sync/stream either gets the scripted failure
 * while a countdown lasts or becomes the one open chunked NDJSON stream. A GET on the
 * write-checkpoint path hands out increasing numbers, and anything else gets 404. The test then
 * pushes lines on the open stream with sendLine or sendRaw and closes it with endStream or
 * cutStreamMidLine, using the sync_lines helpers to build the JSON each line carries.
 */
#include "fake_sync_service.h"

#include <QJsonArray>
#include <QJsonDocument>

FakeSyncService::FakeSyncService() {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeSyncService::onConnection);
    // Port 0 asks the OS for any free port; endpoint() reads the chosen one back through
    // serverPort().
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeSyncService::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

int FakeSyncService::streamRequestCount() const {
    int count = 0;
    for (const Request& request : m_requests) {
        // The path must match exactly, so a stream request carrying a query string is not counted;
        // failed stream attempts are counted, since every parsed request is recorded before it is
        // answered.
        count += request.path == "/sync/stream" ? 1 : 0;
    }
    return count;
}

QJsonObject FakeSyncService::lastStreamBody() const {
    // Walks backwards so the newest stream request wins; yields an empty object when none was
    // recorded or its body is not a JSON object.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->path == "/sync/stream") {
            return QJsonDocument::fromJson(it->body).object();
        }
    }
    return {};
}

// Replaces any earlier countdown instead of adding to it; a count of 0 turns failing off.
void FakeSyncService::failNextStreams(int status, int count, QByteArray body) {
    m_failStatus = status;
    m_failCount = count;
    m_failBody = std::move(body);
}

void FakeSyncService::onConnection() {
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Drops the socket's buffer once the socket is deleted, so m_buffers holds no keys of
        // deleted sockets.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void FakeSyncService::onData(QTcpSocket* socket) {
    // operator[] creates an empty buffer on the first data from a socket.
    QByteArray& buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    // Loops so that several requests arriving in one read are each handled in turn.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        Request request;
        // Splits on '\n' only; trimmed() then removes each line's trailing '\r'.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        // A missing Content-Length means an empty body. With the blank line at index 100 and a
        // length of 20, the request is complete once the buffer holds 124 bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headerEnd + 4 + length) {
            // The body is incomplete: the bytes stay buffered and the headers are parsed again on
            // the next readyRead.
            return;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        handle(socket, request);
    }
}

void FakeSyncService::handle(QTcpSocket* socket, const Request& request) {
    // Every answer except the stream declares Connection: close and disconnects after writing, so
    // each such connection carries one answered request.
    auto answer = [socket](int status, const QByteArray& body) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    };
    if (request.path == "/sync/stream" && request.method == "POST") {
        // While the countdown lasts, the stream request gets the scripted answer and no stream is
        // opened.
        if (m_failCount > 0) {
            --m_failCount;
            answer(m_failStatus, m_failBody);
            return;
        }
        // Only one stream is open at a time: a newer stream request aborts the previous socket.
        if (m_stream) {
            m_stream->abort();
        }
        m_stream = socket;
        // Only the headers are sent here; the body follows as chunks written by sendChunk.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                      "Transfer-Encoding: chunked\r\nX-Accel-Buffering: no\r\n\r\n");
        socket->flush();
        // Emitted after the headers are flushed, so a test reacting to it can send lines at once.
        emit streamOpened();
        return;
    }
    // startsWith accepts the path with any query string.
    if (request.path.startsWith("/write-checkpoint2.json") && request.method == "GET") {
        ++m_writeCheckpointRequests;
        // Post-increment: with the default of 1, the first answer carries "1" and the next "2".
        const QByteArray number = QByteArray::number(m_nextWriteCheckpoint++);
        answer(200, "{\"data\":{\"write_checkpoint\":\"" + number + "\"}}");
        return;
    }
    answer(404, "{}");
}

void FakeSyncService::sendChunk(const QByteArray& bytes) {
    // Empty input is skipped because a zero-size chunk is the terminator that endStream writes.
    if (m_stream.isNull() || bytes.isEmpty()) {
        return;
    }
    // Chunk size is written in hex, so a 26-byte line goes out as "1a\r\n", the bytes, then
    // "\r\n".
    m_stream->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    m_stream->flush();
}

void FakeSyncService::sendLine(const QJsonObject& line) {
    // The trailing newline ends the NDJSON line; sendRaw is the way to send partial lines.
    sendChunk(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
}

void FakeSyncService::sendRaw(const QByteArray& bytes) {
    sendChunk(bytes);
}

void FakeSyncService::endStream() {
    if (m_stream) {
        // The zero-length chunk ends the chunked body before the connection is closed.
        m_stream->write("0\r\n\r\n");
        m_stream->flush();
        m_stream->disconnectFromHost();
        m_stream = nullptr;
    }
}

void FakeSyncService::cutStreamMidLine() {
    if (m_stream) {
        // Sends half a line as a well-formed chunk, then aborts, so the client sees the connection
        // drop inside a JSON line with no chunked terminator.
        sendChunk("{\"checkpoint_complete\":{\"last_op");
        m_stream->abort();
        m_stream = nullptr;
    }
}

namespace sync_lines {

namespace {

// Every bucket is given priority 3.
QJsonArray bucketArray(const QList<Bucket>& buckets) {
    QJsonArray array;
    for (const Bucket& bucket : buckets) {
        array.append(QJsonObject{{"bucket", bucket.name},
                                 {"checksum", qint64(bucket.checksum)},
                                 {"count", bucket.count},
                                 {"priority", 3}});
    }
    return array;
}

} // namespace

QJsonObject checkpoint(const QString& lastOpId, const QList<Bucket>& buckets,
                       const QString& writeCheckpoint) {
    QJsonObject body{{"last_op_id", lastOpId}, {"buckets", bucketArray(buckets)}};
    // write_checkpoint is present only when a non-empty value is passed.
    if (!writeCheckpoint.isEmpty()) {
        body.insert("write_checkpoint", writeCheckpoint);
    }
    return {{"checkpoint", body}};
}

QJsonObject checkpointDiff(const QString& lastOpId, const QList<Bucket>& updated,
                           const QStringList& removed, const QString& writeCheckpoint) {
    QJsonObject body{{"last_op_id", lastOpId},
                     {"updated_buckets", bucketArray(updated)},
                     {"removed_buckets", QJsonArray::fromStringList(removed)}};
    if (!writeCheckpoint.isEmpty()) {
        body.insert("write_checkpoint", writeCheckpoint);
    }
    return {{"checkpoint_diff", body}};
}

QJsonObject data(const QString& bucket, const QList<Op>& ops) {
    QJsonArray array;
    for (const Op& op : ops) {
        QJsonObject entry{{"op_id", op.opId},
                          {"op", op.op},
                          {"object_type", op.type},
                          {"object_id", op.id},
                          {"checksum", qint64(op.checksum)}};
        // Only PUT entries carry data, encoded as a compact JSON string rather than a nested
        // object.
        if (op.op == QLatin1String("PUT")) {
            entry.insert("data",
                         QString::fromUtf8(QJsonDocument(op.data).toJson(QJsonDocument::Compact)));
        }
        array.append(entry);
    }
    // has_more is always false, so each data line is a complete batch for its bucket.
    return {{"data", QJsonObject{{"bucket", bucket}, {"has_more", false}, {"data", array}}}};
}

QJsonObject checkpointComplete(const QString& lastOpId) {
    return {{"checkpoint_complete", QJsonObject{{"last_op_id", lastOpId}}}};
}

QJsonObject tokenExpiresIn(int seconds) {
    return {{"token_expires_in", seconds}};
}

} // namespace sync_lines
