#pragma once

// The sync core's own apply rate, the ceiling of any client built on it: the lines of a first
// download handed straight to the core on one connection, in one transaction, through one
// prepared statement, with nothing of a client around it. And the clocks both sides of a
// comparison are measured with.

#include "models/local_schema.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
#include "platform/sync/database.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace bench {

// Rows per second of the clock, and per second of CPU time spent by the whole process (every
// thread). The second holds still on a busy machine, where the first mostly measures the
// scheduler.
struct Rate {
    double wall = 0;
    double cpu = 0;
};

// Runs both clocks from construction.
class Stopwatch {
public:
    Stopwatch() {
        m_wall.start();
        m_cpuStart = processCpuSeconds();
    }

    [[nodiscard]] Rate rate(double rows) const {
        const double cpuSeconds = processCpuSeconds() - m_cpuStart;
        return {rows * 1e9 / double(m_wall.nsecsElapsed()), rows / cpuSeconds};
    }

private:
    static double processCpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    QElapsedTimer m_wall;
    double m_cpuStart = 0;
};

// The median of each clock's rates, taken apart.
inline Rate medianRate(const QList<Rate>& rates) {
    const auto median = [&rates](double Rate::*clock) {
        QList<double> values;
        for (const Rate& rate : rates) {
            values.append(rate.*clock);
        }
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0.0 : values[values.size() / 2];
    };
    return {median(&Rate::wall), median(&Rate::cpu)};
}

// Two rates side by side, by the clock and by CPU time, with their ratio.
inline void printRates(const char* ours, const Rate& mine, const char* peer, const Rate& theirs) {
    std::printf("     clock: %s %8.0f rows/s, %s %8.0f rows/s, ratio %.2f\n", ours, mine.wall, peer,
                theirs.wall, mine.wall / theirs.wall);
    std::printf("  CPU time: %s %8.0f rows/s, %s %8.0f rows/s, ratio %.2f\n", ours, mine.cpu, peer,
                theirs.cpu, mine.cpu / theirs.cpu);
    std::fflush(stdout);
}

// Applies `lines` (a checkpoint, its data lines and checkpoint_complete, each without its
// newline) to a fresh database with the client writer's settings; items per second from the
// first call to the commit.
inline Rate coreAloneRate(const QList<QByteArray>& lines) {
    QTemporaryDir dir;
    sqlite::Connection connection(dir.filePath(QStringLiteral("core-alone.db")));
    (void)connection.queryValue(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    connection.exec(QStringLiteral("PRAGMA recursive_triggers = TRUE"));
    connection.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    connection.loadExtension(powersync::defaultCoreExtensionPath(),
                             QStringLiteral("sqlite3_powersync_init"));
    {
        sqlite::Transaction setup(connection, sqlite::Transaction::Kind::Immediate);
        (void)connection.execute(QStringLiteral("SELECT powersync_init()"));
        (void)connection.execute(
            QStringLiteral("SELECT powersync_replace_schema(?)"),
            {QString::fromUtf8(
                QJsonDocument(localSchema().toCoreJson()).toJson(QJsonDocument::Compact))});
        setup.commit();
    }

    const Stopwatch stopwatch;
    {
        sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement control =
            connection.prepare(QStringLiteral("SELECT powersync_control(?, ?)"));
        const auto call = [&](const QString& op, const QByteArray& payload) {
            control.reset();
            control.bind(1, op);
            if (payload.isNull()) {
                control.bind(2, QVariant());
            } else {
                control.bindText(2, payload);
            }
            (void)control.step();
        };
        call(QStringLiteral("start"), {});
        call(QStringLiteral("connection"), QByteArray("established"));
        for (const QByteArray& line : lines) {
            call(QStringLiteral("line_text"), line);
        }
        control.reset();
        transaction.commit();
    }
    // The clocks stop before the rows are counted.
    const Rate perRow = stopwatch.rate(1);
    const qlonglong rows =
        connection.queryValue(QStringLiteral("SELECT count(*) FROM items")).toLongLong();
    return {perRow.wall * double(rows), perRow.cpu * double(rows)};
}

} // namespace bench
