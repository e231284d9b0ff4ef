// brelo_chaos_runner: seeded chaos runs of several devices against the running local backend
// (scripts/backend-up.sh). Prints the seed first; each run's seed replays its schedule.
//
//   brelo_chaos_runner [--seed N] [--steps N] [--runs N | --minutes M] [--verbose] [--keep]
//
// Runs use the seeds N, N+1, ...; the command ends with status 0 when every run passed.

#include "chaos_run.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// Prints one run's verdict as a block of lines, and a failed run also gets a command that replays
// only its seed.
void printReport(const chaos::RunReport& report) {
    const chaos::Verdict& v = report.verdict;
    QStringList setAside;
    // Each set-aside entry becomes "key count", so a map {a: 2, b: 1} shows as "a 2, b 1" inside
    // the brackets.
    for (auto it = v.setAside.begin(); it != v.setAside.end(); ++it) {
        setAside.append(it.key() + u" "_s + QString::number(it.value()));
    }
    // The set-aside total is the sum of the map's counts, not the number of keys. A negative
    // agreedAfterMs prints as "never"; otherwise milliseconds become seconds with one decimal, so
    // 12340 gives "12.3 s".
    std::printf(
        "run seed=%llu devices=%d users=%d: %s\n"
        "  operations %d (failed %d), faults %d, kills %d (at upload %d, at download %d)\n"
        "  kept %d, overwritten %d, set aside %d [%s], deletes dropped on leaving %lld\n"
        "  lost %lld, divergent %lld, foreign rows %lld, integrity errors %lld, "
        "still queued %lld, twice %lld\n"
        "  agreed %s after the last fault\n",
        static_cast<unsigned long long>(report.seed), report.devices, report.users,
        report.passed() ? "PASSED" : "FAILED", report.operations, report.failedOperations,
        report.faults, report.kills, report.killsAtUpload, report.killsAtDownload, v.kept,
        v.overwritten, static_cast<int>(std::accumulate(v.setAside.begin(), v.setAside.end(), 0)),
        qPrintable(setAside.join(u", "_s)), static_cast<long long>(v.droppedOnLeave.size()),
        static_cast<long long>(v.lost.size()), static_cast<long long>(v.divergent.size()),
        static_cast<long long>(v.foreign.size()), static_cast<long long>(v.integrity.size()),
        static_cast<long long>(v.queued.size()), static_cast<long long>(v.twice.size()),
        report.agreedAfterMs < 0
            ? "never"
            : qPrintable(QString::number(report.agreedAfterMs / 1000.0, 'f', 1) + u" s"_s));
    // The verdict's problems come first, then the run's own troubles, each on its own line marked
    // with "!".
    for (const QString& problem : v.problems() + report.troubles) {
        std::printf("  ! %s\n", qPrintable(problem));
    }
    if (!report.passed()) {
        std::printf("  replay: brelo_chaos_runner --seed %llu --runs 1\n",
                    static_cast<unsigned long long>(report.seed));
    }
    // Flushed so each report appears as soon as its run ends, even when stdout is piped and fully
    // buffered.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(u"Seeded chaos runs against the local backend."_s);
    // Only steps, runs and driver have defaults; seed and minutes are read only after isSet
    // confirms them. The driver defaults to brelo_chaos_driver in this executable's own folder.
    options.addOptions({
        {u"seed"_s, u"Seed of the first run (default: a random one)."_s, u"n"_s},
        {u"steps"_s, u"Steps of each run's schedule."_s, u"n"_s, u"200"_s},
        {u"runs"_s, u"How many runs."_s, u"n"_s, u"1"_s},
        {u"minutes"_s, u"Start runs until this much time has passed."_s, u"m"_s},
        {u"driver"_s, u"The driver program."_s, u"path"_s,
         QDir(QCoreApplication::applicationDirPath()).filePath(u"brelo_chaos_driver"_s)},
        {u"verbose"_s, u"Print every step."_s},
        {u"keep"_s, u"Keep the devices' folders (always kept after a failure)."_s},
    });
    options.addHelpOption();
    options.process(app);

    // Without --seed the first seed is a random number below one billion. It is printed before any
    // run so the whole session can be replayed.
    const quint64 firstSeed = options.isSet(u"seed"_s)
                                  ? options.value(u"seed"_s).toULongLong()
                                  : QRandomGenerator::global()->bounded(1'000'000'000U);
    const int steps = options.value(u"steps"_s).toInt();
    // --minutes is turned into milliseconds, so 1.5 gives 90000; -1 means no time budget, and the
    // run count decides instead.
    const qint64 budgetMs =
        options.isSet(u"minutes"_s)
            ? static_cast<qint64>(options.value(u"minutes"_s).toDouble() * 60'000)
            : -1;
    const int runs = options.value(u"runs"_s).toInt();
    std::printf("seed %llu, %d steps per run\n", static_cast<unsigned long long>(firstSeed), steps);
    std::fflush(stdout);

    QElapsedTimer elapsed;
    elapsed.start();
    int done = 0;
    int failed = 0;
    chaos::RunReport total;
    qint64 longestAgreement = 0;
    QList<quint64> failedSeeds;
    // Seeds rise by one per run, so the run counted from zero as k uses firstSeed + k.
    for (quint64 seed = firstSeed;; ++seed) {
        // With a time budget, --runs is ignored and a new run starts while the budget is not yet
        // used up, so the last run may finish past it. Otherwise exactly runs runs are done, and
        // none when runs is 0.
        if (budgetMs >= 0 ? elapsed.elapsed() >= budgetMs : done >= runs) {
            break;
        }
        // Each run gets a fresh temporary folder, removed when work leaves scope at the end of the
        // iteration unless auto-removal is turned off below.
        QTemporaryDir work(QDir::temp().filePath(u"brelo-chaos-XXXXXX"_s));
        chaos::RunOptions runOptions;
        runOptions.driverProgram = options.value(u"driver"_s);
        runOptions.workDir = work.path();
        runOptions.verbose = options.isSet(u"verbose"_s);
        const chaos::RunReport report =
            chaos::runChaos(chaos::makeSchedule(seed, steps), runOptions);
        printReport(report);
        ++done;
        // Only these counters and lists are summed, and other fields of total keep their defaults.
        // The lists are appended, so the final sizes count entries across all runs.
        total.operations += report.operations;
        total.faults += report.faults;
        total.kills += report.kills;
        total.killsAtUpload += report.killsAtUpload;
        total.killsAtDownload += report.killsAtDownload;
        total.verdict.lost += report.verdict.lost;
        total.verdict.divergent += report.verdict.divergent;
        total.verdict.integrity += report.verdict.integrity;
        // Starts at 0, so a run that never agreed (-1) cannot lower it, and a session where no run
        // agreed reports 0.0 s.
        longestAgreement = std::max(longestAgreement, report.agreedAfterMs);
        if (!report.passed()) {
            ++failed;
            failedSeeds.append(seed);
            // A failed run's folders are kept whether or not --keep is given, and their path is
            // printed.
            work.setAutoRemove(false);
            std::printf("  devices' folders kept in %s\n", qPrintable(work.path()));
        } else if (options.isSet(u"keep"_s)) {
            work.setAutoRemove(false);
        }
    }
    QStringList seeds;
    for (quint64 seed : failedSeeds) {
        seeds.append(QString::number(seed));
    }
    // The summary repeats the first seed and names every failed seed, each of which can be
    // replayed alone with --seed and --runs 1.
    std::printf("\nseed %llu: %d runs in %.1f min, %d operations, %d faults, %d kills "
                "(%d at upload, %d at download); lost %lld, divergent %lld, integrity errors %lld; "
                "longest time to agree after the last fault %.1f s; %s\n",
                static_cast<unsigned long long>(firstSeed), done, elapsed.elapsed() / 60000.0,
                total.operations, total.faults, total.kills, total.killsAtUpload,
                total.killsAtDownload, static_cast<long long>(total.verdict.lost.size()),
                static_cast<long long>(total.verdict.divergent.size()),
                static_cast<long long>(total.verdict.integrity.size()), longestAgreement / 1000.0,
                failed == 0 ? "PASSED"
                            : qPrintable(u"FAILED (seeds "_s + seeds.join(u", "_s) + u")"_s));
    // Exit status is 1 when any run failed.
    return failed == 0 ? 0 : 1;
}
