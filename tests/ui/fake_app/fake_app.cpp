// A stand-in application library for the host program's tests. It speaks the entry-point
// contract, puts a plain coloured root into the window and reports what it saw on standard
// output. Arguments steer it:
//   --fail-start      report a start-up failure instead of a root
//   --refuse          refuse to work with the host
//   --report-frame    print the first frame's size and the window's geometry, then close it
//   --report-links N  print each link the "DeepLinks" service gives ("link: ..."), and close
//                     the window after the Nth

#include "shell/app_entry.h"
#include "shell/native_services.h"

#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Flushes after each line, so the parent process gets the output even if the window closes or the
// process is killed.
void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Prints the links the deep-link service gives and closes the window after `expected` of them.
class LinkReporter : public QObject {
    Q_OBJECT

public:
    // Parented to the window, so it is deleted along with it. It calls take once at construction
    // to pick up any links that arrived before the connection existed.
    LinkReporter(QObject* inbox, QQuickWindow* window, int expected)
        : QObject(window)
        , m_inbox(inbox)
        , m_window(window)
        , m_expected(expected) {
        // A string-based connect, because the inbox is known only as a QObject found by name; its
        // signal and method are reached through the meta-object.
        connect(inbox, SIGNAL(linksArrived()), this, SLOT(take()));
        take();
    }

private slots:
    void take() {
        QStringList links;
        // Every link handed back is printed, but the window is closed only when the running count
        // reaches the expected number exactly.
        QMetaObject::invokeMethod(m_inbox, "takeLinks", Q_RETURN_ARG(QStringList, links));
        for (const QString& link : links) {
            print(QStringLiteral("link: ") + link);
            if (++m_received == m_expected) {
                m_window->close();
            }
        }
    }

private:
    QObject* m_inbox;
    QQuickWindow* m_window;
    int m_expected;
    int m_received = 0;
};

// Creates a plain rectangle that fills the window's content item and tells the host the root is
// ready; if creation fails, startFailed gets the component's errors and nothing further runs.
void putRoot(const std::shared_ptr<BreloHostContext>& host) {
    QQmlComponent component(host->engine);
    component.setData("import QtQuick\nRectangle { anchors.fill: parent; color: '#336699' }",
                      QUrl(QStringLiteral("qrc:/fake/Root.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(host->window->contentItem())}});
    if (!root) {
        host->startFailed(component.errorString());
        return;
    }
    // The root is deleted when the application is about to quit.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [root] { delete root; });

    // Printed before rootReady, so a host test can check that the window is still hidden at this
    // point.
    print(QStringLiteral("visible before root: %1")
              .arg(host->window->isVisible() ? QStringLiteral("yes") : QStringLiteral("no")));
    if (host->arguments.contains(QStringLiteral("--report-frame"))) {
        QQuickWindow* window = host->window;
        // A helper object that is deleted on the first frameSwapped, which also drops the
        // connection, so the report runs only once.
        auto* once = new QObject(window);
        QObject::connect(window, &QQuickWindow::frameSwapped, once, [window, once] {
            delete once;
            // Deferred to the event loop, out of the frame-swap signal, before the window is
            // grabbed.
            QTimer::singleShot(0, window, [window] {
                const QImage frame = window->grabWindow();
                const QRect frameGeometry = window->frameGeometry();
                print(QStringLiteral("frame: %1x%2").arg(frame.width()).arg(frame.height()));
                print(QStringLiteral("window: %1x%2 at %3,%4 scale %5")
                          .arg(window->width())
                          .arg(window->height())
                          .arg(frameGeometry.x())
                          .arg(frameGeometry.y())
                          .arg(window->devicePixelRatio()));
                print(QStringLiteral("outer: %1x%2")
                          .arg(frameGeometry.width())
                          .arg(frameGeometry.height()));
                print(QStringLiteral("icon sizes: %1").arg(window->icon().availableSizes().size()));
                print(QStringLiteral("title: ") + window->title());
                window->close();
            });
        });
    }
    const qsizetype linksFlag = host->arguments.indexOf(QStringLiteral("--report-links"));
    // Link reporting needs both the DeepLinks service and the flag. The expected count is the
    // argument after the flag, and toInt gives 0 when that argument is missing or not a number, in
    // which case the count is never reached and the reporter never closes the window.
    if (QObject* inbox = native_services::find(host->engine, QStringLiteral("DeepLinks"));
        inbox && linksFlag >= 0) {
        new LinkReporter(inbox, host->window, host->arguments.value(linksFlag + 1).toInt());
    }
    host->rootReady();
}

} // namespace

// Returns 1 for a missing context or a version mismatch, 2 when asked to refuse, and 0 otherwise;
// the actual start-up work is queued on the event loop.
extern "C" Q_DECL_EXPORT int brelo_app_main(const BreloHostContext* hostContext) {
    if (!hostContext || hostContext->version != BreloHostContext::currentVersion) {
        return 1;
    }
    // The context is copied into a shared pointer, which the queued lambdas keep alive after this
    // call returns.
    const auto host = std::make_shared<BreloHostContext>(*hostContext);
    if (host->arguments.contains(QStringLiteral("--refuse"))) {
        return 2;
    }
    // Puts what it received on the window, so a host test can read it back.
    host->window->setProperty("entryArguments", host->arguments);
    host->window->setProperty("dataDirectory", host->dataDirectory);
    print(QStringLiteral("arguments: ") + host->arguments.join(QStringLiteral(" | ")));
    print(QStringLiteral("services: ") +
          native_services::names(host->engine).join(QStringLiteral(", ")));
    if (QObject* accent =
            native_services::find(host->engine, native_services::systemAccentColor())) {
        print(QStringLiteral("accent valid: %1")
                  .arg(accent->property("accentColor").value<QColor>().isValid()));
    }

    // The failure is reported later from the event loop, while the entry point itself still
    // returns 0.
    if (host->arguments.contains(QStringLiteral("--fail-start"))) {
        QTimer::singleShot(0, [host] { host->startFailed(QStringLiteral("no backend")); });
        return 0;
    }
    QTimer::singleShot(0, [host] { putRoot(host); });
    return 0;
}

#include "fake_app.moc"
