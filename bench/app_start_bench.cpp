// Start of the whole application with 1,000 items stored in its local database, beside the
// toolkit's floor (bench/quick_floor: a bare Qt Quick window with a plain ListView of 1,000
// rows) started and measured the same way in the same run: the time from starting the program
// to its first frame, to the first frame that shows the items, and the resident memory once
// they are shown. A first run syncs the items down; the timed runs start again on the stored
// database. Cold starts first drop the program's files (every file it maps) from the page
// cache; warm starts follow one another. Needs the local backend (scripts/backend-up.sh) and a
// display (xvfb-run on a headless machine).

#include "bench_stats.h"
#include "quick_frames.h"
#include "support/app_instance.h"
#include "support/backend_admin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

using testing_support::AppInstance;
using testing_support::BackendAdmin;

namespace {

constexpr int itemCount = 1000;
constexpr int warmRuns = 5;

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool seed(const QJsonObject& session) {
    const QString userId =
        session[QStringLiteral("user")].toObject()[QStringLiteral("id")].toString();
    const QString listId = newId();
    const QJsonObject list{
        {QStringLiteral("id"), listId},
        {QStringLiteral("name"), QStringLiteral("Groceries")},
        {QStringLiteral("owner_id"), userId},
        {QStringLiteral("position"), 0},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-01T08:00:00.000")},
        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T08:00:00.000")}};
    if (testing_support::restAs(session, "POST", QStringLiteral("lists"),
                                QJsonDocument(list).toJson(QJsonDocument::Compact))
            .status != 201) {
        return false;
    }
    QJsonArray items;
    for (int i = 0; i < itemCount; ++i) {
        items.append(
            QJsonObject{{QStringLiteral("id"), newId()},
                        {QStringLiteral("list_id"), listId},
                        {QStringLiteral("name"), QStringLiteral("Item %1").arg(i)},
                        {QStringLiteral("added_by"), userId},
                        {QStringLiteral("position"), i},
                        {QStringLiteral("is_checked"), i % 4 == 0},
                        {QStringLiteral("created_at"), QStringLiteral("2026-01-01T09:00:00.000")},
                        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T09:00:00.000")}});
    }
    return testing_support::restAs(session, "POST", QStringLiteral("items"),
                                   QJsonDocument(items).toJson(QJsonDocument::Compact))
               .status == 201;
}

// The files a running process maps (its program, libraries, fonts, ...).
QSet<QString> mappedFiles(qint64 pid) {
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) {
        return files;
    }
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf(" /");
        if (slash >= 0 && !line.endsWith("(deleted)")) {
            files.insert(QString::fromUtf8(line.mid(slash + 1)));
        }
    }
    return files;
}

// A process's resident memory by what holds it: each mapped file by its name, the heap, and the
// anonymous mappings (thread stacks, the allocator's large blocks, the renderer's buffers), in MiB.
QMap<QString, double> residentByMapping(qint64 pid) {
    QMap<QString, double> resident;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return resident;
    }
    QString holder;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            // A mapping's header: address range, permissions, offset, device, inode[, path].
            const QString path = fields.size() >= 6 ? QString::fromUtf8(fields[5]) : QString();
            holder =
                path.isEmpty() ? QStringLiteral("[anonymous]") : path.section(QLatin1Char('/'), -1);
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            resident[holder] += fields[1].toDouble() / 1024.0;
        }
    }
    return resident;
}

// Where ours holds more than the floor, largest first.
void printResidentDifference(const QMap<QString, double>& floor,
                             const QMap<QString, double>& ours) {
    QList<std::pair<double, QString>> more;
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        more.append({it.value() - floor.value(it.key()), it.key()});
    }
    std::sort(more.begin(), more.end(), std::greater<>());
    std::printf("resident memory by holder, last warm start (MiB): floor, ours, difference\n");
    for (qsizetype i = 0; i < std::min<qsizetype>(12, more.size()); ++i) {
        const QString& holder = more[i].second;
        std::printf("  %-40s %7.1f %7.1f %+7.1f\n", qPrintable(holder), floor.value(holder),
                    ours.value(holder), more[i].first);
    }
}

// Drops the files' pages from the page cache (pages other processes map stay).
void evict(const QSet<QString>& files) {
    for (const QString& path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd >= 0) {
            (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

struct Start {
    double toFirstFrameMs = 0;
    double toItemsMs = 0;
    double residentMiB = 0;
    QMap<QString, double> residentByHolder;
    QSet<QString> files;
};

// The floor program started and measured as the application is.
std::optional<Start> startFloor() {
    Start start;
    QProcess floor;
    QElapsedTimer timer;
    timer.start();
    floor.start(QStringLiteral(QUICK_FLOOR), {QString::number(itemCount)});
    const auto waitFor = [&](const QByteArray& line) {
        while (floor.waitForReadyRead(60'000) || floor.canReadLine()) {
            while (floor.canReadLine()) {
                if (floor.readLine().trimmed() == line) {
                    return true;
                }
            }
        }
        return false;
    };
    if (!waitFor("@@ shown")) {
        return std::nullopt;
    }
    start.toFirstFrameMs = timer.nsecsElapsed() / 1e6;
    // Its rows are drawn with its first frame.
    start.toItemsMs = start.toFirstFrameMs;
    if (!waitFor("@@ settled")) {
        return std::nullopt;
    }
    start.residentMiB = bench::residentMiB(floor.processId());
    start.residentByHolder = residentByMapping(floor.processId());
    start.files = mappedFiles(floor.processId());
    floor.closeWriteChannel();
    floor.waitForFinished(30'000);
    return start;
}

const auto showsItems = [](const QList<testing_support::ShownRow>& rows) {
    return !rows.isEmpty();
};

std::optional<Start> startOurs(AppInstance& instance) {
    Start start;
    QElapsedTimer timer;
    timer.start();
    instance.start();
    if (!instance.waitShown()) {
        std::fprintf(stderr, "app start: no window\n%s\n", qPrintable(instance.log()));
        return std::nullopt;
    }
    start.toFirstFrameMs = timer.nsecsElapsed() / 1e6;
    if (!instance.waitForRows(showsItems, 120'000)) {
        std::fprintf(stderr, "app start: no items\n%s\n", qPrintable(instance.log()));
        return std::nullopt;
    }
    start.toItemsMs = timer.nsecsElapsed() / 1e6;
    start.residentMiB = bench::residentMiB(instance.processId());
    start.residentByHolder = residentByMapping(instance.processId());
    start.files = mappedFiles(instance.processId());
    instance.stop();
    return start;
}

bool loadsWebEngine(const QSet<QString>& files) {
    return std::any_of(files.cbegin(), files.cend(), [](const QString& file) {
        return file.contains(QLatin1String("libQt6WebEngineCore"));
    });
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    BackendAdmin::reset();
    const QJsonObject session = BackendAdmin::createUser(QStringLiteral("Bench Person"));
    if (!seed(session)) {
        std::fprintf(stderr, "app start: the items could not be stored on the local backend\n");
        return 1;
    }

    AppInstance instance(session);
    // The first runs bring the items into the local database and tell which files each maps.
    instance.start();
    if (!instance.waitShown() || !instance.waitForRows(showsItems, 120'000)) {
        std::fprintf(stderr, "app start: the first run showed no items\n%s\n",
                     qPrintable(instance.log()));
        return 1;
    }
    instance.stop();
    std::optional<Start> floor = startFloor();
    std::optional<Start> ours = startOurs(instance);
    if (!floor || !ours) {
        std::fprintf(stderr, "app start: a first run failed\n");
        return 1;
    }

    // Cold: each program's files out of the page cache first.
    evict(floor->files);
    floor = startFloor();
    evict(ours->files);
    ours = startOurs(instance);
    if (!floor || !ours) {
        return 1;
    }
    std::printf("cold start (the program's files dropped from the page cache; those other "
                "processes map stay)\n");
    std::printf("  floor: first frame %.1f ms\n", floor->toFirstFrameMs);
    std::printf("  ours:  first frame %.1f ms, items drawn %.1f ms\n", ours->toFirstFrameMs,
                ours->toItemsMs);
    bench::result("start_cold_floor_ms", floor->toFirstFrameMs);
    bench::result("start_cold_ours_ms", ours->toFirstFrameMs);

    QList<double> floorFrames;
    QList<double> oursFrames;
    QList<double> oursItems;
    QList<double> floorMemory;
    QList<double> oursMemory;
    bool webEngine = false;
    for (int run = 0; run < warmRuns; ++run) {
        floor = startFloor();
        ours = startOurs(instance);
        if (!floor || !ours) {
            return 1;
        }
        floorFrames.append(floor->toFirstFrameMs);
        floorMemory.append(floor->residentMiB);
        oursFrames.append(ours->toFirstFrameMs);
        oursItems.append(ours->toItemsMs);
        oursMemory.append(ours->residentMiB);
        webEngine = webEngine || loadsWebEngine(ours->files);
    }
    std::printf("warm start, %d items stored\n", itemCount);
    bench::print(QStringLiteral("  floor: start to first frame"), bench::summarise(floorFrames),
                 floorFrames.size());
    bench::print(QStringLiteral("  ours:  start to first frame"), bench::summarise(oursFrames),
                 oursFrames.size());
    bench::print(QStringLiteral("  ours:  start to items drawn"), bench::summarise(oursItems),
                 oursItems.size());
    const double floorRss = bench::summarise(floorMemory).medianMs;
    const double oursRss = bench::summarise(oursMemory).medianMs;
    std::printf("resident memory, items shown: floor %.1f MiB, ours %.1f MiB (QtWebEngine %s)\n",
                floorRss, oursRss, webEngine ? "loaded" : "not loaded");
    printResidentDifference(floor->residentByHolder, ours->residentByHolder);
    bench::result("start_warm_floor_ms", bench::summarise(floorFrames).medianMs);
    bench::result("start_warm_ours_ms", bench::summarise(oursFrames).medianMs);
    bench::result("start_warm_ours_items_ms", bench::summarise(oursItems).medianMs);
    bench::result("rss_floor_mib", floorRss);
    bench::result("rss_ours_mib", oursRss);
    return 0;
}
