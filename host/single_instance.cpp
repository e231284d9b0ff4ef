/*
 * Decides at start-up whether this process runs or hands its links to one that does. claim() tries
 * the lock file without waiting; on success listen() clears a leftover socket and serves it, and
 * accept() reads each connection up to a newline as one JSON line. When another process holds the
 * lock, handOver() keeps trying to connect for a few seconds, writes the line and waits for "ok".
 * The lock path and the socket name both derive from a hash of the user and the cleaned data
 * folder, so both sides meet on the same names.
 */
#include "single_instance.h"

#include "host_log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Timeouts in milliseconds: how long handOver() waits for "ok", how long it keeps retrying to
// connect, and how long a served connection may stay silent before it is aborted.
constexpr int answerTimeoutMs = 10'000;
constexpr int connectTimeoutMs = 5'000;
constexpr int idleConnectionMs = 5'000;

// The user and the data folder, as a short name.
QString instanceKey(const QString& dataFolder) {
#ifdef Q_OS_WIN
    // On Windows the user is the domain and account name from the environment; elsewhere it is the
    // numeric user id.
    const QString user =
        qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME");
#else
    const QString user = QString::number(::getuid());
#endif
    // SHA-256 over user, newline and cleaned folder, keeping 16 hex digits; cleanPath makes "a/b/"
    // and "a/b" give the same key.
    const QByteArray digest =
        QCryptographicHash::hash((user + QLatin1Char('\n') + QDir::cleanPath(dataFolder)).toUtf8(),
                                 QCryptographicHash::Sha256);
    return QStringLiteral("brelo-") + QString::fromLatin1(digest.toHex().left(16));
}

// The user's own runtime folder (private to them on Linux).
QString runtimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    QDir().mkpath(folder);
    return folder;
}

QString lockPath(const QString& dataFolder) {
    return QDir(runtimeFolder()).filePath(instanceKey(dataFolder) + QStringLiteral(".lock"));
}

QString socketName(const QString& dataFolder) {
#ifdef Q_OS_WIN
    // A named pipe; its name carries the user.
    return instanceKey(dataFolder);
#else
    return QDir(runtimeFolder()).filePath(instanceKey(dataFolder) + QStringLiteral(".socket"));
#endif
}

QByteArray handOverMessage(const QStringList& links) {
    return QJsonDocument(QJsonObject{{QStringLiteral("links"), QJsonArray::fromStringList(links)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// The links of a hand-over line; nothing when it is not one.
std::optional<QStringList> linksOf(const QByteArray& line) {
    // A parse error, a non-object document, a missing or non-array "links", or any non-string
    // element rejects the whole line.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue links = document.object().value(QLatin1String("links"));
    if (!links.isArray()) {
        return std::nullopt;
    }
    QStringList result;
    for (const QJsonValue& link : links.toArray()) {
        if (!link.isString()) {
            return std::nullopt;
        }
        result.append(link.toString());
    }
    return result;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent)
    , m_serverName(socketName(dataFolder))
    , m_lock(lockPath(dataFolder)) {
    // Held for the whole run: only a lock whose program has ended is stale.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    m_server.close();
}

SingleInstance::Role SingleInstance::claim(const QStringList& links) {
    if (m_lock.tryLock(0)) {
        listen();
        return Role::Running;
    }
    // Any error other than LockFailedError (another process holds the lock) means the lock file
    // itself could not be used, so neither role can be decided.
    if (m_lock.error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("Cannot tell whether Brelo is already running: %1 cannot be "
                                 "written.")
                      .arg(QDir::toNativeSeparators(m_lock.fileName()));
        return Role::Failed;
    }
    return handOver(links);
}

void SingleInstance::listen() {
    // A socket left behind by a program that ended without closing it; the lock says that
    // program is gone.
    QLocalServer::removeServer(m_serverName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverName)) {
        // The program still runs; only links from later starts cannot reach it.
        qCWarning(lcHost, "Brelo: links from other starts cannot arrive: %s",
                  qPrintable(m_server.errorString()));
        return;
    }
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A start that connects and says nothing is let go.
        QTimer::singleShot(idleConnectionMs, socket, &QLocalSocket::abort);
        // The buffer is shared by the lambda's copies across readyRead calls, since one line may
        // arrive in several chunks.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
            if (received->contains('\n')) {
                return; // answered already
            }
            // Reading at most one byte past the limit caps the buffer at maxMessageSize + 1, which
            // is exactly enough to tell an oversized line from one at the limit.
            received->append(socket->read(maxMessageSize + 1 - received->size()));
            const qsizetype end = received->indexOf('\n');
            if (end < 0) {
                if (received->size() > maxMessageSize) {
                    socket->abort();
                }
                return;
            }
            const std::optional<QStringList> links = linksOf(received->left(end));
            if (!links) {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
            // activated() fires only for a well-formed line; bytes after the first newline are
            // ignored.
            emit activated(*links);
        });
    }
}

SingleInstance::Role SingleInstance::handOver(const QStringList& links) {
    const QByteArray message = handOverMessage(links);
    // This mirrors the receiver's limit, so a line that would be aborted there fails here with a
    // clear message instead.
    if (message.size() > maxMessageSize) {
        m_error = QStringLiteral("The links are too long to hand to the running Brelo.");
        return Role::Failed;
    }
    QLocalSocket socket;
    // The running program may have taken the lock a moment ago and not listen yet.
    const QDeadlineTimer connecting(connectTimeoutMs);
    // Each attempt waits up to 500 ms and is followed by a 50 ms pause, until connectTimeoutMs has
    // passed.
    while (true) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(500)) {
            break;
        }
        if (connecting.hasExpired()) {
            m_error = QStringLiteral("Brelo is already running but cannot be reached: %1")
                          .arg(socket.errorString());
            return Role::Failed;
        }
        socket.abort();
        QThread::msleep(50);
    }
    socket.write(message);
    const QDeadlineTimer answering(answerTimeoutMs);
    QByteArray answer;
    // The loop flushes the message, then reads until a newline, the deadline or a disconnect; the
    // final readAll catches bytes that arrived with the receiver's close.
    while (!answer.contains('\n') && !answering.hasExpired() &&
           socket.state() == QLocalSocket::ConnectedState) {
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(static_cast<int>(answering.remainingTime()));
        } else if (socket.waitForReadyRead(static_cast<int>(answering.remainingTime()))) {
            answer += socket.readAll();
        }
    }
    answer += socket.readAll();
    if (!answer.startsWith("ok\n")) {
        m_error = QStringLiteral("Brelo is already running but did not answer.");
        return Role::Failed;
    }
    return Role::HandedOver;
}
