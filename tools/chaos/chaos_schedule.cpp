#include "chaos_schedule.h"

#include <QJsonDocument>
#include <array>
#include <random>

using namespace Qt::StringLiterals;

namespace chaos {

namespace {

int uniform(std::mt19937_64& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// A fault for one request route: failures the clients must retry (5xx, 429, an unaccepted
// token), connections dropped without an answer, slow answers, and sync streams cut mid-line.
Step makeFault(std::mt19937_64& random) {
    static const std::array routes{u"rest/items"_s,  u"rest/lists"_s,       u"rest/list_members"_s,
                                   u"sync/stream"_s, u"write-checkpoint"_s, u"auth/token"_s};
    Step step;
    step.kind = Step::Kind::Fault;
    step.route = routes.at(static_cast<size_t>(uniform(random, 0, routes.size() - 1)));
    step.count = uniform(random, 1, 4);
    switch (uniform(random, 0, 5)) {
    case 0:
        step.fault = {{u"status"_s, uniform(random, 0, 1) ? 500 : 503}};
        break;
    case 1:
        step.fault = {{u"status"_s, 429}};
        break;
    case 2:
        // A refused token makes the client ask for credentials again; the token service
        // itself answering 401 would end the session, which is not a network fault.
        step.fault = {{u"status"_s, step.route == u"auth/token"_s ? 503 : 401}};
        break;
    case 3:
        step.fault = {{u"drop"_s, true}};
        break;
    case 4:
        step.fault = {{u"delay_ms"_s, uniform(random, 200, 2000)}};
        break;
    default:
        if (step.route == u"sync/stream"_s) {
            step.fault = {{u"cut_stream"_s, true}};
        } else {
            step.fault = {{u"drop"_s, true}};
        }
        break;
    }
    return step;
}

Step comeback(Step::Kind kind, int device) {
    Step step;
    step.kind = kind;
    step.device = device;
    return step;
}

} // namespace

Schedule makeSchedule(std::uint64_t seed, int steps) {
    std::mt19937_64 random(seed);
    Schedule schedule;
    schedule.seed = seed;
    schedule.devices = uniform(random, 2, 4);
    schedule.users = std::min(schedule.devices, uniform(random, 2, 3));
    // Per device: the step at which it comes back from being killed or offline (0: it is up).
    QList<int> downUntil(schedule.devices, 0);
    QList<int> offlineUntil(schedule.devices, 0);
    for (int index = 0; index < steps; ++index) {
        Step step;
        step.device = uniform(random, 0, schedule.devices - 1);
        const int roll = uniform(random, 0, 99);
        if (roll < 8) {
            step = makeFault(random);
        } else if (roll < 11 && downUntil[step.device] == 0 && offlineUntil[step.device] == 0) {
            step.kind = Step::Kind::Offline;
            offlineUntil[step.device] = index + uniform(random, 3, 25);
        } else if (roll < 15 && downUntil[step.device] == 0) {
            static const std::array kinds{Step::Kind::Kill, Step::Kind::KillAtUpload,
                                          Step::Kind::KillAtDownload};
            step.kind = kinds.at(static_cast<size_t>(uniform(random, 0, 2)));
            // A trigger waits for the device's next upload or download: give it time.
            downUntil[step.device] =
                index +
                (step.kind == Step::Kind::Kill ? uniform(random, 2, 15) : uniform(random, 10, 40));
            offlineUntil[step.device] = 0; // a restarted device starts online
            if (step.kind == Step::Kind::KillAtUpload) {
                // Slow answers to uploads, so that the kill lands while one is on the way.
                Step slow;
                slow.kind = Step::Kind::Fault;
                slow.route = uniform(random, 0, 3) == 0 ? u"rest/lists"_s : u"rest/items"_s;
                slow.fault = {{u"delay_ms"_s, uniform(random, 300, 1500)}};
                slow.count = uniform(random, 1, 3);
                schedule.steps.append(slow);
            }
        } else {
            step.kind = Step::Kind::Operation;
            step.pick = random() >> 11;
        }
        step.pauseMs = uniform(random, 0, 150);
        schedule.steps.append(step);
        // Comebacks due now follow the step.
        for (int device = 0; device < schedule.devices; ++device) {
            if (downUntil[device] != 0 && downUntil[device] <= index) {
                schedule.steps.append(comeback(Step::Kind::Restart, device));
                downUntil[device] = 0;
            }
            if (offlineUntil[device] != 0 && offlineUntil[device] <= index) {
                schedule.steps.append(comeback(Step::Kind::Online, device));
                offlineUntil[device] = 0;
            }
        }
    }
    for (int device = 0; device < schedule.devices; ++device) {
        if (downUntil[device] != 0) {
            schedule.steps.append(comeback(Step::Kind::Restart, device));
        }
        if (offlineUntil[device] != 0) {
            schedule.steps.append(comeback(Step::Kind::Online, device));
        }
    }
    return schedule;
}

QString describe(const Step& step) {
    const QString device = u"c"_s + QString::number(step.device);
    switch (step.kind) {
    case Step::Kind::Operation:
        return device + u" operation "_s + QString::number(step.pick);
    case Step::Kind::Fault:
        return u"fault "_s + step.route + u" x"_s + QString::number(step.count) + u" "_s +
               QString::fromUtf8(QJsonDocument(step.fault).toJson(QJsonDocument::Compact));
    case Step::Kind::Offline:
        return device + u" offline"_s;
    case Step::Kind::Online:
        return device + u" online"_s;
    case Step::Kind::Kill:
        return device + u" kill"_s;
    case Step::Kind::KillAtUpload:
        return device + u" kill at upload"_s;
    case Step::Kind::KillAtDownload:
        return device + u" kill at download"_s;
    case Step::Kind::Restart:
        return device + u" restart"_s;
    }
    return {};
}

} // namespace chaos
