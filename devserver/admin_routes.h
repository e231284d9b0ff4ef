#pragma once

// Test switches under /__admin on the auth/REST listener: loopback callers with the admin token
// only. Off entirely when the server has no admin token.
//
//   POST /__admin/faults   {"route": "rest/items", "status": 503, "delay_ms": 0, "drop": false,
//                           "cut_stream": false, "count": 1}
//   POST /__admin/reset    clears every fault and every user's count of wrong invite codes,
//                          and restores the settings changed below
//   POST /__admin/settings {"access_token_lifetime": 5, "session_lifetime": 60,
//                           "refresh_token_reuse_interval": 1, "statement_timeout_ms": 100}
//   POST /__admin/users    {"email": "...", "name": "..."} -> a session, as the token grants give
//   POST /__admin/sessions/revoke {"email": "..."} -> {"revoked": n}: ends the user's sessions
//   POST /__admin/compact  compacts the sync log now -> {"compacted": buckets changed}
//   GET  /__admin/stats?user=<id> -> {"open_streams": n, "snapshots_read": n}: the user's sync
//                          streams, and how often their checkpoints were read from the log

#include "connection_pool.h"
#include "faults.h"
#include "settings.h"
#include "sync/sync_stats.h"

#include <httplib.h>

namespace devserver {

class AuthService;
namespace rest {
class RestService;
}

class AdminRoutes {
public:
    AdminRoutes(const Settings& settings, Faults& faults, AuthService& auth,
                rest::RestService& rest, ConnectionPool& database,
                const sync::SyncStats& syncStats);
    void registerRoutes(httplib::Server& server);
    // Answers 404/401/403 itself and returns false unless the caller may use the endpoint.
    bool authorize(const httplib::Request& req, httplib::Response& res) const;

private:
    const Settings& m_settings;
    Faults& m_faults;
    AuthService& m_auth;
    rest::RestService& m_rest;
    ConnectionPool& m_database; // as the server's own role
    const sync::SyncStats& m_syncStats;
};

} // namespace devserver
