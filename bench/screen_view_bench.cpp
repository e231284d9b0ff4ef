// Figures of the main screen's view over its real state (ShoppingListScreen) and the real
// services, the lists and items held in memory instead of a database, each beside the
// toolkit's floor (a plain ListView of as many rows, bench/quick_frames.h) measured the same way
// in the same run: the time from making the view to its first frame with 1,000 items (several
// samples, interleaved with the floor's), a tick (the tap's toggleItem, through the service and
// the items source to the model) until the frame that shows it with 5,000 items, the resident
// memory with 10,000 items shown, and frame times while scrolling them. Run under a display
// (xvfb-run on a headless machine).
//
//   screen_view_bench [first] [tick] [memory] [scroll]   only the figures named (all by default),
//                                                        e.g. to profile one of them alone

#include "bench_stats.h"
#include "models/items_list_model.h"
#include "quick_frames.h"
#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "support/in_memory_list_store.h"
#include "support/item_builder.h"
#include "texture_atlas.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace {

const QString me = QStringLiteral("u1");

// The main screen's state over `count` items of one list, held in memory, loaded.
struct Screen {
    explicit Screen(int count) {
        AppServices::reset();
        auto provider = std::make_unique<testing_support::InMemoryListStores>();
        stores = provider.get();
        AppServices::current().setListStores(std::move(provider));
        AppServices::current().installBackendClient(testing_support::offlineClientSignedInAs(me));
        const UserProfile ana =
            testing_support::profileOf(me, QStringLiteral("Ana"), QStringLiteral("#5E5CE6"));
        stores->backend->profiles.insert(me, ana);
        local = &stores->openLocal(true);
        local->addList(QStringLiteral("list-1"), QStringLiteral("Groceries"), me, 0);
        local->savedProfiles.insert(me, ana);
        for (int i = 0; i < count; ++i) {
            testing_support::ItemBuilder item(QStringLiteral("item-%1").arg(i));
            item.name(QStringLiteral("Item number %1").arg(i)).position(i).addedBy(ana);
            if (i % 3 == 0) {
                item.quantity(i % 7 + 1);
            }
            local->items.append(item);
        }
        state = std::make_unique<ShoppingListScreen>();
        state->start();
        while (state->isLoading() || state->items()->count() != count) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    ~Screen() {
        state.reset();
        AppServices::reset();
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    testing_support::InMemoryListStores* stores = nullptr;
    testing_support::InMemoryListStore* local = nullptr;
    std::unique_ptr<ShoppingListScreen> state;
};

struct View {
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
    ~View() { delete root; }
};

// Makes the view (the main screen's over `state`, or the floor's list of `floorRows` rows when
// there is no state) and shows it; the time until its first frame in ms.
double open(View& view, ShoppingListScreen* state, int floorRows = 0) {
    QElapsedTimer timer;
    timer.start();
    bool drawn = false;
    const QMetaObject::Connection firstFrame = QObject::connect(
        &view.window, &QQuickWindow::frameSwapped, &view.window, [&] { drawn = true; });
    QQmlComponent component(&view.engine);
    if (state) {
        component.loadUrl(QUrl(QStringLiteral("qrc:/Brelo/ShoppingListScreenView.qml")));
        view.root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("screen"), QVariant::fromValue<QObject*>(state)},
             {QStringLiteral("parent"), QVariant::fromValue(view.window.contentItem())}}));
    } else {
        component.setData(bench::floorListQml, QUrl(QStringLiteral("floor.qml")));
        view.root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), floorRows},
             {QStringLiteral("parent"), QVariant::fromValue(view.window.contentItem())}}));
    }
    if (!view.root) {
        std::fprintf(stderr, "view: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    view.window.resize(1000, 800);
    view.root->setSize(QSizeF(1000, 800));
    view.window.show();
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    // `drawn` lives on this stack frame only.
    QObject::disconnect(firstFrame);
    return elapsed;
}

QQuickItem* find(QQuickItem* root, const QString& name) {
    return root->findChild<QQuickItem*>(name);
}

// The CPU time this process has used, over all its threads (the software renderer's too), in ms.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct ScrollFigures {
    QList<double> frameMs;
    // CPU time per frame over every thread: what a frame costs, whatever else the machine runs.
    double cpuPerFrameMs = 0;
};

// Frame times while scrolling a view of `rows` rows (ours over `state`, or the floor's).
ScrollFigures scrollFrames(ShoppingListScreen* state, int rows) {
    View view;
    open(view, state, rows);
    bench::waitFrames(view.window, 60); // entry animations settle
    auto* list = state ? find(view.root, QStringLiteral("itemsList")) : view.root;
    const double cpuBefore = processCpuMs();
    ScrollFigures figures;
    figures.frameMs = bench::scrollFrameTimes(view.window, *list, 600);
    figures.cpuPerFrameMs = (processCpuMs() - cpuBefore) / double(figures.frameMs.size());
    return figures;
}

} // namespace

// Times `change` (given its turn and a call for when the change is in the view's state) to
// the first frame drawn after that, 60 times, with the window drawing frame after frame as it
// does while anything moves: a change waits for the frame under way, then its own frame.
QList<double> changeToFrame(View& view,
                            const std::function<void(int, const std::function<void()>&)>& change) {
    QList<double> samples;
    for (int turn = 0; turn < 60; ++turn) {
        bool shown = false;
        bool drawn = false;
        const QMetaObject::Connection frame =
            QObject::connect(&view.window, &QQuickWindow::frameSwapped, &view.window, [&] {
                drawn = shown;
                view.window.update();
            });
        QElapsedTimer timer;
        timer.start();
        change(turn, [&shown] { shown = true; });
        while (!drawn) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        samples.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(frame);
    }
    return samples;
}

int main(int argc, char** argv) {
    // The program's own rendering settings, so that its memory figure is the program's.
    boundTextureAtlas();
    QGuiApplication app(argc, argv);
    // Each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QStringList parts = QCoreApplication::arguments().mid(1);
    const auto wanted = [&](const char* part) {
        return parts.isEmpty() || parts.contains(QLatin1String(part));
    };

    if (wanted("first")) {
        // The first sample of each also pays for loading and compiling its QML.
        QList<double> floor;
        QList<double> ours;
        for (int sample = 0; sample < 6; ++sample) {
            {
                View view;
                floor.append(open(view, nullptr, 1000));
            }
            Screen screen(1000);
            View view;
            ours.append(open(view, screen.state.get()));
        }
        std::printf("view made to first frame, 1000 rows: floor first %.1f ms, ours first %.1f "
                    "ms\n",
                    floor.first(), ours.first());
        floor.removeFirst();
        ours.removeFirst();
        bench::print(QStringLiteral("  floor, again (engine warm)"), bench::summarise(floor),
                     floor.size());
        bench::print(QStringLiteral("  ours, again (engine warm)"), bench::summarise(ours),
                     ours.size());
        bench::result("view_first_frame_floor_ms", bench::summarise(floor).medianMs);
        bench::result("view_first_frame_ours_ms", bench::summarise(ours).medianMs);
    }

    if (wanted("tick")) {
        // The floor: the first row of the bare list changes colour, drawn the same way.
        QList<double> floor;
        {
            View view;
            open(view, nullptr, 5000);
            bench::waitFrames(view.window, 60);
            floor = changeToFrame(view, [&view](int turn, const std::function<void()>& shown) {
                view.root->setProperty("ticked", turn % 2 == 0);
                shown();
            });
        }
        Screen screen(5000);
        View view;
        open(view, screen.state.get());
        bench::waitFrames(view.window, 60); // entry animations settle
        ItemsListModel& model = *screen.state->items();
        const QList<double> ours =
            changeToFrame(view, [&](int, const std::function<void()>& shown) {
                const ShoppingItem row = model.items().at(0);
                // Shown once the model signals the tick (a move or a changed row).
                QObject::connect(&model, &QAbstractItemModel::rowsMoved, &view.window, shown,
                                 Qt::SingleShotConnection);
                QObject::connect(&model, &QAbstractItemModel::dataChanged, &view.window, shown,
                                 Qt::SingleShotConnection);
                screen.state->toggleItem(row.id(), row.isChecked());
            });
        const bench::Summary floorSummary = bench::summarise(floor);
        const bench::Summary oursSummary = bench::summarise(ours);
        bench::print(QStringLiteral("a change to the frame that shows it: floor"), floorSummary,
                     floor.size());
        bench::print(QStringLiteral("tick to the frame that shows it, 5000 items"), oursSummary,
                     ours.size());
        bench::result(QStringLiteral("tick_frame_floor"), floorSummary);
        bench::result(QStringLiteral("tick_frame"), oursSummary);
    }

    if (wanted("memory")) {
        Screen screen(10000);
        View view;
        open(view, screen.state.get());
        bench::waitFrames(view.window, 60);
        std::printf("resident memory with 10000 items shown: %.1f MiB\n", bench::residentMiB());
    }

    if (wanted("scroll")) {
        const ScrollFigures floorFigures = scrollFrames(nullptr, 10000);
        Screen screen(10000);
        const ScrollFigures oursFigures = scrollFrames(screen.state.get(), 10000);
        const QList<double>& floor = floorFigures.frameMs;
        const QList<double>& ours = oursFigures.frameMs;
        const bench::Summary floorSummary = bench::summarise(floor);
        const bench::Summary oursSummary = bench::summarise(ours);
        bench::print(QStringLiteral("scrolling 10000 rows, frame time: floor"), floorSummary,
                     floor.size());
        bench::print(QStringLiteral("scrolling 10000 rows, frame time: ours"), oursSummary,
                     ours.size());
        bench::result(QStringLiteral("scroll_floor"), floorSummary);
        bench::result(QStringLiteral("scroll_ours"), oursSummary);
        std::printf("scrolling 10000 rows, CPU per frame (all threads): floor %.2f ms, ours %.2f "
                    "ms (%.2fx)\n",
                    floorFigures.cpuPerFrameMs, oursFigures.cpuPerFrameMs,
                    oursFigures.cpuPerFrameMs / floorFigures.cpuPerFrameMs);
        bench::result("scroll_cpu_per_frame_floor_ms", floorFigures.cpuPerFrameMs);
        bench::result("scroll_cpu_per_frame_ours_ms", oursFigures.cpuPerFrameMs);
    }
    return 0;
}
