/*
 * Runs the library's start-up as one coroutine: the session first, then the user database, and
 * only then the root, so an exception from the session or the root fails the returned task.
 */
#include "shell/app_startup.h"

#include "services/app_services.h"
#include "shell/brelo_app.h"
#include "utils/log.h"

#include <QDebug>
#include <exception>

QCoro::Task<std::unique_ptr<BreloApp>> AppStartup::main(QQmlEngine* engine, QQuickWindow* window) {
    // The toolkit is ready: the host made the application object, the engine and the window.

    co_await AppServices::current().session().initialize();

    // A build without a database skips this step; both catch clauses keep start-up going so a
    // screen still appears.
    if (UserDatabase* database = AppServices::current().userDatabase()) {
        try {
            co_await database->initialize();
        } catch (const std::exception& error) {
            brelo::log(brelo::tags::powerSyncDeferred, QString::fromUtf8(error.what()));
        } catch (...) {
            brelo::log(brelo::tags::powerSyncDeferred, QStringLiteral("unknown error"));
        }
    }

    co_return std::make_unique<BreloApp>(engine, window);
}
