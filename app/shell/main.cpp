// The application library's entry point, called by the host program once its window and
// engine exist.

#include "services/app_services.h"
#include "shell/app_entry.h"
#include "shell/app_startup.h"
#include "shell/application_services.h"
#include "shell/brelo_app.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <exception>
#include <memory>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace {

QCoro::Task<> start(BreloHostContext host) {
    try {
        AppServices::current().setRoot(co_await AppStartup::main(host.engine, host.window));
    } catch (const std::exception& error) {
        host.startFailed(QString::fromUtf8(error.what()));
        co_return;
    } catch (...) {
        host.startFailed(QStringLiteral("unknown error"));
        co_return;
    }
    host.rootReady();
}

} // namespace

extern "C" Q_DECL_EXPORT int brelo_app_main(const BreloHostContext* host) {
    static_assert(std::is_same_v<decltype(&brelo_app_main), BreloAppMain>);
    if (!host || host->version != BreloHostContext::currentVersion) {
        return 1;
    }
    // Everything of the library, the root first, goes before the host takes the window and the
    // engine down.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { AppServices::reset(); });
    installApplicationServices();
    start(*host);
    return 0;
}
