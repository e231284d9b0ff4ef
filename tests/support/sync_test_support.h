#pragma once

// Shared pieces of the sync client's tests and benchmarks: a small schema, a connector whose
// behaviour each test scripts, and one that never uploads.

#include "platform/sync/backend_connector.h"
#include "platform/sync/database.h"
#include "platform/sync/schema.h"

#include <QString>
#include <functional>
#include <optional>

namespace sync_test {

inline powersync::Schema testSchema() {
    using powersync::Column;
    using powersync::ColumnType;
    powersync::Schema schema;
    schema.tables = {
        {QStringLiteral("lists"),
         {{QStringLiteral("name"), ColumnType::Text},
          {QStringLiteral("position"), ColumnType::Integer}}},
        {QStringLiteral("items"),
         {{QStringLiteral("list_id"), ColumnType::Text},
          {QStringLiteral("name"), ColumnType::Text},
          {QStringLiteral("is_checked"), ColumnType::Integer},
          {QStringLiteral("price"), ColumnType::Real}}},
        {QStringLiteral("profiles"), {{QStringLiteral("display_name"), ColumnType::Text}}, true},
    };
    return schema;
}

class ScriptedConnector : public powersync::BackendConnector {
public:
    std::function<std::optional<powersync::Credentials>()> credentials;
    // Runs on the owning thread for every uploadData call; by default completes each transaction.
    std::function<QCoro::Task<>(powersync::Database&)> upload;
    int credentialRequests = 0;
    int uploadCalls = 0;

    QCoro::Task<std::optional<powersync::Credentials>> fetchCredentials() override {
        ++credentialRequests;
        co_return credentials ? credentials() : std::nullopt;
    }

    QCoro::Task<> uploadData(powersync::Database& database) override {
        ++uploadCalls;
        if (upload) {
            co_await upload(database);
            co_return;
        }
        auto transaction = co_await database.getNextCrudTransaction();
        if (transaction) {
            co_await transaction->complete();
        }
    }
};

// Downloads from the sync service at `endpoint` and never uploads: local changes stay queued.
class NoUploads : public powersync::BackendConnector {
public:
    QString endpoint;
    QCoro::Task<std::optional<powersync::Credentials>> fetchCredentials() override {
        co_return powersync::Credentials{endpoint, QStringLiteral("token"), std::nullopt};
    }
    QCoro::Task<> uploadData(powersync::Database&) override { co_return; }
};

} // namespace sync_test
