#pragma once

// The body of POST /sync/stream: what the client already holds and how it wants the data.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devserver::sync {

class InvalidStreamRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StreamRequest {
    // Last op id the client holds per bucket; buckets not listed start from 0.
    std::map<std::string, std::int64_t> bucketPositions;
    // Only these buckets, when the client restricts the stream.
    std::optional<std::set<std::string>> only;
    // True: operation data as a JSON string; false: as an embedded object.
    bool rawData = false;
    // Scopes write checkpoints (empty when the client sends none).
    std::string clientId;

    // Throws InvalidStreamRequest when the body is not a valid request.
    [[nodiscard]] static StreamRequest parse(std::string_view body);
};

} // namespace devserver::sync
