#pragma once

#include "platform/sync/backend_connector.h"
#include "platform/sync/crud.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace supabase {
class Client;
class PostgrestError;
} // namespace supabase

// The sync client's bridge to the Supabase backend: hands out the signed-in user's access
// token for the sync service, and replays queued local changes against the backend's tables
// through its REST interface, where row-level security decides what the user may change.
// A new connector is made for every start of syncing; it keeps no state between calls.
class SupabaseConnector final : public powersync::BackendConnector {
public:
    // What an upload does with an operation the REST interface answered with an error.
    enum class RestErrorHandling {
        // Counted as done (a delete of a row that is not there any more).
        Ignore,
        // Can never succeed as it is (bad data, a broken constraint, refused by row-level
        // security, an unknown column or table): set aside in the local table of rejected
        // changes, so that the queue goes on.
        SetAside,
        // Worth sending again: the transaction stays queued.
        Retry,
    };

    // Works with the process-wide backend client, or with `client` when given. With `userId`,
    // the connector serves only that user's database: while the backend client's session
    // belongs to someone else it hands out no credentials and uploads nothing, so one user's
    // database never syncs with another user's token.
    explicit SupabaseConnector(std::optional<QString> userId = std::nullopt,
                               supabase::Client* client = nullptr);

    // The sync service endpoint and the session's access token, refreshed first when fewer than
    // 30 seconds remain. Nothing when there is no usable session. Never throws.
    QCoro::Task<std::optional<powersync::Credentials>> fetchCredentials() override;

    // Sends the next queued transaction, operation by operation in queue order, and completes
    // it when every operation was accepted, skipped, ignored or set aside. A change the backend
    // refuses for good is set aside: an error answer with a 4xx status other than 401, 408 and
    // 429, or a patch or delete that changed no row while the row is still there for the user
    // (not allowed) or, for a patch, no longer there (deleted meanwhile or hidden). Set-aside
    // changes are stored in the same local transaction that completes the upload. Throws only
    // when the queue cannot be read; every other failure (no connection, 5xx, 401, 408, 429, an
    // answer that is not the REST interface's own) is logged, reported as a sync issue, and
    // leaves the transaction queued for the next attempt after the sync client's retry delay.
    QCoro::Task<> uploadData(powersync::Database& database) override;

    // How an upload treats an error answer to an operation of `kind`. Service-side trouble (5xx,
    // 408, 429) and an unaccepted token (401) are retried whatever the code says.
    [[nodiscard]] static RestErrorHandling classifyRestError(const supabase::PostgrestError& error,
                                                             powersync::UpdateType kind);

private:
    friend struct SupabaseConnectorTestPeer;

    // `data` with the integer `is_checked` of an `items` row turned into the boolean the
    // backend column holds; unchanged for other tables and values.
    [[nodiscard]] static QVariantMap _prepareItemData(QVariantMap data, const QString& table);

    [[nodiscard]] supabase::Client* _client() const;
    // False when a user is expected and the client's session belongs to someone else.
    [[nodiscard]] bool _sessionMatchesUser() const;
    // Whether the user can read the row: tells a row that may not be changed from one that is
    // gone after a write changed nothing.
    [[nodiscard]] static QCoro::Task<bool> _rowVisible(supabase::Client& client,
                                                       const QString& table, const QString& id);
    // The sync issue after a completed upload: the notice about set-aside changes stays until
    // the user has seen them; any other problem is over.
    static QCoro::Task<> _reportOutcome(powersync::Database& database, bool setAside);

    std::optional<QString> _userId;
    QPointer<supabase::Client> _explicitClient;
};
