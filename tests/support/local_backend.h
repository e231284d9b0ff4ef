#pragma once

// Reaching the local backend that scripts/test.sh started (scripts/backend-up.sh): its admin
// endpoint and a direct sign-in for tests that do not exercise the browser flow. Plain HTTP
// through httplib, independent of the app's clients.

#include "support/local_backend_paths.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support::local_backend {

inline httplib::Client apiClient() {
    httplib::Client client(kHost, apiPort());
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    return client;
}

// An e-mail address no earlier run has used.
inline std::string uniqueEmail(const std::string& name) {
    static std::mt19937_64 random{std::random_device{}()};
    std::ostringstream out;
    out << name << "+" << std::hex << random() << "@example.test";
    return out.str();
}

// Sends an admin request; throws unless it succeeds.
inline nlohmann::json admin(const std::string& path, const nlohmann::json& body) {
    auto client = apiClient();
    const httplib::Headers headers = {{"Authorization", "Bearer " + adminToken()}};
    auto res = client.Post(path.c_str(), headers, body.dump(), "application/json");
    if (!res || res->status >= 300) {
        throw std::runtime_error("admin request " + path + " failed: " +
                                 (res ? std::to_string(res->status) + " " + res->body
                                      : httplib::to_string(res.error())));
    }
    return res->body.empty() ? nlohmann::json() : nlohmann::json::parse(res->body);
}

// Creates (or finds) the user and opens a session: the same session object the token grants
// answer (access_token, refresh_token, expires_in, expires_at, user).
inline nlohmann::json signIn(const std::string& email, const std::string& name) {
    return admin("/__admin/users", {{"email", email}, {"name", name}});
}

// Ends every session of the user: refresh tokens stop working, `user` answers 403.
inline void revokeSessions(const std::string& email) {
    admin("/__admin/sessions/revoke", {{"email", email}});
}

// Arms a fault: the next `count` requests of `route` (e.g. "rest/items", "auth/token",
// "sync/stream", "write-checkpoint") fail with `status`, are delayed, or are dropped.
inline void armFault(const std::string& route, int status, int count = 1, int delayMs = 0,
                     bool drop = false, bool cutStream = false) {
    admin("/__admin/faults", {{"route", route},
                              {"status", status},
                              {"count", count},
                              {"delay_ms", delayMs},
                              {"drop", drop},
                              {"cut_stream", cutStream}});
}

// Clears every fault and restores the settings tests may change (token lifetime).
inline void resetBackend() {
    admin("/__admin/reset", nlohmann::json::object());
}

} // namespace testing_support::local_backend
