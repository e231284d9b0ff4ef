/*
 * Runs start-up in a fixed order: first the session, then the local database when one is
 * installed, and only then the application object built on the given engine and window. A database
 * failure is only logged, so start-up goes on signed in or not. A session failure is not caught
 * here and reaches the caller.
 */
#include "app_startup.h"

#include "brelo_app.h"
#include "shell_services.h"

#include <QDebug>
#include <exception>

QCoro::Task<std::unique_ptr<BreloApp>> AppStartup::main(QQmlEngine* engine, QQuickWindow* window) {
    // The toolkit is ready: the host made the application object, the engine and the window.

    co_await ShellServices::session().initialize();

    if (UserDatabase* database = ShellServices::database()) {
        try {
            co_await database->initialize();
        } catch (const std::exception& error) {
            qDebug().noquote() << QStringLiteral("PowerSync initialization deferred: %1")
                                      .arg(QString::fromUtf8(error.what()));
        } catch (...) {
            qDebug().noquote() << QStringLiteral(
                "PowerSync initialization deferred: unknown error");
        }
    }

    co_return std::make_unique<BreloApp>(engine, window);
}
