#include "services/power_sync_repository.h"

#include "models/local_schema.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/local_migrations.h"
#include "services/supabase_connector.h"
#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <exception>
#include <optional>

namespace {

using OpenDatabase = AppServices::OpenDatabase;

// The one database of the process and the user it belongs to. Asked for again after every
// suspension: the installation may have been replaced meanwhile.
OpenDatabase& openDatabase() {
    return AppServices::current().openDatabase();
}

// The user of the backend client's current session, if there is a client and a session.
std::optional<QString> sessionUserId() {
    AppServices& services = AppServices::current();
    if (!services.hasBackendClient()) {
        return std::nullopt;
    }
    const std::optional<supabase::Session>& session = services.backendClient().currentSession();
    return session ? std::optional<QString>(session->user.id) : std::nullopt;
}

void log(const QString& text) {
    brelo::log(brelo::tags::powerSync, text);
}

// Databases are QObjects that may still be emitting when the last holder lets go: delete them
// from the event loop instead.
std::shared_ptr<powersync::Database> createDatabase(const QString& path) {
    powersync::DatabaseOptions options;
    options.path = path;
    options.schema = localSchema();
    return std::shared_ptr<powersync::Database>(
        new powersync::Database(std::move(options)),
        [](powersync::Database* database) { database->deleteLater(); });
}

// Starts syncing in the background. Connecting, credentials, downloads and uploads report
// through the sync status and the sync-issue notifier, never to whoever asked for the start.
QCoro::Task<> startSyncing(std::shared_ptr<powersync::Database> database, QString userId) {
    try {
        co_await database->connect(std::make_shared<SupabaseConnector>(userId));
    } catch (const std::exception& error) {
        log(QStringLiteral("Could not start syncing: ") + errorText(error));
    } catch (...) {
        log(QStringLiteral("Could not start syncing."));
    }
}

// Ends when a complete sync newer than the one known at the start has been applied, when the
// time is up, or when the database goes away.
class FirstSyncWaiter : public QObject {
    Q_OBJECT

public:
    enum Outcome { Synced, TimedOut, Closed };
    Q_ENUM(Outcome)

    FirstSyncWaiter(powersync::Database* database, std::chrono::milliseconds timeout)
        : _knownSyncedAt(database->currentStatus().lastSyncedAt) {
        connect(database, &powersync::Database::statusChanged, this,
                [this](const powersync::SyncStatus& status) {
                    if (isNewCompleteSync(status)) {
                        finish(Synced);
                    }
                });
        connect(database, &QObject::destroyed, this, [this] { finish(Closed); });
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] { finish(TimedOut); });
        _timer.start(timeout);
    }

signals:
    void finished(FirstSyncWaiter::Outcome outcome);

private:
    // The has-synced flag is stored with the database, so it is set from the first status of a
    // database that synced on an earlier run. Only a sync applied after the start counts.
    [[nodiscard]] bool isNewCompleteSync(const powersync::SyncStatus& status) const {
        return status.hasSynced && status.lastSyncedAt.isValid() &&
               (!_knownSyncedAt.isValid() || status.lastSyncedAt > _knownSyncedAt);
    }

    void finish(Outcome outcome) {
        if (_done) {
            return;
        }
        _done = true;
        _timer.stop();
        emit finished(outcome);
    }

    QDateTime _knownSyncedAt;
    QTimer _timer;
    bool _done = false;
};

const QString kNotInitializedMessage = QStringLiteral(
    "PowerSync database not initialized. Call PowerSyncRepository().switchToUser(userId) first.");

} // namespace

PowerSyncDatabaseNotifier& powerSyncDatabaseNotifier() {
    return AppServices::current().databaseNotifier();
}

bool PowerSyncRepository::isValidUserId(const QString& userId) {
    static const QRegularExpression uuid(QStringLiteral(
        "\\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\z"));
    return uuid.match(userId).hasMatch();
}

QString PowerSyncRepository::getDatabasePath(const QString& userId) const {
    // The id becomes part of a file name: anything but a UUID could point elsewhere.
    if (!isValidUserId(userId)) {
        throw InvalidUserIdError("A local database needs a user id in UUID form.");
    }
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (directory.isEmpty()) {
        throw PowerSyncStateError("The application support directory cannot be resolved.");
    }
    return QDir::toNativeSeparators(
        QDir(directory).filePath(QStringLiteral("brelo_") + userId + QStringLiteral(".db")));
}

QCoro::Task<> PowerSyncRepository::initialize() {
    if (openDatabase().database) {
        co_return;
    }
    const std::optional<QString> userId = sessionUserId();
    if (!userId) {
        log(QStringLiteral("No session, deferring DB init until login."));
        co_return;
    }
    co_await switchToUser(*userId);
}

QCoro::Task<> PowerSyncRepository::switchToUser(QString userId) {
    if (!isValidUserId(userId)) {
        throw InvalidUserIdError("A local database needs a user id in UUID form.");
    }
    OpenDatabase& state = openDatabase();
    if (state.database && state.userId == userId) {
        log(QStringLiteral("Already on user ") + userId +
            QStringLiteral(" DB, reconnecting sync..."));
        co_await reconnect();
        co_return;
    }

    if (state.database) {
        log(QStringLiteral("Closing old DB for user ") +
            state.userId.value_or(QStringLiteral("null")) + QStringLiteral("..."));
        // Unpublished before closing: from here on nobody reads or writes the old user's data.
        std::shared_ptr<powersync::Database> old = std::move(state.database);
        const bool wasUsable = state.userId.has_value();
        state.database.reset();
        state.userId.reset();
        if (wasUsable) {
            emit powerSyncDatabaseNotifier().databaseChanged();
        }
        std::exception_ptr failure;
        try {
            co_await old->disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await old->close();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    const QString path = getDatabasePath(userId);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw PowerSyncStateError("The application support directory cannot be created.");
    }
    log(QStringLiteral("Opening database for user ") + userId + QStringLiteral(" at: ") + path);
    const std::shared_ptr<powersync::Database> database = createDatabase(path);
    // Published at once: a switch that follows a failed opening finds it and closes it.
    openDatabase().database = database;
    co_await database->waitForReady();
    co_await LocalMigrations::apply(*database);
    if (openDatabase().database != database) {
        // Another switch took over while this one waited; its user wins.
        throw PowerSyncStateError("The switch to another user was overtaken by a later switch.");
    }
    openDatabase().userId = userId;
    emit powerSyncDatabaseNotifier().databaseChanged();

    startSyncing(database, userId);
    log(QStringLiteral("User ") + userId + QStringLiteral(" database ready and syncing."));
}

QCoro::Task<> PowerSyncRepository::reconnect() {
    const OpenDatabase& state = openDatabase();
    // A database whose opening never completed cannot sync; the next switch replaces it.
    if (!state.database || !state.userId) {
        co_return;
    }
    const std::shared_ptr<powersync::Database> database = state.database;
    const QString userId = *state.userId;
    log(QStringLiteral("Reconnecting with fresh credentials..."));
    co_await database->disconnect();
    startSyncing(database, userId);
    _clearSyncIssue();
    log(QStringLiteral("Reconnected."));
}

QCoro::Task<> PowerSyncRepository::disconnect() {
    const OpenDatabase& state = openDatabase();
    if (!state.database || !state.userId) {
        co_return;
    }
    const std::shared_ptr<powersync::Database> database = state.database;
    log(QStringLiteral("Disconnecting (preserving local data)..."));
    co_await database->disconnect();
    log(QStringLiteral("Disconnected."));
}

QCoro::Task<bool> PowerSyncRepository::waitForFirstSync(std::chrono::milliseconds timeout) {
    const OpenDatabase& state = openDatabase();
    if (!state.database || !state.userId) {
        co_return false;
    }
    const std::shared_ptr<powersync::Database> database = state.database;
    try {
        FirstSyncWaiter waiter(database.get(), timeout);
        const FirstSyncWaiter::Outcome outcome =
            co_await qCoro(&waiter, &FirstSyncWaiter::finished);
        switch (outcome) {
        case FirstSyncWaiter::Synced:
            log(QStringLiteral("First sync completed."));
            co_return true;
        case FirstSyncWaiter::TimedOut:
            log(QStringLiteral("First sync timed out after ") +
                QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                QStringLiteral("s, proceeding with local data."));
            co_return false;
        case FirstSyncWaiter::Closed:
            log(QStringLiteral("Error waiting for sync: the database was closed"));
            co_return false;
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error waiting for sync: ") + errorText(error));
    } catch (...) {
        log(QStringLiteral("Error waiting for sync: unknown error"));
    }
    co_return false;
}

std::shared_ptr<powersync::Database> PowerSyncRepository::db() const {
    if (!isPowerSyncInitialized()) {
        throw PowerSyncStateError(kNotInitializedMessage.toStdString());
    }
    return openDatabase().database;
}

bool PowerSyncRepository::isPowerSyncInitialized() const {
    const OpenDatabase& state = openDatabase();
    return state.database && state.userId && sessionUserId() == state.userId;
}

void PowerSyncRepository::_reportSyncIssue(const QString& message) {
    syncIssueNotifier()._setValue(SyncIssueState{true, message, QDateTime::currentDateTime()});
}

void PowerSyncRepository::_clearSyncIssue() {
    if (syncIssueNotifier().value().hasIssue) {
        syncIssueNotifier()._setValue(SyncIssueState{});
    }
}

#include "power_sync_repository.moc"
