// The `brelo` program: opens the window, starts the QML engine with the application library
// from the data folder beside the program, and runs the event loop until the window closes.
// One runs per user and data folder; later starts hand their `brelo` links to it.

#include "deep_link_inbox.h"
#include "host_project.h"
#include "host_window.h"
#include "shell/native_services.h"
#include "single_instance.h"
#include "texture_atlas.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>

#ifdef BRELO_WITH_WEBENGINE
#include "embedded_web_view.h"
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
    prepareLazyWebView();
#endif
    boundTextureAtlas();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Brelo"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brelo"));
    // Ties the window to its desktop entry (its icon in task bars, the `brelo` scheme).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.brelo.Brelo"));

    // A second start hands its links to the program that runs and ends before it opens
    // anything of the user's data.
    const QStringList links = DeepLinkInbox::linksIn(QCoreApplication::arguments().mid(1));
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance.claim(links)) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::Failed:
        reportFailure(instance.errorString());
        return 1;
    case SingleInstance::Role::Running:
        break;
    }

    HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
    if (!host.create(HostProject::forProgram(QCoreApplication::applicationDirPath(),
                                             QCoreApplication::arguments()))) {
        reportFailure(host.errorString());
        return 1;
    }
    auto* inbox = qobject_cast<DeepLinkInbox*>(
        native_services::find(host.engine(), native_services::deepLinks()));
    if (inbox) {
        inbox->deliver(links);
    }
    QObject::connect(&instance, &SingleInstance::activated, &host,
                     [&host, inbox](const QStringList& handedOver) {
                         if (inbox) {
                             inbox->deliver(handedOver);
                         }
                         host.bringToFront();
                     });
    QObject::connect(&host, &HostWindow::startFailed, &application, [](const QString& message) {
        reportFailure(QStringLiteral("Brelo could not start: %1").arg(message));
        QCoreApplication::exit(1);
    });
    return QGuiApplication::exec();
}
