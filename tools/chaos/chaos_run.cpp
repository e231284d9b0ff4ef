/*
 * Runs one chaos schedule end to end against the local backend and fills a RunReport. Run owns the
 * users, the device processes and the invite codes found so far, and its calls go in a fixed
 * order: setUp, then each step followed by its pause, then drain, then judge. An exception
 * anywhere stops that order and becomes a trouble. Whatever happened, every device is asked to
 * quit and the backend is reset before the report is returned. collect fills the device states and
 * backend views that both drain and judge read.
 */
#include "chaos_run.h"

#include "device_process.h"
#include "support/backend_admin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::HttpResult;

namespace chaos {

namespace {

// Lets the devices work until `done` holds or the time is up; returns `done`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // The deadline is checked only after `done` has been seen false, so a `done` that already
    // holds returns true even with a zero timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Waits for events for at most 20 ms instead of spinning. Device output is read and kill
        // triggers fire during this call, so `done` sees fresh state on each pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The predicate never holds, so this always runs the full `ms` while still handling device output,
// unlike a plain sleep.
void pause(int ms) {
    (void)waitUntil([] { return false; }, ms);
}

// One user of the run: an e-mail of their own, and a session for looking at the backend.
struct User {
    QString email;
    QString id;
    QJsonObject session;
};

// Reads every row of `table` with the user's own access token, so the backend's row-level security
// decides what comes back. Any status other than 200 throws. A body that is not a JSON array gives
// an empty array.
QJsonArray restGet(const User& user, const QString& table) {
    QUrl url = BackendAdmin::supabaseUrl();
    url.setPath(u"/rest/v1/"_s + table);
    url.setQuery(u"select=*"_s);
    const QByteArray token = user.session.value(u"access_token"_s).toString().toUtf8();
    const HttpResult result = testing_support::httpRequest(
        "GET", url,
        {{"apikey", BackendAdmin::anonKey().toUtf8()}, {"Authorization", "Bearer " + token}});
    if (result.status != 200) {
        throw std::runtime_error("reading " + table.toStdString() +
                                 " failed: " + std::to_string(result.status));
    }
    return QJsonDocument::fromJson(result.body).array();
}

// Rows are keyed by their "id". A second row with the same id replaces the first.
Tables backendView(const User& user) {
    Tables tables;
    for (const QString& table : {u"lists"_s, u"list_members"_s, u"items"_s}) {
        for (const QJsonValue& row : restGet(user, table)) {
            tables[table].insert(row[u"id"_s].toString(), row.toObject());
        }
    }
    return tables;
}

// Builds the same shape as backendView from a device's "state" answer. A table missing from the
// answer stays absent from the result.
Tables tablesOf(const QJsonObject& state) {
    Tables tables;
    for (const QString& table : {u"lists"_s, u"list_members"_s, u"items"_s}) {
        for (const QJsonValue& row : state.value(table).toArray()) {
            tables[table].insert(row[u"id"_s].toString(), row.toObject());
        }
    }
    return tables;
}

class Run {
public:
    // Keeps references to `schedule` and `options`, so both must outlive the Run. runChaos meets
    // this because the Run is a temporary inside the call.
    Run(const Schedule& schedule, const RunOptions& options)
        : _schedule(schedule)
        , _options(options) {
        _report.seed = schedule.seed;
        _report.devices = schedule.devices;
        _report.users = schedule.users;
    }

    // After an exception the verdict stays at its defaults, which count as clean. The trouble it
    // adds is what makes passed() false.
    RunReport run() {
        try {
            setUp();
            for (const Step& step : _schedule.steps) {
                perform(step);
                pause(step.pauseMs);
            }
            drain();
            judge();
        } catch (const std::exception& error) {
            _report.troubles.append(QString::fromUtf8(error.what()));
        }
        for (const auto& device : _devices) {
            device->quit();
            _report.troubles += device->troubles();
        }
        BackendAdmin::reset();
        return _report;
    }

private:
    void progress(const QString& text) const {
        if (_options.verbose) {
            std::fprintf(stderr, "  %s\n", qPrintable(text));
        }
    }

    // The call order matters. Devices need their users' sessions before they start, and lists need
    // running devices before the joins can use their invite codes.
    void setUp() {
        BackendAdmin::reset();
        // Short-lived access tokens: the devices refresh their sessions during the run.
        BackendAdmin::admin(u"settings"_s, QJsonObject{{u"access_token_lifetime"_s, 60}});
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        for (int u = 0; u < _schedule.users; ++u) {
            User user;
            user.email = u"chaos-%1-u%2-%3@example.test"_s.arg(_schedule.seed).arg(u).arg(tag);
            _users.append(user);
        }
        for (int d = 0; d < _schedule.devices; ++d) {
            // For devices at or past the user count, userOf wraps around. With 3 devices and 2
            // users, device 2 becomes a second device of user 0 and asks the admin endpoint again
            // for the same e-mail.
            User& user = _users[_schedule.userOf(d)];
            const QJsonObject session =
                BackendAdmin::admin(u"users"_s,
                                    {{u"email"_s, user.email}, {u"name"_s, u"Device %1"_s.arg(d)}})
                    .json();
            user.id = session[u"user"_s][u"id"_s].toString();
            const QString home = QDir(_options.workDir).filePath(u"c"_s + QString::number(d));
            QDir().mkpath(home);
            const QString sessionFile = QDir(home).filePath(u"session.json"_s);
            QFile file(sessionFile);
            if (!file.open(QIODevice::WriteOnly)) {
                throw std::runtime_error("cannot write " + sessionFile.toStdString());
            }
            file.write(QJsonDocument(session).toJson());
            file.close();
            // The context object is the device itself, so the connection ends with it. Only
            // trigger kills are counted here; kill steps are counted in perform.
            auto device = std::make_unique<DeviceProcess>(d, user.id, home, _options.driverProgram);
            QObject::connect(device.get(), &DeviceProcess::killedByTrigger, device.get(),
                             [this](DeviceProcess::KillTrigger trigger) {
                                 ++_report.kills;
                                 ++(trigger == DeviceProcess::KillTrigger::Upload
                                        ? _report.killsAtUpload
                                        : _report.killsAtDownload);
                             });
            device->start(sessionFile);
            _devices.push_back(std::move(device));
        }
        // All processes are started first and only then awaited, so they start up in parallel.
        for (const auto& device : _devices) {
            waitReady(*device);
        }
        // Each user starts with a list of their own and joins the next user's.
        QList<QString> firstLists;
        for (int u = 0; u < _schedule.users; ++u) {
            const QJsonObject answer = command(
                *_devices[u], {{u"op"_s, u"create_list"_s}, {u"name"_s, u"c%1 home"_s.arg(u)}});
            firstLists.append(answer[u"effect"_s][u"id"_s].toString());
        }
        // Polls the backend's invite codes. The 300 ms pause inside the predicate spaces out the
        // REST reads between checks.
        const auto firstListsArrived = [&] {
            refreshCodes();
            if (std::all_of(firstLists.begin(), firstLists.end(),
                            [&](const QString& id) { return _codeOf.contains(id); })) {
                return true;
            }
            pause(300);
            return false;
        };
        if (!waitUntil(firstListsArrived, 120'000)) {
            throw std::runtime_error("the first lists did not reach the backend");
        }
        // Joins form a ring: with 3 users, user 0 joins user 1's list, user 1 joins user 2's and
        // user 2 joins user 0's. Device u is user u's first device.
        for (int u = 0; u < _schedule.users; ++u) {
            const QString next = firstLists[(u + 1) % _schedule.users];
            (void)command(*_devices[u], {{u"op"_s, u"join"_s}, {u"code"_s, _codeOf.value(next)}});
        }
    }

    // Stops waiting early if the process exits. In that case ready() is false and the error points
    // to the driver's log.
    void waitReady(DeviceProcess& device) {
        if (!waitUntil([&] { return device.ready() || !device.running(); }, 120'000) ||
            !device.ready()) {
            throw std::runtime_error("device c" + std::to_string(device.index()) +
                                     " did not start; see " + device.home().toStdString() +
                                     "/log.txt");
        }
    }

    // Sends a command and waits for its answer; none when the device died meanwhile.
    QJsonObject command(DeviceProcess& device, const QJsonObject& command, int timeoutMs = 90'000) {
        // On a timeout the device is killed and an empty object is returned. Callers then read
        // default values from the answer's missing fields.
        const qint64 seq = device.send(command);
        if (!waitUntil([&] { return device.answer(seq) || device.abandoned(seq); }, timeoutMs)) {
            _report.troubles.append(
                u"c%1 did not answer %2 within %3 s"_s.arg(device.index())
                    .arg(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)))
                    .arg(timeoutMs / 1000));
            device.kill();
            return {};
        }
        return device.answer(seq).value_or(QJsonObject());
    }

    // Invite codes of every list some user sees on the backend. The runner's own requests meet
    // the faults too: a failed look is tried again at the next refresh.
    void refreshCodes() {
        // A failure is reported only in verbose mode. The codes already known stay in place.
        try {
            readCodes();
        } catch (const std::exception& error) {
            progress(u"codes not refreshed: "_s + QString::fromUtf8(error.what()));
        }
    }
    // One counter is shared by all users, so every 40th read overall replaces that user's session.
    // The runner's view therefore does not depend on one token for the whole run.
    void readCodes() {
        for (User& user : _users) {
            if (user.session.isEmpty() || ++_codeReads % 40 == 0) {
                user.session = BackendAdmin::admin(u"users"_s, {{u"email"_s, user.email},
                                                                {u"name"_s, u"Checker"_s}})
                                   .json();
            }
            for (const QJsonValue& list : restGet(user, u"lists"_s)) {
                const QString code = list[u"invite_code"_s].toString();
                // A list is recorded once, when its code first appears. _codes keeps the order of
                // discovery and is sent with every random operation.
                if (!code.isEmpty() && !_codeOf.contains(list[u"id"_s].toString())) {
                    _codeOf.insert(list[u"id"_s].toString(), code);
                    _codes.append(code);
                }
            }
        }
    }

    // at() throws for a step whose device index is out of range, and the exception ends the run.
    void perform(const Step& step) {
        progress(describe(step));
        DeviceProcess& device = *_devices.at(static_cast<size_t>(step.device));
        switch (step.kind) {
        // Operations for a device that is not running are skipped without a record. Every 25th
        // performed operation step refreshes the codes, so lists created since can be joined.
        case Step::Kind::Operation:
            if (device.running()) {
                if (++_operationSteps % 25 == 0) {
                    refreshCodes();
                }
                (void)command(device, {{u"op"_s, u"random"_s},
                                       {u"pick"_s, static_cast<qint64>(step.pick)},
                                       {u"codes"_s, QJsonArray::fromStringList(_codes)}});
            }
            break;
        // Faults apply to the backend route, not to a device, so the step's device is ignored.
        case Step::Kind::Fault: {
            QJsonObject action = step.fault;
            BackendAdmin::armFault(step.route, action, step.count);
            ++_report.faults;
            break;
        }
        case Step::Kind::Offline:
        case Step::Kind::Online:
            if (device.running()) {
                (void)command(device, {{u"op"_s, step.kind == Step::Kind::Offline ? u"offline"_s
                                                                                  : u"online"_s}});
            }
            break;
        case Step::Kind::Kill:
            if (device.running()) {
                device.kill();
                ++_report.kills;
            }
            break;
        case Step::Kind::KillAtUpload:
        case Step::Kind::KillAtDownload:
            if (device.running()) {
                device.setKillTrigger(step.kind == Step::Kind::KillAtUpload
                                          ? DeviceProcess::KillTrigger::Upload
                                          : DeviceProcess::KillTrigger::Download);
            }
            break;
        case Step::Kind::Restart:
            restart(device);
            break;
        }
    }

    // A device still running at its Restart step was never killed by its trigger. The trigger is
    // cleared so it cannot fire later in the run.
    void restart(DeviceProcess& device) {
        if (device.running()) {
            // Its trigger never fired: it did not upload or download in time.
            device.setKillTrigger(DeviceProcess::KillTrigger::None);
            return;
        }
        // Starts without a session file, so the driver picks up its existing home folder and
        // database.
        device.start();
        waitReady(device);
    }

    void drain() {
        // The timer starts before the devices are restarted, so agreedAfterMs includes their
        // start-up time.
        QElapsedTimer sinceLastFault;
        sinceLastFault.start();
        BackendAdmin::reset(); // no more faults
        for (const auto& device : _devices) {
            device->setKillTrigger(DeviceProcess::KillTrigger::None);
            if (!device->running()) {
                device->start();
                waitReady(*device);
            }
            (void)command(*device, {{u"op"_s, u"online"_s}});
        }
        // Fresh sessions for the runner's backend reads, since the earlier ones may have expired
        // during the steps.
        for (User& user : _users) {
            user.session = BackendAdmin::admin(
                               u"users"_s, {{u"email"_s, user.email}, {u"name"_s, u"Checker"_s}})
                               .json();
        }
        QStringList problems;
        // Each pass collects all states and views again. A failing pass waits 500 ms before the
        // next, and only the first 10 problems are logged.
        const bool agreed = waitUntil(
            [&] {
                collect();
                problems = disagreements(_states, _views);
                if (!problems.isEmpty()) {
                    pause(500);
                }
                return problems.isEmpty();
            },
            _options.drainTimeoutMs);
        _report.agreedAfterMs = agreed ? sinceLastFault.elapsed() : -1;
        if (!agreed) {
            progress(u"not agreed: "_s + problems.mid(0, 10).join(u"\n  "_s));
        }
    }

    // A device that does not answer yields an empty state. Its tables are empty and pendingUploads
    // is -1, which tells it apart from an empty queue of 0.
    void collect() {
        _states.clear();
        for (const auto& device : _devices) {
            const QJsonObject state =
                command(*device, {{u"op"_s, u"state"_s}})[u"state"_s].toObject();
            DeviceState deviceState;
            deviceState.device = device->index();
            deviceState.user = device->user();
            deviceState.tables = tablesOf(state);
            deviceState.pendingUploads = state[u"pending"_s].toInteger(-1);
            for (const QJsonValue& change : state[u"rejected"_s].toArray()) {
                deviceState.rejected.append(change.toObject());
            }
            deviceState.integrity = state[u"integrity"_s].toString();
            _states.append(deviceState);
        }
        _views.clear();
        for (const User& user : _users) {
            // Views are keyed by user id, the same value each DeviceProcess holds as its user, so
            // devices of one user share one view.
            _views.insert(user.id, backendView(user));
        }
    }

    void judge() {
        // Collects once more so the verdict sees the final state, even when drain gave up.
        collect();
        QList<OperationRecord> records;
        for (const auto& device : _devices) {
            records += device->records();
        }
        for (const OperationRecord& record : records) {
            // Unknown outcomes count toward operations but not toward failedOperations.
            ++_report.operations;
            if (record.outcome == OperationRecord::Outcome::Failed) {
                ++_report.failedOperations;
            }
        }
        _report.verdict = chaos::judge(records, _states, _views);
    }

    const Schedule& _schedule;
    const RunOptions& _options;
    RunReport _report;
    QList<User> _users;
    std::vector<std::unique_ptr<DeviceProcess>> _devices;
    // Invite codes in the order they were found, as sent to the devices. _codeOf maps a list id to
    // its code and decides whether a list is new.
    QStringList _codes;
    QHash<QString, QString> _codeOf;
    int _codeReads = 0;
    int _operationSteps = 0;
    // Replaced by each collect and read by both drain and judge.
    QList<DeviceState> _states;
    QHash<QString, Tables> _views;
};

} // namespace

RunReport runChaos(const Schedule& schedule, const RunOptions& options) {
    return Run(schedule, options).run();
}

} // namespace chaos
