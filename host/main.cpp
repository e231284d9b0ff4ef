// The `brelo` program: opens the window, starts the QML engine with the application library
// from the data folder beside the program, and runs the event loop until the window closes.

#include "host_project.h"
#include "host_window.h"

#include <QGuiApplication>
#include <QQuickWindow>

#ifdef BRELO_WITH_WEBENGINE
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

#ifdef Q_OS_WIN
#include "windows/com_apartment.h"
#include "windows/console.h"
#endif

#include <cstdio>

namespace {

void reportFailure(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    windows_console::attach();
    const ComApartment comApartment;
#endif
#ifdef BRELO_WITH_WEBENGINE
    // The embedded web view shares the window's graphics context; it is set up before the
    // application object exists.
    QtWebEngineQuick::initialize();
#endif
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Brelo"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brelo"));

    HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
    if (!host.create(HostProject::forProgram(QCoreApplication::applicationDirPath(),
                                             QCoreApplication::arguments()))) {
        reportFailure(host.errorString());
        return 1;
    }
    QObject::connect(&host, &HostWindow::startFailed, &application, [](const QString& message) {
        reportFailure(QStringLiteral("Brelo could not start: %1").arg(message));
        QCoreApplication::exit(1);
    });
    return QGuiApplication::exec();
}
