/*
 * Runs the sync loops of one database: a stream loop that opens an NDJSON HTTP stream for the sync
 * core, and an upload loop that hands queued local changes to the connector. Each StreamIteration
 * owns one reply. It turns the reply's status and lines into ControlEvents and sends them in
 * batches to the writer connection through submitControlBatch. It then passes the core's
 * instructions back to SyncClient::handleInstruction. Every loop holds the generation number from
 * start(), and stop() or a new start() changes that number, so older loops end at their next
 * check. stop() waits on m_loopsEnded until every loop has ended.
 */
#include "platform/sync/sync_client.h"

#include "platform/sqlite/connection.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/sqlite/transaction.h"
#include "platform/sync/connection_worker.h"
#include "platform/sync/database_error.h"
#include "platform/sync/guarded_future.h"
#include "platform/sync/row_change_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <qcorosignal.h>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcSync, "powersync.sync")

namespace powersync {

namespace {

QNetworkRequest serviceRequest(const QUrl& url, const Credentials& credentials) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The token goes out as "Token <token>" on every request to the service.
    request.setRawHeader("Authorization", "Token " + credentials.token.toUtf8());
    request.setRawHeader("User-Agent", "brelo-powersync/1.0");
    // Never follow a redirect with the token attached.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// The endpoint is dereferenced without a check. credentials() only caches and returns endpoints
// that parseEndpoint accepts. The path is appended, so a base of "/api" with "/sync/stream" gives
// "/api/sync/stream".
QUrl serviceUrl(const Credentials& credentials, const QString& path) {
    QUrl url = *parseEndpoint(credentials.endpoint);
    url.setPath(url.path() + path);
    return url;
}

// The statements of one batch of powersync_control calls, prepared once for all its events.
struct ControlStatements {
    // Prepared lazily inside the batch's transaction, and reused for each event of that batch.
    explicit ControlStatements(sqlite::Connection& connection)
        : control(connection.prepare(QStringLiteral("SELECT powersync_control(?, ?)")))
        , savepoint(connection.prepare(QStringLiteral("SAVEPOINT control_call")))
        , release(connection.prepare(QStringLiteral("RELEASE control_call")))
        , rollback(connection.prepare(QStringLiteral("ROLLBACK TO control_call"))) {}

    static void run(sqlite::Statement& statement) {
        // The reset comes first, so a statement stepped by an earlier event can run again; whether
        // a row comes back is ignored.
        statement.reset();
        (void)statement.step();
    }

    sqlite::Statement control;
    sqlite::Statement savepoint;
    sqlite::Statement release;
    sqlite::Statement rollback;
};

// One powersync_control call inside the caller's write transaction.
QByteArray runControl(sqlite::Statement& statement, const ControlEvent& event) {
    // Reset before binding, because the same statement serves every event of a batch.
    statement.reset();
    statement.bind(1, event.op);
    if (event.payload) {
        // Lines go in as TEXT, byte for byte as the service sent them.
        statement.bindText(2, *event.payload);
    } else {
        // An event without a payload passes SQL NULL as the second argument.
        statement.bind(2, QVariant());
    }
    QByteArray result;
    // If the call yields no row, the empty QByteArray is returned and parsed as the answer.
    if (statement.step()) {
        // The answer is JSON text: taken as the bytes SQLite holds, with no round trip through
        // a QVariant and UTF-16.
        const auto* text =
            reinterpret_cast<const char*>(sqlite3_column_text(statement.handle(), 0));
        result = QByteArray(text, sqlite3_column_bytes(statement.handle(), 0));
    }
    // The text pointer is valid only until the reset, so the bytes are copied first.
    statement.reset();
    return result;
}

} // namespace

// --- StreamIteration ---------------------------------------------------------------------------

StreamIteration::StreamIteration(SyncClient& client, QNetworkReply* reply)
    : QObject(&client)
    , m_client(client)
    , m_reply(reply) {
    // Reception and reply completion are routed through these three slots, which feed m_pending.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, &StreamIteration::onMetaData);
    QObject::connect(reply, &QIODevice::readyRead, this, &StreamIteration::onReadyRead);
    QObject::connect(reply, &QNetworkReply::finished, this, &StreamIteration::onReplyFinished);
}

StreamIteration::~StreamIteration() {
    // Disconnects before aborting, so the abort's finished signal cannot reach this object while
    // it is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void StreamIteration::enqueue(ControlEvent event) {
    // Events that come after finish() are dropped.
    if (m_finished) {
        return;
    }
    m_pending.push_back(std::move(event));
    pump();
}

void StreamIteration::abort() {
    finish();
}

void StreamIteration::onMetaData() {
    // Only a 200 status marks the stream as established. Any other status is recorded, and the
    // body is then collected as an error text.
    if (m_established || m_reply.isNull()) {
        return;
    }
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_httpStatus == 200) {
        m_established = true;
        enqueue({QStringLiteral("connection"), QByteArray("established")});
    }
}

void StreamIteration::onReadyRead() {
    if (m_reply.isNull() || m_finished) {
        return;
    }
    // readyRead can come before metaDataChanged, so the status is checked here too.
    onMetaData();
    if (!m_established) {
        // An error answer: keep its body for the message (bounded).
        m_errorBody.append(m_reply->readAll());
        // Keeps the first 4096 bytes; later error bytes are cut off.
        m_errorBody.truncate(4096);
        return;
    }
    // append returns the complete lines; a partial last line stays in m_lines until more bytes
    // arrive.
    takeLines(m_lines.append(m_reply->readAll()));
    if (m_lines.pendingBytes() > NdjsonLines::kMaxLineBytes) {
        // No sync line is that long: whatever sends it would fill the memory.
        finish(QStringLiteral("The sync service sent a line of more than %1 bytes")
                   .arg(NdjsonLines::kMaxLineBytes));
    }
}

void StreamIteration::takeLines(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines) {
        m_pending.push_back({QStringLiteral("line_text"), line});
    }
    // This checks m_pending rather than `lines`. Events still waiting from earlier also count, and
    // the signal fires only once per iteration.
    if (!m_sawLine && !m_pending.empty()) {
        m_sawLine = true;
        emit firstLineReceived();
    }
    pump();
}

void StreamIteration::onReplyFinished() {
    if (m_finished || m_reply.isNull()) {
        return;
    }
    onMetaData();
    const QNetworkReply::NetworkError networkError = m_reply->error();
    // The status is checked before the network error, since a non-200 answer also sets an error. A
    // 401 therefore ends with the service's text, and streamLoop then drops the cached token.
    if (m_httpStatus != 0 && m_httpStatus != 200) {
        m_errorBody.append(m_reply->readAll());
        finish(QStringLiteral("The sync service answered %1: %2")
                   .arg(m_httpStatus)
                   .arg(QString::fromUtf8(m_errorBody.left(500)).trimmed()));
        return;
    }
    if (networkError != QNetworkReply::NoError) {
        finish(QStringLiteral("Sync stream failed: %1").arg(m_reply->errorString()));
        return;
    }
    // Reads the last bytes, then finish() on the line splitter yields a trailing line that has no
    // newline.
    QList<QByteArray> lines = m_lines.append(m_reply->readAll());
    lines.append(m_lines.finish());
    takeLines(lines);
    // The body ended cleanly: the core answers with CloseSyncStream.
    enqueue({QStringLiteral("connection"), QByteArray("end")});
}

void StreamIteration::pump() {
    // Only one batch is in flight at a time. Events that arrive meanwhile pile up in m_pending and
    // go out together once onBatchDone calls pump again.
    if (m_finished || m_batch != nullptr || m_pending.empty()) {
        return;
    }
    std::vector<ControlEvent> events(std::make_move_iterator(m_pending.begin()),
                                     std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    m_batch = new QFutureWatcher<ControlBatchResult>(this);
    QObject::connect(m_batch, &QFutureWatcherBase::finished, this, &StreamIteration::onBatchDone);
    m_batch->setFuture(m_client.submitControlBatch(std::move(events)));
}

void StreamIteration::onBatchDone() {
    ControlBatchResult result;
    try {
        // result() rethrows an exception raised on the writer, and it is treated like an error in
        // the result.
        result = m_batch->result();
    } catch (const std::exception& error) {
        result.error = QString::fromUtf8(error.what());
    }
    m_batch->deleteLater();
    m_batch = nullptr;
    // If the iteration ended while the batch ran, its instructions are discarded.
    if (m_finished) {
        return;
    }
    for (const core::Instruction& instruction : result.instructions) {
        // Instructions before a CloseSyncStream are handled, and those after it are not. The
        // stream then ends without an error.
        if (instruction.kind == core::Instruction::Kind::CloseSyncStream) {
            m_hideDisconnect = instruction.hideDisconnect;
            finish();
            return;
        }
        m_client.handleInstruction(instruction);
    }
    // Instructions are handled before the error, because the calls before the failing one were
    // committed.
    if (!result.error.isEmpty()) {
        finish(result.error);
        return;
    }
    // Sends the events that arrived while this batch ran.
    pump();
}

// Idempotent, and an empty error means a clean end. The reply is aborted and dropped, and finished
// is emitted exactly once.
void StreamIteration::finish(QString error) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_error = std::move(error);
    m_pending.clear();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    emit finished();
}

// --- SyncClient --------------------------------------------------------------------------------

SyncClient::SyncClient(Database& database)
    : m_database(database) {
    m_uploadTimer.setSingleShot(true);
    // Starts an upload only if the client is still active and no upload loop runs; otherwise the
    // timeout does nothing.
    QObject::connect(&m_uploadTimer, &QTimer::timeout, this, [this] {
        if (m_active && !m_uploadRunning) {
            uploadLoop(m_generation);
        }
    });
    // Lines are answered as they arrive; nothing may sit in a cache or a buffer.
    m_network.setCache(nullptr);
}

SyncClient::~SyncClient() {
    m_active = false;
    if (m_iteration) {
        // Keeps a still-running iteration from calling back into this destroyed client.
        m_iteration->disconnect(this);
    }
}

bool SyncClient::running(quint64 generation) const {
    return m_active && generation == m_generation;
}

std::chrono::milliseconds SyncClient::jittered(std::chrono::milliseconds delay) const {
    // The factor lies in [0.9, 1.1), so a 5000 ms delay becomes something between 4500 and 5500
    // ms.
    const double factor = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
    return std::chrono::milliseconds(qint64(double(delay.count()) * factor));
}

void SyncClient::updateStatus(const std::function<void(SyncStatus&)>& change) {
    // Reads, changes and writes back the whole status, so fields not touched by `change` are kept.
    SyncStatus status = m_database.currentStatus();
    change(status);
    m_database.setStatus(status);
}

void SyncClient::start(std::shared_ptr<BackendConnector> connector, SyncOptions options) {
    // The new generation makes running() false for loops from an earlier start().
    ++m_generation;
    m_active = true;
    m_connector = std::move(connector);
    m_options = std::move(options);
    // Drops the cached token, so the first iteration asks the new connector.
    m_credentials.reset();
    streamLoop(m_generation);
    // Changes made offline or before a crash go out at once.
    scheduleUpload();
}

QCoro::Task<> SyncClient::stop() {
    // Order matters: the generation is bumped first, then the open stream is aborted and every
    // sleep() is woken. After that, stop() waits until both the stream loop and the upload loop
    // have reported their end through endLoop().
    m_active = false;
    ++m_generation;
    m_uploadTimer.stop();
    if (m_iteration) {
        m_iteration->abort();
    }
    m_wake.wakeAll();
    while (m_loopsRunning > 0 || m_uploadRunning) {
        co_await m_loopsEnded.wait();
    }
    updateStatus([](SyncStatus& status) {
        status.connected = false;
        status.connecting = false;
        status.downloading = false;
        status.uploading = false;
        status.downloadedOperations = 0;
        status.totalOperations = 0;
    });
}

void SyncClient::endLoop() {
    // Wakes stop() only once no loop is left running.
    if (m_loopsRunning == 0 && !m_uploadRunning) {
        m_loopsEnded.wakeAll();
    }
}

QCoro::Task<> SyncClient::sleep(std::chrono::milliseconds delay, quint64 generation) {
    if (!running(generation)) {
        co_return;
    }
    // Each sleeper wakes every waiter on m_wake, so the loop checks again whether its own timer is
    // still active. stop() ends every sleep at once.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { m_wake.wakeAll(); });
    timer.start(delay);
    while (running(generation) && timer.isActive()) {
        co_await m_wake.wait();
    }
}

QFuture<ControlBatchResult> SyncClient::submitControlBatch(std::vector<ControlEvent> events) {
    // The QPointer lets the worker find out whether the Database still exists before posting
    // changes.
    QPointer<Database> database(&m_database);
    return m_database.writer().submit<ControlBatchResult>([events = std::move(events), database,
                                                           capture = m_database.rowChangeCapture()](
                                                              sqlite::Connection& connection) {
        ControlBatchResult result;
        std::optional<core::Instruction> lastStatus;
        // The events that arrived together share one transaction; each runs under its own
        // savepoint, so a failing call is undone alone while the calls before it, which the
        // core has already acted on, are committed.
        std::optional<sqlite::Transaction> transaction;
        try {
            // An immediate transaction takes the write lock at once. If that fails, nothing ran:
            // consumed stays 0 and only the error comes back.
            transaction.emplace(connection, sqlite::Transaction::Kind::Immediate);
        } catch (const std::exception& error) {
            result.error = QString::fromUtf8(error.what());
            return result;
        }
        std::optional<ControlStatements> statements;
        for (const ControlEvent& event : events) {
            // Counts the failing event too, and stays short of events.size() when a close or an
            // error ends the batch early.
            ++result.consumed;
            QList<core::Instruction> instructions;
            try {
                if (!statements) {
                    statements.emplace(connection);
                }
                ControlStatements::run(statements->savepoint);
                try {
                    instructions = core::parseInstructions(runControl(statements->control, event));
                } catch (...) {
                    statements->control.reset();
                    ControlStatements::run(statements->rollback);
                    ControlStatements::run(statements->release);
                    throw;
                }
                ControlStatements::run(statements->release);
            } catch (const std::exception& error) {
                result.error = QString::fromUtf8(error.what());
                break;
            }
            bool closed = false;
            // UpdateSyncStatus entries are merged to the newest one. Before a close, that status
            // is put in front, because onBatchDone stops at the close. For example, [status A,
            // log, status B, close] becomes [log, status B, close].
            for (core::Instruction& instruction : instructions) {
                // Progress updates come with every data line: only the newest matters.
                if (instruction.kind == core::Instruction::Kind::UpdateSyncStatus) {
                    lastStatus = std::move(instruction);
                    continue;
                }
                if (instruction.kind == core::Instruction::Kind::CloseSyncStream) {
                    closed = true;
                }
                if (closed && lastStatus) {
                    result.instructions.append(std::move(*lastStatus));
                    lastStatus.reset();
                }
                result.instructions.append(std::move(instruction));
            }
            // Events after a close in this batch are never run.
            if (closed) {
                break;
            }
        }
        // A status not yet placed goes last, after all other instructions.
        if (lastStatus) {
            result.instructions.append(std::move(*lastStatus));
        }
        try {
            // Commits even after a failed call, so the earlier successful calls are kept.
            transaction->commit();
        } catch (const std::exception& error) {
            // The core moved on in memory; the iteration must end and start afresh.
            result.error =
                QStringLiteral("cannot commit sync data: %1").arg(QString::fromUtf8(error.what()));
        }
        // The transaction is ended before the changes are collected, so the change event only
        // follows the commit or rollback.
        transaction.reset();
        // One change event for everything this transaction committed, with the ids of the
        // downloaded rows as for local writes.
        Database::takeAndPostChanges(database, connection, *capture);
        return result;
    });
}

QCoro::Task<QList<core::Instruction>> SyncClient::control(QString op,
                                                          std::optional<QByteArray> payload) {
    // A single event through the same batch path; an error in the result becomes a DatabaseError.
    std::vector<ControlEvent> events;
    events.push_back(ControlEvent{std::move(op), std::move(payload)});
    const QFuture<ControlBatchResult> batch = submitControlBatch(std::move(events));
    const ControlBatchResult result = co_await guarded(this, batch);
    if (!result.error.isEmpty()) {
        throw DatabaseError(result.error);
    }
    co_return result.instructions;
}

void SyncClient::handleInstruction(const core::Instruction& instruction) {
    using Kind = core::Instruction::Kind;
    switch (instruction.kind) {
    case Kind::LogLine:
        // Severities other than WARNING and INFO are logged at debug level.
        if (instruction.logSeverity == QLatin1String("WARNING")) {
            qCWarning(lcSync).noquote() << instruction.logLine;
        } else if (instruction.logSeverity == QLatin1String("INFO")) {
            qCInfo(lcSync).noquote() << instruction.logLine;
        } else {
            qCDebug(lcSync).noquote() << instruction.logLine;
        }
        break;
    case Kind::UpdateSyncStatus:
        // Only the core's fields are copied; the uploading flag and the error texts stay as they
        // were.
        updateStatus([&](SyncStatus& status) {
            const core::CoreStatus& core = instruction.status;
            status.connected = core.connected;
            status.connecting = core.connecting;
            status.downloading = core.downloading;
            status.downloadedOperations = core.downloadedOperations;
            status.totalOperations = core.totalOperations;
            status.hasSynced = core.hasSynced;
            status.lastSyncedAt = core.lastSyncedAt;
        });
        break;
    case Kind::FetchCredentials:
        // Either way the token in hand is done for.
        m_credentials.reset();
        // An expired token is just dropped, and the next credentials() call fetches a new one. One
        // that has not expired yet is fetched now, in the background.
        if (!instruction.didExpire) {
            prefetchCredentials();
        }
        break;
    case Kind::DidCompleteSync:
        updateStatus([](SyncStatus& status) { status.downloadError.clear(); });
        break;
    case Kind::EstablishSyncStream:
        // Only logged; the open stream keeps running.
        qCWarning(lcSync) << "the sync core asked for a stream while one is open";
        break;
    case Kind::CloseSyncStream:
    case Kind::Other:
        break;
    }
}

void SyncClient::onFirstLine() {
    // Once the stream delivers data, queued local changes are scheduled for upload too.
    scheduleUpload();
}

void SyncClient::prefetchCredentials() {
    // The coroutine starts at once and is not awaited. The generation it keeps stops it from
    // enqueuing into a stream of a later start().
    [](SyncClient* self, quint64 generation) -> QCoro::Task<> {
        try {
            const std::optional<Credentials> fresh = co_await self->credentials();
            if (fresh && self->running(generation) && self->m_iteration) {
                // The stream restarts at once with the new token.
                self->m_iteration->enqueue({QStringLiteral("refreshed_token"), std::nullopt});
            }
        } catch (const std::exception& error) {
            // The stream keeps going until the token runs out; the next connect asks again.
            qCWarning(lcSync) << "cannot refresh credentials:" << error.what();
        }
    }(this, m_generation);
}

QCoro::Task<std::optional<Credentials>> SyncClient::credentials() {
    // Serializes fetches: a caller that arrives during a fetch waits, then uses the cache that
    // fetch filled.
    while (m_fetchingCredentials) {
        co_await m_credentialsFetched.wait();
    }
    if (m_credentials) {
        // Credentials without expiresAt never count as expired; an expiry equal to the current
        // time already counts.
        const bool expired = m_credentials->expiresAt &&
                             *m_credentials->expiresAt <= QDateTime::currentDateTimeUtc();
        if (!expired) {
            // A copy: QCoro moves from an lvalue given to co_return.
            const std::optional<Credentials> cached = m_credentials;
            co_return cached;
        }
        m_credentials.reset();
    }
    // The local copy keeps the connector alive across the await even if start() replaces
    // m_connector.
    const std::shared_ptr<BackendConnector> connector = m_connector;
    if (!connector) {
        co_return std::nullopt;
    }
    m_fetchingCredentials = true;
    std::optional<Credentials> fetched;
    QString failure;
    try {
        fetched = co_await guardedTask(this, connector->fetchCredentials());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Cleared and woken before any throw, so that waiting callers do not hang when the fetch
    // fails.
    m_fetchingCredentials = false;
    m_credentialsFetched.wakeAll();
    if (!failure.isEmpty()) {
        throw DatabaseError(QStringLiteral("Cannot fetch credentials: %1").arg(failure));
    }
    if (!fetched) {
        co_return std::nullopt;
    }
    // Checked before caching, so serviceUrl can dereference parseEndpoint without a check.
    if (!parseEndpoint(fetched->endpoint)) {
        throw DatabaseError(
            QStringLiteral("Invalid sync endpoint \"%1\": an absolute http or https URL is needed")
                .arg(fetched->endpoint));
    }
    if (fetched->token.isEmpty()) {
        throw DatabaseError(QStringLiteral("The credentials carry no token"));
    }
    m_credentials = fetched;
    co_return fetched;
}

QCoro::Task<> SyncClient::streamLoop(quint64 generation) {
    ++m_loopsRunning;
    // Each pass runs one iteration and always sends "stop" to the core. It then reports the
    // outcome, and unless the disconnect is hidden, it resets the connection status and waits a
    // jittered retryDelay before reconnecting.
    while (running(generation)) {
        IterationOutcome outcome;
        try {
            outcome = co_await runIteration(generation);
        } catch (const std::exception& error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        try {
            // Ends the core's iteration; what it says about that no longer matters.
            co_await control(QStringLiteral("stop"), std::nullopt);
        } catch (const std::exception& error) {
            qCWarning(lcSync) << "stopping the sync iteration failed:" << error.what();
        }
        // Checked after "stop", so a stopped loop leaves the status to stop().
        if (!running(generation)) {
            break;
        }
        if (outcome.httpStatus == 401) {
            // A 401 means the cached token is rejected, so the next iteration fetches a new one.
            m_credentials.reset();
        }
        if (!outcome.error.isEmpty()) {
            qCWarning(lcSync).noquote() << outcome.error;
            updateStatus([&](SyncStatus& status) { status.downloadError = outcome.error; });
        }
        // With hideDisconnect set, as after a refreshed token, the stream reconnects at once and
        // keeps its status.
        if (!outcome.hideDisconnect) {
            updateStatus([](SyncStatus& status) {
                status.connected = false;
                status.connecting = false;
                status.downloading = false;
                status.downloadedOperations = 0;
                status.totalOperations = 0;
            });
            co_await sleep(jittered(m_options.retryDelay), generation);
        }
    }
    // Counts this loop as ended and wakes stop() if the upload loop has ended too.
    --m_loopsRunning;
    endLoop();
}

QCoro::Task<IterationOutcome> SyncClient::runIteration(quint64 generation) {
    QJsonObject startOptions;
    // For example, parameters {"team": "a"} go to the core as {"parameters":{"team":"a"}}.
    startOptions.insert(QStringLiteral("parameters"),
                        QJsonObject::fromVariantMap(m_options.parameters));
    const QByteArray startPayload = QJsonDocument(startOptions).toJson(QJsonDocument::Compact);
    const QList<core::Instruction> instructions =
        co_await control(QStringLiteral("start"), startPayload);
    QByteArray requestBody;
    // The EstablishSyncStream request becomes the POST body. Other instructions are handled here,
    // except CloseSyncStream, which is ignored.
    for (const core::Instruction& instruction : instructions) {
        if (instruction.kind == core::Instruction::Kind::EstablishSyncStream) {
            requestBody = instruction.streamRequest;
        } else if (instruction.kind != core::Instruction::Kind::CloseSyncStream) {
            handleInstruction(instruction);
        }
    }
    if (requestBody.isEmpty()) {
        throw DatabaseError(QStringLiteral("The sync core did not ask for a stream"));
    }
    const std::optional<Credentials> credentials = co_await this->credentials();
    // A stop during the await returns an empty outcome, and streamLoop then leaves its loop.
    if (!running(generation)) {
        co_return IterationOutcome{};
    }
    if (!credentials) {
        throw DatabaseError(QStringLiteral("Not signed in: no credentials for the sync service"));
    }
    QNetworkRequest request =
        serviceRequest(serviceUrl(*credentials, QStringLiteral("/sync/stream")), *credentials);
    request.setRawHeader("Accept", "application/x-ndjson");
    QNetworkReply* reply = m_network.post(request, requestBody);
    auto* iteration = new StreamIteration(*this, reply);
    // Kept in m_iteration so other code can enqueue events into the open stream.
    m_iteration = iteration;
    QObject::connect(iteration, &StreamIteration::firstLineReceived, this,
                     &SyncClient::onFirstLine);
    // After a stop here, finished has already been emitted. That is why the await below is skipped
    // when the iteration has already finished; awaiting the signal would never resume.
    if (!running(generation)) {
        iteration->abort();
    }
    if (!iteration->isFinished()) {
        co_await qCoro(iteration, &StreamIteration::finished);
    }
    // Read before deleteLater, while the iteration still exists.
    IterationOutcome outcome{iteration->hideDisconnect(), iteration->error(),
                             iteration->httpStatus()};
    m_iteration = nullptr;
    iteration->deleteLater();
    co_return outcome;
}

// --- uploads -----------------------------------------------------------------------------------

void SyncClient::onCrudChanged() {
    scheduleUpload();
}

void SyncClient::scheduleUpload() {
    if (!m_active) {
        return;
    }
    if (m_uploadRunning) {
        // The running round picks the new changes up before it ends.
        m_uploadRequested = true;
        return;
    }
    if (m_uploadTimer.isActive()) {
        return;
    }
    // Throttles rounds to one per crudThrottle. For example, with 1000 ms and the last round 300
    // ms ago, the timer waits 700 ms. Before the first round, sinceLast equals the throttle, so
    // the wait is 0.
    const qint64 sinceLast =
        m_lastUploadRound.isValid() ? m_lastUploadRound.elapsed() : m_options.crudThrottle.count();
    m_uploadTimer.start(
        std::chrono::milliseconds(qMax<qint64>(0, m_options.crudThrottle.count() - sinceLast)));
}

QCoro::Task<> SyncClient::uploadLoop(quint64 generation) {
    m_uploadRunning = true;
    // Repeats while changes were signalled during a round; uploading is set to false and endLoop
    // is called only when the loop ends.
    do {
        m_uploadRequested = false;
        m_lastUploadRound.start();
        try {
            co_await uploadRound(generation);
        } catch (const std::exception& error) {
            qCWarning(lcSync) << "upload round failed:" << error.what();
        }
    } while (m_uploadRequested && running(generation));
    m_uploadRunning = false;
    updateStatus([](SyncStatus& status) { status.uploading = false; });
    endLoop();
}

// Each pass looks at the oldest queued change. If there is none, the round ends with a write
// checkpoint. Otherwise the connector uploads, and the pass repeats until the queue is empty or
// the client stops.
QCoro::Task<> SyncClient::uploadRound(quint64 generation) {
    std::optional<qlonglong> previousFirst;
    while (running(generation)) {
        const QFuture<QList<QVariantMap>> firstQueued =
            m_database.submitRead(QStringLiteral("SELECT id FROM ps_crud ORDER BY id LIMIT 1"), {});
        const QList<QVariantMap> head = co_await guarded(this, firstQueued);
        if (head.isEmpty()) {
            updateStatus([](SyncStatus& status) { status.uploading = false; });
            co_await storeWriteCheckpoint(generation);
            co_return;
        }
        const qlonglong first = head.front().value(QStringLiteral("id")).toLongLong();
        // For example, if id 42 is still first after an upload, the connector completed nothing,
        // so it waits a retry delay instead of looping at once.
        if (previousFirst == first) {
            // The connector returned without completing: back off before handing it over again.
            qCInfo(lcSync) << "queued changes are still present after an upload; retrying later";
            updateStatus([](SyncStatus& status) { status.uploading = false; });
            co_await sleep(jittered(m_options.retryDelay), generation);
            previousFirst.reset();
            continue;
        }
        previousFirst = first;
        updateStatus([](SyncStatus& status) { status.uploading = true; });
        const std::shared_ptr<BackendConnector> connector = m_connector;
        QString failure;
        try {
            co_await guardedTask(this, connector->uploadData(m_database));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (failure.isEmpty()) {
            updateStatus([](SyncStatus& status) { status.uploadError.clear(); });
        } else {
            qCWarning(lcSync).noquote() << "upload failed:" << failure;
            updateStatus([&](SyncStatus& status) {
                status.uploadError = failure;
                status.uploading = false;
            });
            co_await sleep(jittered(m_options.retryDelay), generation);
            // Forgets the id after a failure, so the retry is not taken for a stalled connector.
            previousFirst.reset();
        }
    }
}

QCoro::Task<> SyncClient::storeWriteCheckpoint(quint64 generation) {
    // Only when every change was uploaded and no write checkpoint is known for them yet.
    struct Probe {
        bool pending = false;
        QVariant sequence;
    };
    while (running(generation)) {
        std::function<Probe(sqlite::Connection&)> readTarget = [](sqlite::Connection& connection) {
            sqlite::Transaction transaction(connection);
            Probe result;
            const QVariant target = connection.queryValue(
                QStringLiteral("SELECT powersync_control('target_checkpoint_request_id', NULL)"));
            const bool queueEmpty =
                connection.queryValue(QStringLiteral("SELECT count(*) FROM ps_crud"))
                    .toLongLong() == 0;
            // Pending only when the queue is empty and the core reports kPendingCheckpointTarget
            // as its current target.
            result.pending = queueEmpty && !target.isNull() &&
                             target.toLongLong() == core::kPendingCheckpointTarget;
            result.sequence = connection.queryValue(
                QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'ps_crud'"));
            transaction.commit();
            return result;
        };
        const QFuture<Probe> probed = m_database.writer().submit<Probe>(std::move(readTarget));
        const Probe probe = co_await guarded(this, probed);
        // A null sequence means sqlite_sequence has no row for ps_crud; then nothing is requested.
        if (!probe.pending || probe.sequence.isNull()) {
            co_return;
        }
        qlonglong checkpoint = 0;
        QString failure;
        std::optional<Credentials> credentials;
        try {
            credentials = co_await this->credentials();
            if (credentials) {
                checkpoint = co_await fetchWriteCheckpoint(*credentials);
            }
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // Without credentials, the request is left to a later round.
        if (failure.isEmpty() && !credentials) {
            co_return; // asked again at the next connect
        }
        if (!failure.isEmpty()) {
            // Without it, downloads stay gated: try again after the delay.
            qCWarning(lcSync).noquote() << "cannot fetch the write checkpoint:" << failure;
            co_await sleep(jittered(m_options.retryDelay), generation);
            continue;
        }
        if (!running(generation)) {
            co_return;
        }
        const qlonglong sequence = probe.sequence.toLongLong();
        std::function<bool(sqlite::Connection&)> storeTarget = [sequence, checkpoint](
                                                                   sqlite::Connection& connection) {
            sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
            const bool empty = connection.queryValue(QStringLiteral("SELECT count(*) FROM ps_crud"))
                                   .toLongLong() == 0;
            const QVariant current = connection.queryValue(
                QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'ps_crud'"));
            // For example, if the probe saw 17 and a local write during the request made it 18,
            // nothing is stored.
            if (!empty || current.toLongLong() != sequence) {
                return false; // new local writes: the next round asks again
            }
            connection.execute(
                QStringLiteral("SELECT powersync_control('target_checkpoint_request_id', ?)"),
                {QString::number(checkpoint)});
            transaction.commit();
            return true;
        };
        const QFuture<bool> storing = m_database.writer().submit<bool>(std::move(storeTarget));
        const bool stored = co_await guarded(this, storing);
        // Only an open stream gets the event; otherwise the stored target waits for the next
        // iteration.
        if (stored && m_iteration) {
            // Lets the core apply a checkpoint it kept back because of our local changes.
            m_iteration->enqueue({QStringLiteral("completed_upload"), std::nullopt});
        }
        co_return;
    }
}

QCoro::Task<qlonglong> SyncClient::fetchWriteCheckpoint(Credentials credentials) {
    QUrl url = serviceUrl(credentials, QStringLiteral("/write-checkpoint2.json"));
    QUrlQuery query;
    // The client id is read once and then reused for every later request.
    if (m_clientId.isEmpty()) {
        const QVariantMap row =
            co_await m_database.get(QStringLiteral("SELECT powersync_client_id() AS id"));
        m_clientId = row.value(QStringLiteral("id")).toString();
    }
    query.addQueryItem(QStringLiteral("client_id"), m_clientId);
    url.setQuery(query);
    QNetworkReply* reply = m_network.get(serviceRequest(url, credentials));
    QPointer<QNetworkReply> guard(reply);
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    // deleteLater takes effect only after control returns to the event loop, so the reply can
    // still be read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (status == 401) {
        m_credentials.reset();
    }
    if (status != 200) {
        throw DatabaseError(QStringLiteral("write checkpoint request to %1 failed (%2): %3")
                                .arg(url.toString(QUrl::RemoveQuery),
                                     status ? QString::number(status) : reply->errorString(),
                                     QString::fromUtf8(body.left(300))));
    }
    // Reads data.write_checkpoint; a missing field or a body that is not JSON yields an undefined
    // value.
    const QJsonValue value = QJsonDocument::fromJson(body)
                                 .object()
                                 .value(QLatin1String("data"))
                                 .toObject()
                                 .value(QLatin1String("write_checkpoint"));
    bool ok = false;
    const qlonglong checkpoint =
        value.isString() ? value.toString().toLongLong(&ok) : qlonglong(value.toDouble(-1));
    if ((value.isString() && !ok) || checkpoint <= 0) {
        throw DatabaseError(QStringLiteral("unexpected write checkpoint answer: %1")
                                .arg(QString::fromUtf8(body.left(300))));
    }
    co_return checkpoint;
}

} // namespace powersync
