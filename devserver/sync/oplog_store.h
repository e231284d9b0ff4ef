#pragma once

// Reads the operation log and write checkpoints for the sync streams, on one database
// connection of its own (reopened when it breaks).

#include "checkpoint_tracker.h"
#include "sync_lines.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pqxx/connection>
#include <set>
#include <string>
#include <vector>

namespace devserver::sync {

class OplogStore {
public:
    explicit OplogStore(std::string databaseUri);
    ~OplogStore();
    OplogStore(const OplogStore&) = delete;
    OplogStore& operator=(const OplogStore&) = delete;

    // The user's buckets with their checksums, the end of the log and the write checkpoint of
    // the user and client, all as of one moment. `only` restricts the buckets.
    [[nodiscard]] Snapshot readSnapshot(const std::string& userId, const std::string& clientId,
                                        const std::optional<std::set<std::string>>& only);

    // At most `limit` operations of `bucket` after `after` and up to `lastOpId`, in op id order.
    // Large downloads are read page by page so that the client applies one page while the next
    // is read.
    [[nodiscard]] std::vector<Operation> readOperationPage(const std::string& bucket,
                                                           std::int64_t after,
                                                           std::int64_t lastOpId,
                                                           std::size_t limit);

    // Raises and returns the write checkpoint of the user and client, and wakes their streams.
    [[nodiscard]] std::int64_t nextWriteCheckpoint(const std::string& userId,
                                                   const std::string& clientId);

private:
    pqxx::connection_base& connection();

    const std::string m_databaseUri;
    // The concrete type: pqxx::connection_base has no virtual destructor, so deleting through it
    // would never close the connection.
    std::unique_ptr<pqxx::connection> m_connection;
};

} // namespace devserver::sync
