/*
 * Drives one device process. It starts the driver with its home folder, writes JSON commands
 * tagged with a sequence number to its standard input, and reads newline-separated JSON lines from
 * its standard output. Answers are stored by sequence number, and answers to data-changing
 * commands also become OperationRecords. Callers send a command, then poll answer() or abandoned()
 * while events are processed. When the process ends, every pending command is abandoned, and those
 * the driver had reported as performing become Unknown records. A status line can kill the process
 * when an armed trigger matches.
 */
#include "device_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace chaos {

namespace {

// Commands that change data; the rest (state, offline, online) are not operations.
bool isOperation(const QString& op) {
    // The answer's "command" field is classified here, so a "random" request is recorded only
    // through the concrete op the driver reports in its answer.
    static const QSet<QString> reads{u"state"_s, u"offline"_s, u"online"_s, u"random"_s, u"quit"_s};
    return !reads.contains(op);
}

} // namespace

DeviceProcess::DeviceProcess(int index, QString user, QString home, QString program,
                             QObject* parent)
    : QObject(parent)
    , _index(index)
    , _user(std::move(user))
    , _home(std::move(home))
    , _program(std::move(program)) {
    connect(&_process, &QProcess::readyReadStandardOutput, this, &DeviceProcess::readLines);
    // Remaining output is read first, so answers written just before the exit are stored and not
    // abandoned.
    connect(&_process, &QProcess::finished, this, [this] {
        readLines();
        _ready = false;
        abandonPending();
    });
}

DeviceProcess::~DeviceProcess() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished();
    }
}

// Answers, pending and abandoned sets and the sequence counter survive a restart, so sequence
// numbers stay unique across the process's lives.
void DeviceProcess::start(const QString& sessionFile) {
    QDir().mkpath(_home);
    QStringList arguments{u"--home"_s, _home, u"--label"_s, u"c"_s + QString::number(_index)};
    if (!sessionFile.isEmpty()) {
        arguments << u"--session"_s << sessionFile;
    }
    _ready = false;
    // Drops any partial line left by a killed process, so it is not joined to the new process's
    // first line.
    _buffer.clear();
    _trigger = KillTrigger::None;
    // The driver's log, kept across restarts for a failure's report.
    _process.setStandardErrorFile(QDir(_home).filePath(u"log.txt"_s), QIODevice::Append);
    _process.start(_program, arguments);
}

bool DeviceProcess::running() const {
    return _process.state() != QProcess::NotRunning;
}

void DeviceProcess::kill() {
    if (_process.state() == QProcess::NotRunning) {
        return;
    }
    // waitForFinished delivers the finished signal, so pending commands are abandoned before kill
    // returns.
    _process.kill(); // SIGKILL
    _process.waitForFinished();
}

void DeviceProcess::quit() {
    if (_process.state() == QProcess::NotRunning) {
        return;
    }
    // Written without a sequence number, so nothing waits for an answer. Closing the channel also
    // gives the driver end of input.
    _process.write("{\"op\":\"quit\"}\n");
    _process.closeWriteChannel();
    if (!_process.waitForFinished(30'000)) {
        _troubles.append(u"c"_s + QString::number(_index) + u" did not end when asked"_s);
        kill();
    }
}

qint64 DeviceProcess::send(QJsonObject command) {
    // A number is assigned even when the process is down, and is abandoned at once, so a caller's
    // wait ends immediately.
    const qint64 seq = _nextSeq++;
    command.insert(u"seq"_s, seq);
    if (_process.state() != QProcess::Running) {
        _abandoned.insert(seq);
        return seq;
    }
    // Pending starts with an empty command. Only a "performing" line fills it, so abandonPending
    // records Unknown only for commands the driver had begun.
    _pending.insert(seq, {});
    _process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    return seq;
}

std::optional<QJsonObject> DeviceProcess::answer(qint64 seq) const {
    return _answers.contains(seq) ? std::optional(_answers.value(seq)) : std::nullopt;
}

bool DeviceProcess::abandoned(qint64 seq) const {
    return _abandoned.contains(seq);
}

void DeviceProcess::readLines() {
    _buffer += _process.readAllStandardOutput();
    qsizetype end = 0;
    // Only complete lines are handled. An unfinished tail stays in _buffer for the next read.
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const QByteArray line = _buffer.left(end);
        _buffer.remove(0, end + 1);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            _troubles.append(u"c"_s + QString::number(_index) + u" wrote: "_s +
                             QString::fromUtf8(line.left(200)));
            continue;
        }
        handleLine(document.object());
        // A status line can kill the process. After that, no later line in the buffer is handled.
        if (_process.state() == QProcess::NotRunning) {
            return;
        }
    }
}

void DeviceProcess::handleLine(const QJsonObject& line) {
    const QString event = line.value(u"event"_s).toString();
    // Every line goes to the journal except status events and state answers.
    if (event != u"status"_s && !line.contains(u"state"_s)) {
        // What the device did, for a failure's report.
        QFile journal(QDir(_home).filePath(u"operations.jsonl"_s));
        if (journal.open(QIODevice::Append)) {
            journal.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    if (event == u"ready"_s) {
        _ready = true;
    } else if (event == u"performing"_s) {
        const QJsonObject command = line.value(u"command"_s).toObject();
        _pending.insert(command.value(u"seq"_s).toInteger(), command);
    } else if (event == u"status"_s) {
        // A trigger fires at most once: it is cleared before the kill, so the finished handler's
        // readLines cannot fire it again.
        const bool fire =
            (_trigger == KillTrigger::Upload && line.value(u"uploading"_s).toBool()) ||
            (_trigger == KillTrigger::Download && line.value(u"downloading"_s).toBool());
        if (fire) {
            const KillTrigger trigger = _trigger;
            _trigger = KillTrigger::None;
            kill();
            emit killedByTrigger(trigger);
        }
    } else if (line.contains(u"seq"_s)) {
        const qint64 seq = line.value(u"seq"_s).toInteger();
        _pending.remove(seq);
        _answers.insert(seq, line);
        const QJsonObject command = line.value(u"command"_s).toObject();
        if (isOperation(command.value(u"op"_s).toString())) {
            OperationRecord record;
            record.device = _index;
            record.user = _user;
            record.command = command;
            record.effect = line.value(u"effect"_s).toObject();
            record.outcome = line.value(u"ok"_s).toBool() ? OperationRecord::Outcome::Returned
                                                          : OperationRecord::Outcome::Failed;
            record.returnedAt = line.value(u"returned_at"_s).toInteger();
            _records.append(record);
        }
    }
}

// Called when the process finishes. returnedAt is the current time, so any write the operation
// made comes before it.
void DeviceProcess::abandonPending() {
    for (auto it = _pending.begin(); it != _pending.end(); ++it) {
        _abandoned.insert(it.key());
        if (!it.value().isEmpty() && isOperation(it.value().value(u"op"_s).toString())) {
            OperationRecord record;
            record.device = _index;
            record.user = _user;
            record.command = it.value();
            record.outcome = OperationRecord::Outcome::Unknown;
            // Ended by the kill: whatever it wrote, it wrote before now.
            record.returnedAt = QDateTime::currentMSecsSinceEpoch();
            _records.append(record);
        }
    }
    _pending.clear();
}

} // namespace chaos
