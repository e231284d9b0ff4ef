// A stand-in application library for the host program's tests. It speaks the entry-point
// contract, puts a plain coloured root into the window and reports what it saw on standard
// output. Arguments steer it:
//   --fail-start      report a start-up failure instead of a root
//   --refuse          refuse to work with the host
//   --report-frame    print the first frame's size and the window's geometry, then close it

#include "app_entry.h"
#include "native_services.h"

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

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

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
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [root] { delete root; });

    print(QStringLiteral("visible before root: %1")
              .arg(host->window->isVisible() ? QStringLiteral("yes") : QStringLiteral("no")));
    if (host->arguments.contains(QStringLiteral("--report-frame"))) {
        QQuickWindow* window = host->window;
        auto* once = new QObject(window);
        QObject::connect(window, &QQuickWindow::frameSwapped, once, [window, once] {
            delete once;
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
                print(QStringLiteral("title: ") + window->title());
                window->close();
            });
        });
    }
    host->rootReady();
}

} // namespace

extern "C" Q_DECL_EXPORT int brelo_app_main(const BreloHostContext* hostContext) {
    if (!hostContext || hostContext->version != BreloHostContext::currentVersion) {
        return 1;
    }
    const auto host = std::make_shared<BreloHostContext>(*hostContext);
    if (host->arguments.contains(QStringLiteral("--refuse"))) {
        return 2;
    }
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

    if (host->arguments.contains(QStringLiteral("--fail-start"))) {
        QTimer::singleShot(0, [host] { host->startFailed(QStringLiteral("no backend")); });
        return 0;
    }
    QTimer::singleShot(0, [host] { putRoot(host); });
    return 0;
}
