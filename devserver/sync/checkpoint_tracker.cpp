/*
 * Decides, for one stream, what the next checkpoint line says and which bucket data must follow
 * it, and tracks the positions the client holds once each plan is delivered. The first call states
 * every bucket. Later calls compare against the buckets last sent and give nothing when no
 * checksum, bucket set or write checkpoint changed. nextKeepAliveAt schedules the token expiry
 * lines.
 */
#include "checkpoint_tracker.h"

#include <algorithm>

namespace devserver::sync {

CheckpointTracker::CheckpointTracker(std::map<std::string, std::int64_t> clientPositions)
    : m_positions(std::move(clientPositions)) {}

std::optional<CheckpointPlan> CheckpointTracker::next(const Snapshot& snapshot) {
    CheckpointPlan plan;
    plan.lastOpId = snapshot.lastOpId;

    // Fetches from the client's position, or from 0 when it is unknown. With position 5 and
    // lastOpId 12, ops 6 to 12 are fetched; position 12 fetches nothing.
    auto fetchFor = [&](const BucketChecksum& bucket) {
        const auto position = m_positions.find(bucket.bucket);
        const std::int64_t after = position == m_positions.end() ? 0 : position->second;
        if (after < snapshot.lastOpId) {
            plan.fetches.push_back({bucket.bucket, after});
        }
    };

    if (!m_sentFirst) {
        plan.checkpointLine =
            checkpointLine(snapshot.lastOpId, snapshot.writeCheckpoint, snapshot.buckets);
        // The client drops every bucket this checkpoint does not list.
        std::erase_if(m_positions, [&](const auto& position) {
            return std::none_of(snapshot.buckets.begin(), snapshot.buckets.end(),
                                [&](const auto& b) { return b.bucket == position.first; });
        });
        std::for_each(snapshot.buckets.begin(), snapshot.buckets.end(), fetchFor);
    } else {
        std::vector<BucketChecksum> updated;
        std::vector<std::string> removed;
        for (const auto& bucket : snapshot.buckets) {
            const auto sent = m_sentBuckets.find(bucket.bucket);
            if (sent == m_sentBuckets.end() || sent->second != bucket) {
                updated.push_back(bucket);
            }
        }
        for (const auto& entry : m_sentBuckets) {
            const std::string& name = entry.first;
            if (std::none_of(snapshot.buckets.begin(), snapshot.buckets.end(),
                             [&](const auto& b) { return b.bucket == name; })) {
                removed.push_back(name);
                m_positions.erase(name); // if access comes back, it starts from the beginning
            }
        }
        if (updated.empty() && removed.empty() && snapshot.writeCheckpoint == m_writeCheckpoint) {
            return std::nullopt;
        }
        plan.checkpointLine =
            checkpointDiffLine(snapshot.lastOpId, snapshot.writeCheckpoint, updated, removed);
        std::for_each(updated.begin(), updated.end(), fetchFor);
    }

    // Treats the plan as delivered: every listed bucket's position jumps to lastOpId, so the next
    // plan fetches only newer ops.
    m_sentFirst = true;
    m_writeCheckpoint = snapshot.writeCheckpoint;
    m_sentBuckets.clear();
    for (const auto& bucket : snapshot.buckets) {
        m_sentBuckets.emplace(bucket.bucket, bucket);
        // At checkpoint_complete the client moves every bucket of the checkpoint to its end.
        m_positions[bucket.bucket] = snapshot.lastOpId;
    }
    return plan;
}

// With interval 20 and expiry at 200: sent at 100, the next is at 120; at 170 it is 180, one
// interval before expiry; at 180 it is 200.
std::int64_t nextKeepAliveAt(std::int64_t now, std::int64_t expiresAt, std::int64_t interval) {
    std::int64_t next = std::min(now + interval, expiresAt);
    if (expiresAt - interval > now) {
        next = std::min(next, expiresAt - interval);
    }
    return next;
}

} // namespace devserver::sync
