#pragma once

// One open POST /sync/stream response: the first checkpoint with the data the client lacks,
// then a diff with its data each time the user's buckets or write checkpoint change, and
// `token_expires_in` keep-alives until the access token expires.

#include "change_feed.h"
#include "stream_request.h"

#include <cstdint>
#include <functional>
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
    SyncStream(StreamRequest request, StreamOptions options, std::string databaseUri,
               const ChangeFeed& feed, std::function<bool()> serverRunning);

    // Writes the stream into `sink` until the token expires, the client goes away or the server
    // stops. Returns false when the connection must be cut rather than ended.
    [[nodiscard]] bool run(httplib::DataSink& sink);

private:
    const StreamRequest m_request;
    const StreamOptions m_options;
    const std::string m_databaseUri;
    const ChangeFeed& m_feed;
    const std::function<bool()> m_serverRunning;
};

} // namespace devserver::sync
