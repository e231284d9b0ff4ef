#pragma once

// One brelo_chaos_driver process as the runner sees it: started on its home folder (and so on
// the same local database after every restart), told commands line by line, killed with
// SIGKILL now or as soon as it reports an upload or a download under way.

#include "chaos_checks.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <optional>

namespace chaos {

class DeviceProcess : public QObject {
    Q_OBJECT

public:
    enum class KillTrigger { None, Upload, Download };

    DeviceProcess(int index, QString user, QString home, QString program,
                  QObject* parent = nullptr);
    ~DeviceProcess() override;

    [[nodiscard]] int index() const { return _index; }
    [[nodiscard]] const QString& user() const { return _user; }
    [[nodiscard]] const QString& home() const { return _home; }

    // Starts the driver (signing in with `sessionFile` the first time).
    void start(const QString& sessionFile = {});
    [[nodiscard]] bool running() const;
    [[nodiscard]] bool ready() const { return _ready; }
    // SIGKILL. Commands it had started become records of unknown outcome.
    void kill();
    void setKillTrigger(KillTrigger trigger) { _trigger = trigger; }
    [[nodiscard]] KillTrigger killTrigger() const { return _trigger; }
    // Ends the driver after its last command.
    void quit();

    // Sends a command; its answer arrives under the returned number.
    qint64 send(QJsonObject command);
    // The answer to `seq`, once it came.
    [[nodiscard]] std::optional<QJsonObject> answer(qint64 seq) const;
    // Whether `seq` will never be answered (the device died).
    [[nodiscard]] bool abandoned(qint64 seq) const;

    // Every operation the device was told to perform and has answered or died performing.
    [[nodiscard]] const QList<OperationRecord>& records() const { return _records; }

    // Whether the driver ever wrote something the runner could not read.
    [[nodiscard]] const QStringList& troubles() const { return _troubles; }

signals:
    // It was killed by its trigger.
    void killedByTrigger(chaos::DeviceProcess::KillTrigger trigger);

private:
    void readLines();
    void handleLine(const QJsonObject& line);
    void abandonPending();

    int _index;
    QString _user;
    QString _home;
    QString _program;
    QProcess _process;
    QByteArray _buffer;
    bool _ready = false;
    KillTrigger _trigger = KillTrigger::None;
    qint64 _nextSeq = 1;
    // Sent and not yet answered: seq -> the concrete command once it is announced.
    QHash<qint64, QJsonObject> _pending;
    QHash<qint64, QJsonObject> _answers;
    QSet<qint64> _abandoned;
    QList<OperationRecord> _records;
    QStringList _troubles;
};

} // namespace chaos
