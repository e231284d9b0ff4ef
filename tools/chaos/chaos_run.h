#pragma once

// One chaos run against the running local backend: the devices of its schedule start signed in
// as two or three users who share lists, follow the schedule (operations, faults, offline and
// online, kills and restarts), then all come back online and drain, and the run is judged.

#include "chaos_checks.h"
#include "chaos_schedule.h"

#include <QString>
#include <QStringList>

namespace chaos {

struct RunReport {
    std::uint64_t seed = 0;
    int devices = 0;
    int users = 0;
    int operations = 0; // operations the devices performed (any outcome)
    int failedOperations = 0;
    int faults = 0;
    int kills = 0;
    int killsAtUpload = 0;
    int killsAtDownload = 0;
    // From the end of the last step (faults cleared, every device up and online) until every
    // device agreed with the backend and had nothing left to upload; -1 when they never did.
    qint64 agreedAfterMs = -1;
    Verdict verdict;
    QStringList troubles; // the runner's own: devices that would not start or answer

    [[nodiscard]] bool passed() const {
        return verdict.clean() && troubles.isEmpty() && agreedAfterMs >= 0;
    }
};

struct RunOptions {
    QString driverProgram;
    // Where the devices' folders go; kept after a failed run.
    QString workDir;
    // How long the devices may take to agree after the last step.
    int drainTimeoutMs = 180'000;
    // Progress lines (steps as they run) on standard error.
    bool verbose = false;
};

[[nodiscard]] RunReport runChaos(const Schedule& schedule, const RunOptions& options);

} // namespace chaos
