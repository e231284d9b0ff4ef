#pragma once

#include "platform/sync/backend_connector.h"
#include "platform/sync/core_instructions.h"
#include "platform/sync/credentials.h"
#include "platform/sync/database.h"
#include "platform/sync/guarded_future.h"
#include "platform/sync/ndjson_lines.h"
#include "platform/sync/sync_status.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <qcorotask.h>

class QNetworkReply;

namespace powersync {

class Database;

// One call of powersync_control, queued in stream order.
struct ControlEvent {
    QString op;
    std::optional<QByteArray> payload; // UTF-8 text; none binds NULL
};

// What the writer thread made of a batch of control events.
struct ControlBatchResult {
    int consumed = 0; // events handled (the batch stops after a CloseSyncStream or an error)
    QList<core::Instruction> instructions;
    QString error; // empty when every call succeeded
};

struct IterationOutcome {
    bool hideDisconnect = false; // restart at once, without showing a disconnect
    QString error;
    int httpStatus = 0;
};

// One connection of the sync stream: reads the HTTP body, splits it into lines and feeds them,
// with the other control events, in order to the core on the writer thread.
class StreamIteration : public QObject {
    Q_OBJECT

public:
    StreamIteration(SyncClient& client, QNetworkReply* reply);
    ~StreamIteration() override;

    // Queues a control event behind the lines received so far.
    void enqueue(ControlEvent event);
    // Ends the iteration now (disconnect).
    void abort();

    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] bool hideDisconnect() const { return m_hideDisconnect; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] int httpStatus() const { return m_httpStatus; }

signals:
    void finished();
    void firstLineReceived();

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    // Queues complete lines of the stream for the core.
    void takeLines(const QList<QByteArray>& lines);
    void pump();
    void onBatchDone();
    void finish(QString error = {});

    SyncClient& m_client;
    QPointer<QNetworkReply> m_reply;
    NdjsonLines m_lines;
    QByteArray m_errorBody;
    std::deque<ControlEvent> m_pending;
    QFutureWatcher<ControlBatchResult>* m_batch = nullptr;
    int m_httpStatus = 0;
    bool m_established = false;
    bool m_sawLine = false;
    bool m_finished = false;
    bool m_hideDisconnect = false;
    QString m_error;
};

// The sync loop and the upload loop of one Database. Lives on the Database's thread.
class SyncClient : public QObject {
    Q_OBJECT

public:
    explicit SyncClient(Database& database);
    ~SyncClient() override;

    void start(std::shared_ptr<BackendConnector> connector, SyncOptions options);
    // Completes when the stream loop and the upload loop have ended.
    QCoro::Task<> stop();
    [[nodiscard]] bool isActive() const { return m_active; }

    // The upload queue changed (a local write or a completed upload).
    void onCrudChanged();

    // Runs a batch of control events on the writer thread (used by StreamIteration).
    QFuture<ControlBatchResult> submitControlBatch(std::vector<ControlEvent> events);
    // Carries out one instruction (CloseSyncStream is the caller's business).
    void handleInstruction(const core::Instruction& instruction);
    void onFirstLine();

private:
    QCoro::Task<> streamLoop(quint64 generation);
    QCoro::Task<IterationOutcome> runIteration(quint64 generation);
    QCoro::Task<> uploadLoop(quint64 generation);
    QCoro::Task<> uploadRound(quint64 generation);
    QCoro::Task<> storeWriteCheckpoint(quint64 generation);
    QCoro::Task<qlonglong> fetchWriteCheckpoint(Credentials credentials);
    QCoro::Task<std::optional<Credentials>> credentials();
    void prefetchCredentials();
    QCoro::Task<> sleep(std::chrono::milliseconds delay, quint64 generation);
    QCoro::Task<QList<core::Instruction>> control(QString op, std::optional<QByteArray> payload);
    void scheduleUpload();
    void updateStatus(const std::function<void(SyncStatus&)>& change);
    [[nodiscard]] std::chrono::milliseconds jittered(std::chrono::milliseconds delay) const;
    [[nodiscard]] bool running(quint64 generation) const;
    void endLoop();

    Database& m_database;
    QNetworkAccessManager m_network;
    std::shared_ptr<BackendConnector> m_connector;
    SyncOptions m_options;
    quint64 m_generation = 0;
    bool m_active = false;
    int m_loopsRunning = 0;

    std::optional<Credentials> m_credentials;
    bool m_fetchingCredentials = false;
    QString m_clientId;

    QPointer<StreamIteration> m_iteration;

    WaitQueue m_loopsEnded{this};
    WaitQueue m_wake{this};
    WaitQueue m_credentialsFetched{this};

    bool m_uploadRunning = false;
    bool m_uploadRequested = false;
    QTimer m_uploadTimer;
    QElapsedTimer m_lastUploadRound;
};

} // namespace powersync
