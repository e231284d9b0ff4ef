// Start of the whole application with 1,000 items stored in its local database: the time from
// starting the program (host, application library, backend client, local database, root) to
// its first frame, and to the first frame that shows the items. A first run syncs the items
// down; the timed runs start again on the stored database. Needs the local backend
// (scripts/backend-up.sh) and a display (xvfb-run on a headless machine).

#include "bench_stats.h"
#include "support/app_instance.h"
#include "support/backend_admin.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QUuid>
#include <cstdio>

using testing_support::AppInstance;
using testing_support::BackendAdmin;

namespace {

constexpr int itemCount = 1000;
constexpr int timedRuns = 5;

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
    const auto showsItems = [](const QList<testing_support::ShownRow>& rows) {
        return !rows.isEmpty();
    };
    // The first run brings the items into the local database.
    instance.start();
    if (!instance.waitShown() || !instance.waitForRows(showsItems, 120'000)) {
        std::fprintf(stderr, "app start: the first run showed no items\n%s\n",
                     qPrintable(instance.log()));
        return 1;
    }
    instance.stop();

    QList<double> toFirstFrame;
    QList<double> toItems;
    for (int run = 0; run < timedRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        instance.start();
        if (!instance.waitShown()) {
            std::fprintf(stderr, "app start: no window\n%s\n", qPrintable(instance.log()));
            return 1;
        }
        toFirstFrame.append(timer.nsecsElapsed() / 1e6);
        if (!instance.waitForRows(showsItems, 120'000)) {
            std::fprintf(stderr, "app start: no items\n%s\n", qPrintable(instance.log()));
            return 1;
        }
        toItems.append(timer.nsecsElapsed() / 1e6);
        instance.stop();
    }
    bench::print(QStringLiteral("start to first frame, %1 items stored").arg(itemCount),
                 bench::summarise(toFirstFrame), toFirstFrame.size());
    bench::print(QStringLiteral("start to items drawn, %1 items stored").arg(itemCount),
                 bench::summarise(toItems), toItems.size());
    return 0;
}
