#pragma once

// A scripted stand-in for the sync service on loopback, for tests of the sync client's stream
// handling: the test decides every line the client receives and how each request is answered.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class FakeSyncService : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;                      // with the query
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    FakeSyncService();

    [[nodiscard]] QString endpoint() const;

    // Requests received so far, in order.
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] int streamRequestCount() const;
    [[nodiscard]] QJsonObject lastStreamBody() const;

    // The next /sync/stream requests are answered with this status and body instead.
    void failNextStreams(int status, int count = 1, QByteArray body = "{}");
    // Write checkpoint numbers handed out (increasing from this value).
    void setNextWriteCheckpoint(qlonglong next) { m_nextWriteCheckpoint = next; }
    [[nodiscard]] int writeCheckpointRequests() const { return m_writeCheckpointRequests; }

    // Whether a stream is open, and sending on it.
    [[nodiscard]] bool streamOpen() const { return !m_stream.isNull(); }
    void sendLine(const QJsonObject& line);
    void sendRaw(const QByteArray& bytes);
    // Ends the open stream cleanly, or cuts it in the middle of a line.
    void endStream();
    void cutStreamMidLine();

signals:
    void streamOpened();

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const Request& request);
    void sendChunk(const QByteArray& bytes);

    QTcpServer m_server;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    QPointer<QTcpSocket> m_stream;
    int m_failStatus = 0;
    int m_failCount = 0;
    QByteArray m_failBody;
    qlonglong m_nextWriteCheckpoint = 1;
    int m_writeCheckpointRequests = 0;
};

// Lines of the sync protocol. Checksums only have to add up; the client does not recompute them.
namespace sync_lines {

struct Op {
    QString opId;
    QString op; // PUT or REMOVE
    QString type;
    QString id;
    QJsonObject data;
    quint32 checksum;
};

struct Bucket {
    QString name;
    quint32 checksum;
    int count;
};

QJsonObject checkpoint(const QString& lastOpId, const QList<Bucket>& buckets,
                       const QString& writeCheckpoint = {});
QJsonObject checkpointDiff(const QString& lastOpId, const QList<Bucket>& updated,
                           const QStringList& removed = {}, const QString& writeCheckpoint = {});
QJsonObject data(const QString& bucket, const QList<Op>& ops);
QJsonObject checkpointComplete(const QString& lastOpId);
QJsonObject tokenExpiresIn(int seconds);

} // namespace sync_lines
