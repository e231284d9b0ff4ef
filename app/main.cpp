// The application library's entry point, called by the host program once its window and
// engine exist.

#include "app_entry.h"
#include "app_startup.h"
#include "brelo_app.h"
#include "shell_services.h"
#include "supabase_session.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <exception>
#include <memory>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace {

std::unique_ptr<BreloApp>& runningApp() {
    static std::unique_ptr<BreloApp> app;
    return app;
}

// The services behind the shell. The backend client, the local database and the sign-in plug
// in here as they arrive; until then the application runs signed out.
void installShellServices() {
    ShellServices::reset();
}

QCoro::Task<> start(BreloHostContext host) {
    try {
        runningApp() = co_await AppStartup::main(host.engine, host.window);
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
    // Everything of the library goes before the host takes the window and the engine down.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        runningApp().reset();
        ShellServices::reset();
    });
    installShellServices();
    start(*host);
    return 0;
}
