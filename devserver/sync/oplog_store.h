#pragma once

// Reads the operation log and write checkpoints for the sync streams, on connections leased
// from the sync pool for one query at a time: a waiting stream holds no connection.

#include "checkpoint_tracker.h"
#include "connection_pool.h"
#include "sync_lines.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver::sync {

class OplogStore {
public:
    explicit OplogStore(ConnectionPool& pool)
        : m_pool(pool) {}

    // The user's buckets with their running checksums, the end of the log and the write
    // checkpoint of the user and client, all as of one moment. `only` restricts the buckets.
    [[nodiscard]] Snapshot readSnapshot(const std::string& userId, const std::string& clientId,
                                        const std::optional<std::set<std::string>>& only);

    // At most `limit` operations of `bucket` after `after` and up to `lastOpId`, in op id order.
    // Large downloads are read page by page so that the client applies one page while the next
    // is read.
    [[nodiscard]] std::vector<Operation> readOperationPage(const std::string& bucket,
                                                           std::int64_t after,
                                                           std::int64_t lastOpId,
                                                           std::size_t limit);

    // The highest op id that compaction of any of `buckets` moved operations to. A checkpoint
    // below it may have been read while its operations were moved, so it must not be completed.
    [[nodiscard]] std::int64_t compactionTarget(const std::vector<std::string>& buckets);

    // Raises and returns the write checkpoint of the user and client, and wakes their streams.
    [[nodiscard]] std::int64_t nextWriteCheckpoint(const std::string& userId,
                                                   const std::string& clientId);

private:
    ConnectionPool& m_pool;
};

} // namespace devserver::sync
