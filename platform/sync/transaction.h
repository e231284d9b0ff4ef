#pragma once

#include "platform/sync/query_result.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace sqlite {
class Connection;
}

namespace powersync {

// SQL inside one write transaction on the writer connection. Handed to the function given to
// Database::writeTransaction; only valid during that call, on the writer's thread. Writes to
// synced tables and their upload-queue entries commit together.
class Transaction {
public:
    explicit Transaction(sqlite::Connection& connection)
        : m_connection(connection) {}

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Statements take positional parameters (?1, ?2, ... or ?) and throw sqlite::SqliteError.
    QueryResult execute(const QString& sql, const QVariantList& params = {});
    [[nodiscard]] QList<QVariantMap> getAll(const QString& sql, const QVariantList& params = {});
    [[nodiscard]] std::optional<QVariantMap> getOptional(const QString& sql,
                                                         const QVariantList& params = {});
    // The first row; throws DatabaseError when there is none.
    [[nodiscard]] QVariantMap get(const QString& sql, const QVariantList& params = {});

private:
    sqlite::Connection& m_connection;
};

} // namespace powersync
