#pragma once

// What the sync endpoints need from the rest of the local backend. The HTTP server, the auth
// and REST endpoints implement it; devserver/sync/ consumes it.

#include "connection_pool.h"
#include "faults.h"
#include "settings.h"
#include "sync/sync_stats.h"

#include <cstdint>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

struct AccessClaims {
    std::string sub;  // user id
    std::string role; // "authenticated"
    std::string email;
    std::string sessionId; // "session_id" claim
    std::int64_t exp = 0;  // seconds since the epoch
    nlohmann::json raw;    // every claim, for request.jwt.claims
};

class ServerContext {
public:
    virtual ~ServerContext() = default;

    // Checks an access token's HS256 signature, expiry and audience ("authenticated").
    [[nodiscard]] virtual std::optional<AccessClaims>
    verifyAccessToken(std::string_view token) const = 0;

    // libpqxx connection string of the private cluster, as the server's own privileged role.
    [[nodiscard]] virtual std::string databaseUri() const = 0;

    [[nodiscard]] virtual Faults& faults() = 0;

    // Connections for the sync endpoints, as the server's own privileged role.
    [[nodiscard]] virtual ConnectionPool& syncPool() = 0;

    [[nodiscard]] virtual const Settings& settings() const = 0;

    [[nodiscard]] virtual sync::SyncStats& syncStats() = 0;
};

// Adds POST /sync/stream and GET /write-checkpoint2.json to the sync listener, which serves
// requests on `threads` threads.
void registerSyncRoutes(httplib::Server& server, ServerContext& context, int threads);

} // namespace devserver
