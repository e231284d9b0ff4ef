// The toolkit's floor: a bare Qt Quick window with a plain ListView of text rows, as light as
// a Qt Quick list gets. The benchmarks measure it the way they measure the application, so
// that its figures are ratios to this one in the same run.
//
//   quick_floor <rows>            shows the window; "@@ shown" after its first frame,
//                                 "@@ settled" 60 frames later, then waits for end of input
//   quick_floor <rows> --scroll   also scrolls the list and prints "@@ frames <ms> ..."

#include "quick_frames.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QByteArray& line) {
    std::printf("@@ %s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int rows = arguments.value(1).toInt();
    const bool scroll = arguments.contains(QStringLiteral("--scroll"));
    if (rows <= 0) {
        std::fprintf(stderr, "usage: quick_floor <rows> [--scroll]\n");
        return 2;
    }

    QQuickWindow window;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(bench::floorListQml, QUrl(QStringLiteral("floor.qml")));
    std::unique_ptr<QQuickItem> list(
        qobject_cast<QQuickItem*>(component.beginCreate(engine.rootContext())));
    if (!list) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    list->setProperty("model", rows);
    list->setParentItem(window.contentItem());
    component.completeCreate();
    window.resize(1000, 800);
    list->setSize(QSizeF(1000, 800));
    bool shown = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (!shown) {
            shown = true;
            say("shown");
        }
    });
    window.show();
    while (!shown) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    bench::waitFrames(window, 60);
    say("settled");
    if (scroll) {
        QByteArray line = "frames";
        for (const double ms : bench::scrollFrameTimes(window, *list, 600)) {
            line += ' ' + QByteArray::number(ms, 'f', 3);
        }
        say(line);
        return 0;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
        }
    });
    return QGuiApplication::exec();
}
