#pragma once

// Test switches under /__admin on the auth/REST listener: loopback callers with the admin token
// only. Off entirely when the server has no admin token.
//
//   POST /__admin/faults   {"route": "rest/items", "status": 503, "delay_ms": 0, "drop": false,
//                           "cut_stream": false, "count": 1}
//   POST /__admin/reset    clears every fault and restores the settings changed below
//   POST /__admin/settings {"access_token_lifetime": 5}
//   POST /__admin/users    {"email": "...", "name": "..."} -> a session, as the token grants give
//   POST /__admin/sessions/revoke {"email": "..."} -> {"revoked": n}: ends the user's sessions

#include "faults.h"
#include "settings.h"

#include <httplib.h>

namespace devserver {

class AuthService;

class AdminRoutes {
public:
    AdminRoutes(const Settings& settings, Faults& faults, AuthService& auth);
    void registerRoutes(httplib::Server& server);
    // Answers 404/401/403 itself and returns false unless the caller may use the endpoint.
    bool authorize(const httplib::Request& req, httplib::Response& res) const;

private:
    const Settings& m_settings;
    Faults& m_faults;
    AuthService& m_auth;
};

} // namespace devserver
