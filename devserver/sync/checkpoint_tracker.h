#pragma once

// What one sync stream has told its client so far, and what it must send next: the first
// checkpoint states everything; later ones are diffs naming only the buckets that changed,
// appeared or went away, or a new write checkpoint.

#include "sync_lines.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devserver::sync {

// The state of a user's buckets at one point of the operation log.
struct Snapshot {
    std::int64_t lastOpId = 0;
    std::optional<std::int64_t> writeCheckpoint;
    std::vector<BucketChecksum> buckets;
};

// Operations of `bucket` with op ids above `after` (up to the checkpoint) must be sent.
struct BucketFetch {
    std::string bucket;
    std::int64_t after = 0;

    friend bool operator==(const BucketFetch&, const BucketFetch&) = default;
};

struct CheckpointPlan {
    std::string checkpointLine; // a `checkpoint` or `checkpoint_diff` line
    std::int64_t lastOpId = 0;
    std::vector<BucketFetch> fetches;
};

class CheckpointTracker {
public:
    // `clientPositions`: the last op id the client holds per bucket, from its request.
    explicit CheckpointTracker(std::map<std::string, std::int64_t> clientPositions);

    // The checkpoint that brings the client to `snapshot`, or nothing when it is already
    // there. Assumes the plan is then sent in full (with its data and checkpoint_complete).
    [[nodiscard]] std::optional<CheckpointPlan> next(const Snapshot& snapshot);

private:
    bool m_sentFirst = false;
    std::optional<std::int64_t> m_writeCheckpoint;
    std::map<std::string, BucketChecksum> m_sentBuckets;
    std::map<std::string, std::int64_t> m_positions;
};

// When to send the next `token_expires_in` line after sending one at `now` (seconds since the
// epoch): every `interval` seconds, one `interval` before the token expires, and the last one
// (0, after which the stream ends) at expiry.
[[nodiscard]] std::int64_t nextKeepAliveAt(std::int64_t now, std::int64_t expiresAt,
                                           std::int64_t interval = 20);

} // namespace devserver::sync
