#pragma once

#include "services/sync_issue_notifier.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <qcorotask.h>
#include <stdexcept>

namespace powersync {
class Database;
}

// Asked for the local database while none is usable.
class PowerSyncStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A user id that cannot name a database file: only UUID texts are accepted.
class InvalidUserIdError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Announces that the database handed out by PowerSyncRepository changed: a user's database
// finished opening, or the open one was closed. Screens built before then read
// isPowerSyncInitialized() and db() again and bind to what they find.
class PowerSyncDatabaseNotifier : public QObject {
    Q_OBJECT

signals:
    void databaseChanged();

private:
    friend class AppServices;
    PowerSyncDatabaseNotifier() = default;
};

// The one database notifier of the process (AppServices holds it).
[[nodiscard]] PowerSyncDatabaseNotifier& powerSyncDatabaseNotifier();

// A handle on the one synchronised local database of the process: the database of the
// signed-in user, kept in step with the backend by the sync client. Handles hold no state of
// their own; make one wherever needed (`PowerSyncRepository().db()`). Every operation runs on
// the UI thread's event loop; switches must not overlap (the application's flows keep them
// apart).
class PowerSyncRepository {
public:
    // Opens the database of the backend client's current session user, unless a database is
    // open already. Without a session it only logs that opening waits for a sign-in.
    QCoro::Task<> initialize();

    // Makes `userId`'s database the open one and starts syncing it. For the user whose database
    // is open already this only reconnects; otherwise the open database (of another user, or one
    // whose opening failed) is disconnected and closed first. Completes when the new database is
    // open and syncing has been started. Throws InvalidUserIdError for a user id that is not a
    // UUID (nothing is closed or opened then), and any error of closing or opening.
    QCoro::Task<> switchToUser(QString userId);

    // Restarts syncing of the open database with a fresh upload connector and clears the sync
    // issue. Does nothing without an open database.
    QCoro::Task<> reconnect();

    // Stops syncing; the database, its data and its user stay as they are.
    QCoro::Task<> disconnect();

    // Waits at most `timeout` for a complete sync that finishes after this call; true when one
    // did. False at once without an open database, and after the timeout while offline (a sync
    // that completed before the call does not count). Never throws.
    QCoro::Task<bool> waitForFirstSync(std::chrono::milliseconds timeout);

    // The open database of the signed-in user. Throws PowerSyncStateError while none is usable
    // (see isPowerSyncInitialized). The returned handle stays valid while held, also across a
    // switch to another user, after which it refuses every operation.
    [[nodiscard]] std::shared_ptr<powersync::Database> db() const;

    // True while a database is open, its opening has completed, and it belongs to the user of
    // the backend client's current session. Services use the local database only then, and
    // their direct backend path otherwise, so a database left open after a sign-out never
    // receives another user's reads and writes.
    [[nodiscard]] bool isPowerSyncInitialized() const;

    // The file "brelo_" + userId + ".db" in the application support directory. Throws
    // InvalidUserIdError for a user id that is not a UUID, and PowerSyncStateError when the
    // directory cannot be resolved.
    [[nodiscard]] QString getDatabasePath(const QString& userId) const;

    // Whether `userId` is a UUID text (8-4-4-4-12 hexadecimal digits).
    [[nodiscard]] static bool isValidUserId(const QString& userId);

private:
    friend class SupabaseConnector;
    friend struct PowerSyncRepositoryTestPeer;

    // Sets a new problem state with this message and the current local time; always notifies.
    static void _reportSyncIssue(const QString& message);
    // Returns to the no-problem state when a problem is held; otherwise does nothing.
    static void _clearSyncIssue();
};
