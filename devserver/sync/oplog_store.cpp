/*
 * Reads and writes the sync state kept in the brelo_sync tables through libpqxx. Each call leases
 * its own pooled connection for just that call. A stream first takes readSnapshot to learn the
 * per-bucket totals, the log end and its write checkpoint. It then pulls each bucket's operations
 * with readOperationPage, bounded by that log end. Finally it asks compactionTarget whether the
 * checkpoint may be marked complete. nextWriteCheckpoint is the one method that changes data: it
 * bumps a per-user, per-client counter and sends a notification on the change channel, in one
 * transaction.
 */
#include "oplog_store.h"

#include "change_feed.h"

#include <pqxx/pqxx>

namespace devserver::sync {

// The head CTE always yields exactly one row and the outer join is "on true", so a user with no
// buckets still gets one row: its bucket columns are null and last_op_id is filled in. A bucket
// listed by user_buckets but absent from brelo_sync.buckets reports checksum 0 and count 0. `only`
// is applied in C++ after the query, so buckets outside it are still read and then dropped.
Snapshot OplogStore::readSnapshot(const std::string& userId, const std::string& clientId,
                                  const std::optional<std::set<std::string>>& only) {
    // One statement, so one database snapshot: the checksums, the end of the log and the write
    // checkpoint agree with each other. The totals are kept per bucket as operations are
    // appended, so this costs one row per bucket however long its history.
    auto connection = m_pool.acquire();
    pqxx::nontransaction tx(*connection);
    const pqxx::result rows = tx.exec_params(
        "with head as (select coalesce(max(op_id), 0) as last_op_id from brelo_sync.oplog) "
        "select head.last_op_id, "
        "       (select checkpoint from brelo_sync.write_checkpoints "
        "        where user_id = $1 and client_id = $2), "
        "       b.name, coalesce(s.checksum, 0), coalesce(s.op_count, 0) "
        "from head "
        "left join (brelo_sync.user_buckets($1) as b(name) "
        "           left join brelo_sync.buckets s on s.bucket = b.name) on true "
        "order by b.name",
        userId, clientId);
    Snapshot snapshot;
    for (const auto& row : rows) {
        // Every row carries the same log end and checkpoint, so overwriting them on each row is
        // harmless. The single row of a bucketless user still sets them.
        snapshot.lastOpId = row[0].as<std::int64_t>();
        if (!row[1].is_null()) {
            snapshot.writeCheckpoint = row[1].as<std::int64_t>();
        }
        if (row[2].is_null()) {
            continue; // the user has no buckets
        }
        // The checksum is read as 64-bit and narrowed modulo 2^32, so 4294967295 keeps all its
        // bits while 4294967296 would become 0.
        BucketChecksum bucket{row[2].as<std::string>(),
                              static_cast<std::uint32_t>(row[3].as<std::int64_t>()),
                              row[4].as<std::int64_t>()};
        // An engaged but empty `only` set keeps no buckets at all, which differs from no `only`,
        // where all are kept.
        if (!only || only->contains(bucket.bucket)) {
            snapshot.buckets.push_back(std::move(bucket));
        }
    }
    return snapshot;
}

// Both bounds hold: only ops with after < op_id <= lastOpId are returned. Operations appended
// after the snapshot therefore never appear in a page. The stream passes a limit one above its
// page size to learn whether another page follows.
std::vector<Operation> OplogStore::readOperationPage(const std::string& bucket, std::int64_t after,
                                                     std::int64_t lastOpId, std::size_t limit) {
    auto connection = m_pool.acquire();
    pqxx::nontransaction tx(*connection);
    const pqxx::result rows =
        tx.exec_params("select o.op_id, o.op, o.object_type, o.object_id, o.data, o.checksum "
                       "from brelo_sync.oplog o "
                       "where o.bucket = $1 and o.op_id > $2 and o.op_id <= $3 "
                       "order by o.op_id limit $4",
                       bucket, after, lastOpId, static_cast<std::int64_t>(limit));
    std::vector<Operation> operations;
    operations.reserve(rows.size());
    for (const auto& row : rows) {
        Operation operation;
        operation.opId = row[0].as<std::int64_t>();
        // The bucket is not selected from the row; it is copied from the argument.
        operation.bucket = bucket;
        operation.op = row[1].as<std::string>();
        // Nullable columns leave the field empty: empty strings for type and id, and nullopt for
        // data, as for MOVE and CLEAR.
        if (!row[2].is_null()) {
            operation.objectType = row[2].as<std::string>();
        }
        if (!row[3].is_null()) {
            operation.objectId = row[3].as<std::string>();
        }
        if (!row[4].is_null()) {
            operation.data = row[4].as<std::string>();
        }
        operation.checksum = static_cast<std::uint32_t>(row[5].as<std::int64_t>());
        operations.push_back(std::move(operation));
    }
    return operations;
}

std::int64_t OplogStore::compactionTarget(const std::vector<std::string>& buckets) {
    // With no buckets, no query is run. The 0 returned never exceeds a non-negative lastOpId, so
    // the caller may complete the checkpoint.
    if (buckets.empty()) {
        return 0;
    }
    auto connection = m_pool.acquire();
    pqxx::nontransaction tx(*connection);
    // A text[] literal: every name quoted, quotes and backslashes escaped.
    std::string names = "{";
    for (const auto& bucket : buckets) {
        // The comma goes before every name but the first, since after the first entry the literal
        // already holds more than "{". Example: a"b and c give {"a\"b","c"}.
        names += names.size() > 1 ? ",\"" : "\"";
        for (const char c : bucket) {
            if (c == '"' || c == '\\') {
                names += '\\';
            }
            names += c;
        }
        names += '"';
    }
    names += "}";
    // coalesce turns "no matching rows" or "all targets null" into 0.
    return tx
        .exec_params1("select coalesce(max(compaction_target), 0) from brelo_sync.buckets "
                      "where bucket = any($1::text[])",
                      names)[0]
        .as<std::int64_t>();
}

// The upsert starts a new user and client pair at 1 and otherwise adds 1. The returning clause
// hands back the value just written.
std::int64_t OplogStore::nextWriteCheckpoint(const std::string& userId,
                                             const std::string& clientId) {
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    const std::int64_t checkpoint =
        tx.exec_params1("insert into brelo_sync.write_checkpoints (user_id, client_id, checkpoint) "
                        "values ($1, $2, 1) "
                        "on conflict (user_id, client_id) "
                        "do update set checkpoint = brelo_sync.write_checkpoints.checkpoint + 1 "
                        "returning checkpoint",
                        userId, clientId)[0]
            .as<std::int64_t>();
    // PostgreSQL delivers a notification only on commit, so a stream woken by it reads a snapshot
    // that already holds the new checkpoint. If the insert throws, the pqxx::work aborts and
    // nothing is sent.
    tx.exec_params("select pg_notify($1, $2)", std::string(kChangeChannel), "u:" + userId);
    tx.commit();
    return checkpoint;
}

} // namespace devserver::sync
