#pragma once

// One open POST /sync/stream response: the first checkpoint with the data the client lacks,
// then a diff with its data each time the user's buckets or write checkpoint change, and
// `token_expires_in` keep-alives until the access token expires.

#include "change_feed.h"
#include "connection_pool.h"
#include "stream_limiter.h"
#include "stream_request.h"
#include "sync_stats.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class DataSink;
}

namespace devserver::sync {

struct StreamOptions {
    std::string userId;
    std::int64_t tokenExpiresAt = 0; // seconds since the epoch
    // Test fault: send the first batch only up to the middle of its last line, then cut.
    bool cutMidLine = false;
};

class SyncStream {
public:
    // `slot` is the stream's place among the open streams, held until the stream is destroyed.
    SyncStream(StreamRequest request, StreamOptions options, ConnectionPool& pool, ChangeFeed& feed,
               SyncStats& stats, std::function<bool()> serverRunning,
               std::unique_ptr<StreamLimiter::Slot> slot);

    // Writes the stream into `sink` until the token expires, the client goes away or the server
    // stops. Returns false when the connection must be cut rather than ended.
    [[nodiscard]] bool run(httplib::DataSink& sink);

private:
    const StreamRequest m_request;
    const StreamOptions m_options;
    ConnectionPool& m_pool;
    ChangeFeed& m_feed;
    SyncStats& m_stats;
    const std::function<bool()> m_serverRunning;
    const std::unique_ptr<StreamLimiter::Slot> m_slot;
};

} // namespace devserver::sync
