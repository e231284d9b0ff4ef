/*
 * Builds each sync-stream line as an nlohmann::json value and serializes it with a trailing
 * newline. Checkpoint and checkpoint-diff lines share the bucket list helper and the optional
 * write checkpoint helper. dataLines splits one bucket's operations into chunks and chains each
 * chunk's after and next_after, so every line starts where the previous one ended. All 64-bit op
 * ids and checkpoints are written as decimal strings.
 */
#include "sync_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace devserver::sync {
namespace {

using nlohmann::json;

json bucketsJson(const std::vector<BucketChecksum>& buckets) {
    json list = json::array();
    for (const auto& bucket : buckets) {
        // Everything is in the default priority; no partial checkpoints are sent.
        list.push_back({{"bucket", bucket.bucket},
                        {"checksum", bucket.checksum},
                        {"count", bucket.count},
                        {"priority", 3}});
    }
    return list;
}

// The field is left out when the user and client have no write checkpoint yet.
void putWriteCheckpoint(json& checkpoint, std::optional<std::int64_t> writeCheckpoint) {
    if (writeCheckpoint) {
        checkpoint["write_checkpoint"] = std::to_string(*writeCheckpoint);
    }
}

std::string line(const json& value) {
    // dump() without indentation writes one line and escapes newlines inside strings, so the
    // appended '\n' is the only line break.
    return value.dump() + '\n';
}

json operationJson(const Operation& operation, bool rawData) {
    json entry = {{"op_id", std::to_string(operation.opId)}, {"op", operation.op}};
    // MOVE and CLEAR (left by compaction) are about no row.
    if (operation.op == "PUT" || operation.op == "REMOVE") {
        entry["object_type"] = operation.objectType;
        entry["object_id"] = operation.objectId;
    }
    if (operation.data) {
        // With rawData the stored text goes out as a JSON string. Otherwise it is parsed, and text
        // that is not valid JSON throws json::parse_error out of this call.
        entry["data"] = rawData ? json(*operation.data) : json::parse(*operation.data);
    }
    entry["checksum"] = operation.checksum;
    return entry;
}

} // namespace

std::string checkpointLine(std::int64_t lastOpId, std::optional<std::int64_t> writeCheckpoint,
                           const std::vector<BucketChecksum>& buckets) {
    json checkpoint = {{"last_op_id", std::to_string(lastOpId)}, {"buckets", bucketsJson(buckets)}};
    putWriteCheckpoint(checkpoint, writeCheckpoint);
    return line({{"checkpoint", std::move(checkpoint)}});
}

std::string checkpointDiffLine(std::int64_t lastOpId, std::optional<std::int64_t> writeCheckpoint,
                               const std::vector<BucketChecksum>& updatedBuckets,
                               const std::vector<std::string>& removedBuckets) {
    json diff = {{"last_op_id", std::to_string(lastOpId)},
                 {"updated_buckets", bucketsJson(updatedBuckets)},
                 {"removed_buckets", removedBuckets}};
    putWriteCheckpoint(diff, writeCheckpoint);
    return line({{"checkpoint_diff", std::move(diff)}});
}

std::string dataLines(const std::string& bucket, std::int64_t after,
                      const std::vector<Operation>& operations, bool rawData,
                      std::size_t maxOperationsPerLine, bool moreFollow) {
    std::string lines;
    // A limit of 0 is raised to 1; otherwise begin would never advance.
    const std::size_t perLine = std::max<std::size_t>(1, maxOperationsPerLine);
    // Example: 2500 ops with ids 1..2500, after 0 and 1000 per line. The three lines cover 0→1000,
    // 1000→2000 and 2000→2500. Only the last one takes has_more from moreFollow. An empty vector
    // yields an empty string and no line.
    for (std::size_t begin = 0; begin < operations.size(); begin += perLine) {
        const std::size_t end = std::min(operations.size(), begin + perLine);
        json entries = json::array();
        for (std::size_t i = begin; i < end; ++i) {
            entries.push_back(operationJson(operations[i], rawData));
        }
        const std::int64_t nextAfter = operations[end - 1].opId;
        lines += line({{"data",
                        {{"bucket", bucket},
                         {"after", std::to_string(after)},
                         {"next_after", std::to_string(nextAfter)},
                         {"has_more", end < operations.size() || moreFollow},
                         {"data", std::move(entries)}}}});
        after = nextAfter;
    }
    return lines;
}

std::string checkpointCompleteLine(std::int64_t lastOpId) {
    return line({{"checkpoint_complete", {{"last_op_id", std::to_string(lastOpId)}}}});
}

std::string keepAliveLine(std::int64_t tokenExpiresInSeconds) {
    // A negative remaining time, for a token already past expiry, is sent as 0.
    return line({{"token_expires_in", std::max<std::int64_t>(0, tokenExpiresInSeconds)}});
}

} // namespace devserver::sync
