#pragma once

// The lines of the sync stream (newline-delimited JSON). Op ids travel as base-10 strings,
// checksums as unsigned 32-bit numbers, and an operation's data as the JSON text it was stored
// as (or, for clients that ask for it, as the embedded object).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver::sync {

struct BucketChecksum {
    std::string bucket;
    std::uint32_t checksum = 0; // wrapping sum of every operation's checksum in the bucket
    std::int64_t count = 0;     // number of those operations

    friend bool operator==(const BucketChecksum&, const BucketChecksum&) = default;
};

struct Operation {
    std::int64_t opId = 0;
    std::string bucket;
    std::string op;         // "PUT" or "REMOVE", or "MOVE" or "CLEAR" where the log was compacted
    std::string objectType; // PUT and REMOVE only
    std::string objectId;
    std::optional<std::string> data; // JSON object text; PUT only
    std::uint32_t checksum = 0;
};

// Every line ends with '\n'.
[[nodiscard]] std::string checkpointLine(std::int64_t lastOpId,
                                         std::optional<std::int64_t> writeCheckpoint,
                                         const std::vector<BucketChecksum>& buckets);

[[nodiscard]] std::string checkpointDiffLine(std::int64_t lastOpId,
                                             std::optional<std::int64_t> writeCheckpoint,
                                             const std::vector<BucketChecksum>& updatedBuckets,
                                             const std::vector<std::string>& removedBuckets);

// The operations of one bucket, after `after`, in increasing op id order, as one or more
// `data` lines of at most `maxOperationsPerLine` operations each. `rawData` false embeds each
// operation's data as an object instead of a string. `moreFollow` marks the last line as having
// more after it (when the operations are one page of a longer download).
[[nodiscard]] std::string dataLines(const std::string& bucket, std::int64_t after,
                                    const std::vector<Operation>& operations, bool rawData,
                                    std::size_t maxOperationsPerLine = 1000,
                                    bool moreFollow = false);

[[nodiscard]] std::string checkpointCompleteLine(std::int64_t lastOpId);

[[nodiscard]] std::string keepAliveLine(std::int64_t tokenExpiresInSeconds);

} // namespace devserver::sync
