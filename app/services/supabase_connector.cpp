/*
 * Connects the local sync database to the backend. fetchCredentials gives the sync client the
 * current session's token, refreshing the session first when it expires within 30 seconds.
 * uploadData sends one queued local transaction per call to the backend's REST interface. A
 * connector can be bound to one user id; both paths then refuse to act under another user's
 * session. In an upload, each refused request is judged as retry, ignore or set aside. Set-aside
 * changes are written to rejected_changes when the transaction is completed, and the shared
 * sync-issue notice is updated from the outcome.
 */
#include "services/supabase_connector.h"

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "platform/sync/transaction.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/local_migrations.h"
#include "services/power_sync_repository.h"
#include "services/rejected_changes.h"
#include "utils/log.h"
#include "utils/timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// These name the one table and column that _prepareItemData rewrites.
const QString kItemsTable = QStringLiteral("items");
const QString kIsChecked = QStringLiteral("is_checked");

// Notices passed to _reportSyncIssue: one for changes the backend refused for a reason that may
// pass, one for failures outside the requests.
const QString kFailedMessage = QStringLiteral("Some changes failed to sync. Retrying...");
const QString kNetworkMessage = QStringLiteral("Network error while syncing. Retrying...");

void log(const QString& text) {
    brelo::log(brelo::tags::powerSync, text);
}
void logDetail(const QString& text) {
    brelo::log(brelo::tags::powerSyncDetail, text);
}

// Lets the logs tell a null string apart from an empty one.
QString orNull(const QString& text) {
    return text.isNull() ? QStringLiteral("null") : text;
}

// A data map as compact JSON, the form it is sent in.
QString render(const QVariantMap& data) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact));
}

QString renderValue(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return value.toString();
}

// Only integer types count here. A double such as 1.0, or the string "1", is passed through
// unchanged.
bool isInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The session's expiry (seconds since the epoch) as a local date-time.
std::optional<QDateTime> expiryOf(const supabase::Session& session) {
    // A session without an expiry gives nothing, and fetchCredentials then never refreshes it.
    if (!session.expiresAt) {
        return std::nullopt;
    }
    // Example: an expiresAt of 3600 becomes 3 600 000 milliseconds since the epoch.
    return QDateTime::fromMSecsSinceEpoch(*session.expiresAt * 1000);
}

powersync::Credentials credentials(const QString& token, std::optional<QDateTime> expiresAt) {
    // The sync endpoint comes from the environment configuration; only the token and expiry vary.
    return powersync::Credentials{EnvConfig::powerSyncUrl(), token, std::move(expiresAt)};
}

} // namespace

// With a null `client`, every call falls back to the installation's backend client.
SupabaseConnector::SupabaseConnector(std::optional<QString> userId, supabase::Client* client)
    : _userId(std::move(userId))
    , _explicitClient(client) {}

// An explicit client takes precedence; otherwise the installed backend client is used, or null
// when none is installed.
supabase::Client* SupabaseConnector::_client() const {
    if (_explicitClient) {
        return _explicitClient.data();
    }
    AppServices& services = AppServices::current();
    return services.hasBackendClient() ? &services.backendClient() : nullptr;
}

bool SupabaseConnector::_sessionMatchesUser() const {
    supabase::Client* client = _client();
    // A connector without a bound user accepts any session, even when there is no client at all. A
    // bound one needs a client whose current session has exactly that user id.
    if (!_userId) {
        return true;
    }
    return client && client->currentSession() && client->currentSession()->user.id == *_userId;
}

// Example: in items, {is_checked: 1} becomes {is_checked: true}; 0 or 2 become false. A bool or
// string value, or any other table, passes through unchanged.
QVariantMap SupabaseConnector::_prepareItemData(QVariantMap data, const QString& table) {
    if (table != kItemsTable) {
        return data;
    }
    const auto it = data.find(kIsChecked);
    if (it == data.end() || !isInteger(*it)) {
        return data;
    }
    const QVariant old = *it;
    const bool checked = old.toLongLong() == 1;
    *it = QVariant(checked);
    log(QStringLiteral("Coerced is_checked ") + old.toString() + QStringLiteral(" -> ") +
        renderValue(*it));
    return data;
}

SupabaseConnector::RestErrorHandling
SupabaseConnector::classifyRestError(const supabase::PostgrestError& error,
                                     powersync::UpdateType kind) {
    const int status = error.httpStatus();
    // The service is failing or busy, or did not accept the token: none of that is about the
    // change itself. (An error object with a success status is nothing to judge by either.)
    if (status < 400 || status == 401 || status == 408 || status == 429 || status >= 500) {
        return RestErrorHandling::Retry;
    }
    // This applies only to a 4xx status not already retried. Example: a delete refused with 406
    // and code PGRST116 is ignored, while the same code on a patch is set aside.
    if (kind == powersync::UpdateType::Delete && error.code() == QLatin1String("PGRST116")) {
        return RestErrorHandling::Ignore;
    }
    // Any other refusal (bad data, a broken constraint, row-level security, an unknown column
    // or table, a request the interface cannot parse) is the same every time the change is
    // sent again.
    return RestErrorHandling::SetAside;
}

QCoro::Task<std::optional<powersync::Credentials>> SupabaseConnector::fetchCredentials() {
    // Every failure ends in an empty result, so this never throws to the sync client.
    try {
        // A QPointer, so a client destroyed during the refresh await reads as null afterwards.
        QPointer<supabase::Client> client = _client();
        if (!client || !client->currentSession()) {
            log(QStringLiteral("No active session, cannot get credentials"));
            co_return std::nullopt;
        }
        if (!_sessionMatchesUser()) {
            log(QStringLiteral("The session belongs to another user, no credentials for this "
                               "database"));
            co_return std::nullopt;
        }
        supabase::Session session = *client->currentSession();
        const std::optional<QDateTime> expiresAt = expiryOf(session);
        // Example: a token expiring 20 seconds from now is refreshed; one expiring in 60 seconds
        // is used as is.
        if (expiresAt && *expiresAt < QDateTime::currentDateTime().addSecs(30)) {
            log(QStringLiteral("Token expired/expiring, refreshing session..."));
            std::optional<supabase::Session> refreshed;
            QString refreshError;
            // The refresh error is kept as text so that the fallback below can run outside the
            // handler.
            try {
                refreshed = co_await client->refreshSession();
            } catch (const std::exception& error) {
                refreshError = errorText(error);
            }
            if (!refreshError.isNull()) {
                log(QStringLiteral("Session refresh failed: ") + refreshError);
                // A refresh that failed for want of a network keeps the session: its token may
                // still be good for a few seconds.
                if (!client || !client->currentSession() ||
                    client->currentSession()->accessToken.isEmpty() || !_sessionMatchesUser()) {
                    co_return std::nullopt;
                }
                // The old token is returned with the old expiry; this needs the same client and
                // the same user's session to still be present.
                co_return credentials(client->currentSession()->accessToken, expiresAt);
            }
            if (!refreshed) {
                log(QStringLiteral("Session refresh returned null"));
                co_return std::nullopt;
            }
            log(QStringLiteral("Session refreshed successfully"));
            session = *refreshed;
            // A refresh that gives a session of another user yields no credentials for this
            // database.
            if (_userId && session.user.id != *_userId) {
                co_return std::nullopt;
            }
        }
        co_return credentials(session.accessToken, expiryOf(session));
    } catch (const std::exception& error) {
        log(QStringLiteral("Could not get credentials: ") + errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SupabaseConnector::_rowVisible(supabase::Client& client, const QString& table,
                                                 const QString& id) {
    // Only the id column is selected with the row's id. A row the session's user cannot read
    // therefore counts as not visible.
    const QJsonValue rows = co_await client.from(table)
                                .select(QStringLiteral("id"))
                                .eq(QStringLiteral("id"), id)
                                .execute();
    co_return !rows.toArray().isEmpty();
}

QCoro::Task<> SupabaseConnector::uploadData(powersync::Database& database) {
    // The one failure that leaves this call: the queue itself cannot be read.
    std::optional<powersync::CrudTransaction> transaction =
        co_await database.getNextCrudTransaction();
    if (!transaction) {
        co_return;
    }

    // Every request carries the session's token, and the backend judges each change by it. Sent
    // without the session of this database's user, valid changes would be refused and set
    // aside: wait for that user's session instead.
    QPointer<supabase::Client> client = _client();
    // The lambda re-reads the client and session on each call. It is used before every request to
    // see whether the uploading user has changed.
    const auto uploadingUser = [&]() -> std::optional<QString> {
        if (!client || !client->currentSession() || !_sessionMatchesUser()) {
            return std::nullopt;
        }
        return client->currentSession()->user.id;
    };
    // The user captured here is the one every later check compares against.
    const std::optional<QString> user = uploadingUser();
    if (!user) {
        log(QStringLiteral("No session of this database's user, upload postponed"));
        co_return;
    }

    const QList<powersync::CrudEntry>& operations = transaction->operations();
    log(QStringLiteral("=== UPLOAD START === ") + QString::number(operations.size()) +
        QStringLiteral(" ops"));
    // Set by any Retry result. Sending goes on so that later entries are still tried, but a set
    // flag leaves the whole transaction queued.
    bool failed = false;
    QList<RejectedChange> rejected;
    // Patches and deletes the backend accepted without changing a row. They are judged once the
    // whole transaction was sent: a later operation may remove the row anyway (deleting a list
    // takes its memberships with it).
    QList<qsizetype> unchanged;
    try {
        for (qsizetype index = 0; index < operations.size(); ++index) {
            const powersync::CrudEntry& op = operations.at(index);
            const QString kind = powersync::updateTypeName(op.op);
            log(QStringLiteral("Processing ") + kind + QStringLiteral(" on ") + op.table +
                QStringLiteral(" id=") + op.id);
            logDetail(QStringLiteral("opData=") +
                      (op.opData ? render(*op.opData) : QStringLiteral("null")));

            // Skipped entries are never sent, yet they leave the queue with the rest of the
            // transaction when it completes.
            if (op.table == QLatin1String("profiles")) {
                log(QStringLiteral("Skipping profiles table (server-managed)"));
                continue;
            }
            if (!op.opData && op.op != powersync::UpdateType::Delete) {
                log(QStringLiteral("SKIP - null data for ") + kind + QStringLiteral(" on ") +
                    op.table);
                continue;
            }
            if (op.op == powersync::UpdateType::Patch && op.opData->isEmpty()) {
                // A local update that changed no column: nothing to send.
                log(QStringLiteral("SKIP - nothing changed for patch on ") + op.table);
                continue;
            }
            // Returning here leaves the transaction uncompleted, so every entry stays queued,
            // including those already sent.
            if (uploadingUser() != user) {
                log(QStringLiteral("The session changed during the upload, upload postponed"));
                co_return;
            }

            std::optional<supabase::PostgrestError> restError;
            try {
                switch (op.op) {
                case powersync::UpdateType::Put: {
                    // The entry's id is inserted last, so it replaces any id in the data.
                    QVariantMap data = _prepareItemData(*op.opData, op.table);
                    data.insert(QStringLiteral("id"), op.id);
                    log(QStringLiteral("UPSERT ") + op.table + QStringLiteral(" id=") + op.id +
                        QStringLiteral(" data=") + render(data));
                    co_await client->from(op.table)
                        .upsert(QJsonObject::fromVariantMap(data))
                        .execute();
                    log(QStringLiteral("UPSERT SUCCESS"));
                    break;
                }
                case powersync::UpdateType::Patch: {
                    const QVariantMap data = _prepareItemData(*op.opData, op.table);
                    log(QStringLiteral("PATCH ") + op.table + QStringLiteral(" id=") + op.id +
                        QStringLiteral(" data=") + render(data));
                    // Selecting id makes the backend return the changed rows, so an empty array
                    // shows that the filter matched nothing this user could change.
                    const QJsonValue rows = co_await client->from(op.table)
                                                .update(QJsonObject::fromVariantMap(data))
                                                .eq(QStringLiteral("id"), op.id)
                                                .select(QStringLiteral("id"))
                                                .execute();
                    const qsizetype count = rows.toArray().size();
                    if (count == 0) {
                        log(QStringLiteral("*** PATCH returned 0 rows *** ") + op.table +
                            QStringLiteral(" id=") + op.id +
                            QStringLiteral(" — RLS may be blocking this update"));
                        unchanged.append(index);
                    } else {
                        log(QStringLiteral("PATCH SUCCESS (") + QString::number(count) +
                            QStringLiteral(" row(s))"));
                    }
                    break;
                }
                case powersync::UpdateType::Delete: {
                    log(QStringLiteral("DELETE ") + op.table + QStringLiteral(" id=") + op.id);
                    // As with patches, an empty result means no row was removed; whether that
                    // matters is decided after the loop.
                    const QJsonValue rows = co_await client->from(op.table)
                                                .delete_()
                                                .eq(QStringLiteral("id"), op.id)
                                                .select(QStringLiteral("id"))
                                                .execute();
                    if (rows.toArray().isEmpty()) {
                        log(QStringLiteral("*** DELETE removed 0 rows *** ") + op.table +
                            QStringLiteral(" id=") + op.id);
                        unchanged.append(index);
                    } else {
                        log(QStringLiteral("DELETE SUCCESS"));
                    }
                    break;
                }
                }
            } catch (const supabase::PostgrestError& error) {
                restError = error;
            }
            // Only PostgrestError is caught around the request. Network errors, and the client
            // going away, reach the outer handler, which completes nothing.
            if (!client) {
                throw supabase::NetworkError(QStringLiteral("The backend client went away"));
            }
            if (!restError) {
                continue;
            }

            log(QStringLiteral("*** OP FAILED *** ") + op.table + QLatin1Char(' ') + kind +
                QLatin1Char(' ') + op.id);
            logDetail(QStringLiteral("message: ") + orNull(restError->message()));
            logDetail(QStringLiteral("code: ") + orNull(restError->code()));
            logDetail(QStringLiteral("details: ") + orNull(restError->details()));
            logDetail(QStringLiteral("hint: ") + orNull(restError->hint()));
            switch (classifyRestError(*restError, op.op)) {
            case RestErrorHandling::Ignore:
                logDetail(QStringLiteral("(ignored — row not matched, skipping)"));
                break;
            case RestErrorHandling::SetAside:
                logDetail(QStringLiteral("(rejected for good — set aside in rejected_changes)"));
                rejected.append(RejectedChanges::fromEntry(
                    op, restError->code(), restError->message(), restError->details(),
                    restError->hint(), restError->httpStatus(), Timestamp::now().text()));
                break;
            // A retryable refusal marks the upload failed but does not stop the loop.
            case RestErrorHandling::Retry:
                failed = true;
                break;
            }
        }

        // Nothing is completed and the collected rejections are dropped, so every entry, including
        // those judged set aside, is sent again next time.
        if (failed) {
            log(QStringLiteral(
                "=== UPLOAD INCOMPLETE === Some ops failed, will retry on next sync"));
            PowerSyncRepository::_reportSyncIssue(kFailedMessage);
            co_return;
        }

        // Example: a delete that removed 0 rows on a row no longer visible counts as done. A patch
        // with 0 rows on a still-visible row is set aside as read-only. A patch on a row that is
        // not visible is set aside as missing.
        for (const qsizetype index : unchanged) {
            const powersync::CrudEntry& op = operations.at(index);
            if (uploadingUser() != user) {
                log(QStringLiteral("The session changed during the upload, upload postponed"));
                co_return;
            }
            // Still there for this user: the change was not allowed. Not there: deleted
            // meanwhile, or hidden from the user, which for a delete is what was asked for.
            const bool visible = co_await _rowVisible(*client, op.table, op.id);
            if (!client) {
                throw supabase::NetworkError(QStringLiteral("The backend client went away"));
            }
            if (op.op == powersync::UpdateType::Delete && !visible) {
                log(QStringLiteral("Row ") + op.table + QStringLiteral(" id=") + op.id +
                    QStringLiteral(" is gone: delete done"));
                continue;
            }
            log(QStringLiteral("Row ") + op.table + QStringLiteral(" id=") + op.id +
                (visible ? QStringLiteral(" may not be changed") : QStringLiteral(" is gone")) +
                QStringLiteral(": ") + powersync::updateTypeName(op.op) +
                QStringLiteral(" set aside in rejected_changes"));
            // The recorded status is 200 because the backend accepted the request and simply
            // changed no row.
            rejected.append(RejectedChanges::fromEntry(
                op, visible ? RejectedChanges::kRowReadOnlyCode : RejectedChanges::kRowMissingCode,
                visible ? QStringLiteral("No row was changed: this user may not change the row")
                        : QStringLiteral("No row was changed: the row was deleted meanwhile or "
                                         "is hidden from this user"),
                QString(), QString(), 200, Timestamp::now().text()));
        }

        log(QStringLiteral("=== UPLOAD COMPLETE === transaction.complete()"));
        if (rejected.isEmpty()) {
            co_await transaction->complete();
        } else {
            co_await LocalMigrations::apply(database);
            // Set aside in the same local transaction that takes them off the queue: a change
            // is never both queued and set aside, nor neither, whenever the process stops.
            std::function<void(powersync::Transaction&)> setAside =
                [rejected](powersync::Transaction& tx) { RejectedChanges::storeIn(tx, rejected); };
            // The lambda holds its own copy of the rejected list, so the callback does not depend
            // on this coroutine's locals.
            co_await transaction->complete(std::move(setAside));
            log(QStringLiteral("Set aside ") + QString::number(rejected.size()) +
                QStringLiteral(" rejected change(s) in rejected_changes"));
        }
        // Runs only after the transaction completed, with whether anything was set aside.
        co_await _reportOutcome(database, !rejected.isEmpty());
    } catch (const std::exception& error) {
        // Reached by failures outside a single refused request, such as network errors, a vanished
        // client or a failing commit. Each is reported with the network notice.
        log(QStringLiteral("*** TRANSIENT ERROR *** (will retry): ") + errorText(error));
        PowerSyncRepository::_reportSyncIssue(kNetworkMessage);
    } catch (...) {
        log(QStringLiteral("*** TRANSIENT ERROR *** (will retry): unknown error"));
        PowerSyncRepository::_reportSyncIssue(kNetworkMessage);
    }
}

QCoro::Task<> SupabaseConnector::_reportOutcome(powersync::Database& database, bool setAside) {
    // Read before any suspension; it decides between keeping, replacing and clearing the notice.
    const SyncIssueState& current = syncIssueNotifier().value();
    // New set-aside changes always show their notice, replacing any retry notice.
    if (setAside) {
        PowerSyncRepository::_reportSyncIssue(RejectedChanges::kSyncIssueMessage);
        co_return;
    }
    // Example: there is no notice, or the set-aside notice is already showing, so nothing changes.
    // A retry notice from an earlier upload falls through to the check below.
    if (!current.hasIssue || current.message == RejectedChanges::kSyncIssueMessage) {
        // Nothing to clear, or the notice about set-aside changes, which stays until the user
        // has seen them.
        co_return;
    }
    // A retry succeeded: back to the notice about set-aside changes, while some are unseen.
    if (co_await RejectedChanges::hasUnseen(database)) {
        PowerSyncRepository::_reportSyncIssue(RejectedChanges::kSyncIssueMessage);
    } else {
        PowerSyncRepository::_clearSyncIssue();
    }
}
