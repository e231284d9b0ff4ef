#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <qcorotask.h>

// The entry points a platform service calls while no screen is open: a background task
// scheduler, push messages and a home-screen widget. The desktop registers none of them; each
// runs in a context of its own and shares only the stored session and the database file with a
// running screen.
class BackgroundWork {
public:
    BackgroundWork() = delete;

    // Runs one scheduled task by its name (its input is not used) and answers whether it
    // succeeded.
    using TaskHandler = std::function<QCoro::Task<bool>(QString taskName, QVariantMap input)>;
    // A background task scheduler: keeps the handler it calls for every task it runs.
    using TaskScheduler = std::function<void(TaskHandler)>;

    // Registers with `scheduler` a handler that syncs for every task and always reports
    // success, so that a failed sync is never retried by the scheduler.
    static void callbackDispatcher(const TaskScheduler& scheduler);
    // Syncs the signed-in user's local database and hands their lists to the home widget.
    // Only a failure to make the backend client escapes; everything after it is logged.
    [[nodiscard]] static QCoro::Task<> _performBackgroundSync();
    // A push message received while the application is in the background.
    [[nodiscard]] static QCoro::Task<> _firebaseMessagingBackgroundHandler(QString messageId);
    // The home widget was used.
    static void backgroundCallback(const QUrl& link);
};
