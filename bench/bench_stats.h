#pragma once

// Figures for the benchmarks: median and 95th percentile of a sample of durations, and the
// machine-readable result lines bench/run gathers into its table.

#include <QList>
#include <QString>
#include <algorithm>
#include <cstdio>

namespace bench {

struct Summary {
    double medianMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
};

inline Summary summarise(QList<double> samplesMs) {
    Summary summary;
    if (samplesMs.isEmpty()) {
        return summary;
    }
    std::sort(samplesMs.begin(), samplesMs.end());
    const auto at = [&](double fraction) {
        const auto index = qsizetype(fraction * double(samplesMs.size() - 1) + 0.5);
        return samplesMs[qBound<qsizetype>(0, index, samplesMs.size() - 1)];
    };
    summary.medianMs = at(0.5);
    summary.p95Ms = at(0.95);
    summary.maxMs = samplesMs.back();
    return summary;
}

inline void print(const QString& label, const Summary& summary, qsizetype count) {
    std::printf("%-58s n=%-5lld median %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", qPrintable(label),
                static_cast<long long>(count), summary.medianMs, summary.p95Ms, summary.maxMs);
    std::fflush(stdout);
}

// One figure for bench/run's table: "@@ result <key> <value>" on a line of its own.
inline void result(const char* key, double value) {
    std::printf("@@ result %s %.3f\n", key, value);
    std::fflush(stdout);
}

inline void result(const QString& key, const Summary& summary) {
    result(qPrintable(key + QStringLiteral("_median_ms")), summary.medianMs);
    result(qPrintable(key + QStringLiteral("_p95_ms")), summary.p95Ms);
}

} // namespace bench
