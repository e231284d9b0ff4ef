#pragma once

// What a chaos run does, step by step, made from its seed alone: which device performs an
// operation (and the number it chooses it by), which fault the backend is told to inject, which
// device goes offline, comes back, is killed or restarted. The same seed gives the same steps.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>

namespace chaos {

struct Step {
    enum class Kind {
        Operation,      // device performs the random operation chosen by `pick`
        Fault,          // the backend injects `fault` on `route` for the next `count` requests
        Offline,        // device stops syncing
        Online,         // device syncs again
        Kill,           // SIGKILL now
        KillAtUpload,   // SIGKILL as soon as the device reports an upload under way
        KillAtDownload, // SIGKILL as soon as the device reports a download under way
        Restart,        // a killed device starts again on its database
    };
    Kind kind = Kind::Operation;
    int device = 0;
    quint64 pick = 0;
    QString route;
    QJsonObject fault; // the admin endpoint's fault action: status, drop, delay_ms, cut_stream
    int count = 0;
    // How long the runner lets the devices work before the next step.
    int pauseMs = 0;
};

struct Schedule {
    std::uint64_t seed = 0;
    int devices = 2;
    int users = 2;
    QList<Step> steps;

    // The user of each device: devices 0 .. users-1 are one per user, the others are second
    // devices of the first users.
    [[nodiscard]] int userOf(int device) const { return device % users; }
};

// `steps` steps for a run of `seed`. Every device that is killed is restarted later, and every
// device that goes offline comes back, within the steps.
[[nodiscard]] Schedule makeSchedule(std::uint64_t seed, int steps);

[[nodiscard]] QString describe(const Step& step);

} // namespace chaos
