/*
 * Keeps the panel's list of rejected changes in step with whichever database is open. The
 * constructor binds now and again on each databaseChanged. _bind drops the old live query and
 * rows, then _watch applies the local migrations and starts a live query on rejected_changes whose
 * results feed _setRows. Retry, discard and marking as seen run as detached coroutines on the
 * database bound when they start. _watch and _act check through a QPointer that the object still
 * exists before touching it after a suspension, and _useDatabase cuts the notifier link so later
 * database changes no longer rebind.
 */
#include "screens/changes_not_saved.h"

#include "platform/sync/database.h"
#include "platform/sync/live_query.h"
#include "services/error_text.h"
#include "services/local_migrations.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "utils/log.h"

#include <QPointer>

namespace {

void log(const QString& text) {
    brelo::log(brelo::tags::powerSync, text);
}

} // namespace

ChangesNotSaved::ChangesNotSaved(QObject* parent)
    : QObject(parent) {
    connect(&_model, &RejectedChangesModel::countChanged, this, &ChangesNotSaved::countChanged);
    connect(&powerSyncDatabaseNotifier(), &PowerSyncDatabaseNotifier::databaseChanged, this,
            &ChangesNotSaved::_bindDatabase);
    _bindDatabase();
}

ChangesNotSaved::~ChangesNotSaved() = default;

void ChangesNotSaved::_bindDatabase() {
    const PowerSyncRepository repository;
    // Binds the repository's database only while PowerSync is initialized; otherwise null, which
    // empties the list.
    _bind(repository.isPowerSyncInitialized() ? repository.db() : nullptr);
}

void ChangesNotSaved::_useDatabase(std::shared_ptr<powersync::Database> database) {
    disconnect(&powerSyncDatabaseNotifier(), nullptr, this, nullptr);
    _bind(std::move(database));
}

void ChangesNotSaved::_bind(std::shared_ptr<powersync::Database> database) {
    // A repeated notice for the same database, or null twice, returns here, so the query is not
    // restarted and the list does not flash empty.
    if (database == _database) {
        return;
    }
    // The old query goes before the switch, so the old database's results stop reaching _setRows.
    _query.reset();
    _database = database;
    // Rows and hasUnseen are cleared until the new query's first result arrives.
    _setRows({});
    if (database) {
        // The task is not awaited; it holds its own copy of the shared pointer, so the database
        // lives while it runs.
        [[maybe_unused]] QCoro::Task<> watching = _watch(std::move(database));
    }
}

QCoro::Task<> ChangesNotSaved::_watch(std::shared_ptr<powersync::Database> database) {
    const QPointer<ChangesNotSaved> self(this);
    try {
        // The table is made when the database opens; a database opened elsewhere gets it here.
        co_await LocalMigrations::apply(*database);
    } catch (const std::exception& error) {
        log(QStringLiteral("Cannot list the rejected changes: ") + ::errorText(error));
        co_return;
    }
    // During the migration await, the object may have gone or another database may have been
    // bound; a query started then would list the wrong database.
    if (!self || self->_database != database) {
        co_return;
    }
    _query =
        database->watch(RejectedChanges::summaryQuery(), {}, {QStringLiteral("rejected_changes")});
    // Each result of the live query replaces all rows.
    connect(_query.get(), &powersync::LiveQuery::resultChanged, this, &ChangesNotSaved::_setRows);
}

void ChangesNotSaved::_setRows(const QList<QVariantMap>& rows) {
    QList<RejectedChangeSummary> summaries;
    summaries.reserve(rows.size());
    bool unseen = false;
    for (const QVariantMap& row : rows) {
        summaries.append(RejectedChanges::summaryFromRow(row));
        // True as soon as any row is unseen: seen, unseen, seen gives true.
        unseen = unseen || !summaries.back().change.seen;
    }
    _model.setChanges(summaries);
    if (unseen != _hasUnseen) {
        _hasUnseen = unseen;
        emit hasUnseenChanged();
    }
}

void ChangesNotSaved::openChangesNotSaved() {
    emit openRequested();
    if (_database) {
        // Uses the database bound now; with none, the panel still opens but nothing is marked.
        // Failures are only logged.
        [[maybe_unused]] QCoro::Task<> marking = _markSeen(_database);
    }
}

QCoro::Task<> ChangesNotSaved::_markSeen(std::shared_ptr<powersync::Database> database) {
    try {
        co_await RejectedChanges::markAllSeen(*database);
    } catch (const std::exception& error) {
        log(QStringLiteral("Cannot mark the rejected changes as seen: ") + ::errorText(error));
    }
}

void ChangesNotSaved::retry(qlonglong queueId) {
    [[maybe_unused]] QCoro::Task<> acting = _act(queueId, true);
}

void ChangesNotSaved::discard(qlonglong queueId) {
    [[maybe_unused]] QCoro::Task<> acting = _act(queueId, false);
}

QCoro::Task<> ChangesNotSaved::_act(qlonglong queueId, bool retry) {
    const QPointer<ChangesNotSaved> self(this);
    // The shared pointer is copied before the await, so the database outlives the call even if
    // _bind switches meanwhile.
    const std::shared_ptr<powersync::Database> database = _database;
    bool succeeded = false;
    // With no database, succeeded stays false and the failure text is shown.
    if (database) {
        try {
            if (retry) {
                succeeded = co_await RejectedChanges::retry(*database, queueId);
            } else {
                succeeded = co_await RejectedChanges::discard(*database, queueId);
            }
        } catch (const std::exception& error) {
            log((retry ? QStringLiteral("Cannot send a rejected change again: ")
                       : QStringLiteral("Cannot discard a rejected change: ")) +
                ::errorText(error));
        }
    }
    if (!self) {
        co_return;
    }
    // Success clears the text; failure sets one per action. Because _setErrorText emits only on a
    // change, two failures of the same kind in a row emit once.
    _setErrorText(succeeded ? QString()
                  : retry   ? QStringLiteral("Could not send the change again")
                            : QStringLiteral("Could not discard the change"));
    emit actionFinished(queueId, succeeded);
}

void ChangesNotSaved::_setErrorText(const QString& text) {
    if (text != _errorText) {
        _errorText = text;
        emit errorTextChanged();
    }
}
