#pragma once

// Reaching the local backend that scripts/test.sh started (scripts/backend-up.sh): its
// addresses, its data folder (admin token, JWT secret) and a direct sign-in for tests that do
// not exercise the browser flow. Plain HTTP through httplib, independent of the app's clients.

#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support::local_backend {

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kApiPort = 54321;  // auth, REST, admin
inline constexpr int kSyncPort = 54322; // sync service
inline constexpr int kDatabasePort = 54329;

inline std::string anonKey() {
    return BRELO_LOCAL_BACKEND_ANON_KEY;
}

// <repo>/.backend, or BRELO_BACKEND_DATA_DIR when set.
inline std::string dataDir() {
    if (const char* dir = std::getenv("BRELO_BACKEND_DATA_DIR"); dir && *dir) {
        return dir;
    }
    return std::string(BRELO_SOURCE_DIR) + "/.backend";
}

inline std::string readDataFile(const std::string& name) {
    std::ifstream in(dataDir() + "/" + name);
    if (!in) {
        throw std::runtime_error("cannot read " + dataDir() + "/" + name +
                                 " (is the local backend up? scripts/backend-up.sh)");
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

inline std::string adminToken() {
    return readDataFile("admin-token");
}
inline std::string jwtSecret() {
    return readDataFile("jwt-secret");
}

// libpq connection string of the backend's database, as its privileged role.
inline std::string databaseUri() {
    return "host=" + dataDir() + "/run port=" + std::to_string(kDatabasePort) +
           " dbname=brelo user=postgres";
}

inline std::string supabaseUrl() {
    return "http://127.0.0.1:" + std::to_string(kApiPort);
}
inline std::string powerSyncUrl() {
    return "http://127.0.0.1:" + std::to_string(kSyncPort);
}

inline httplib::Client apiClient() {
    httplib::Client client(kHost, kApiPort);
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
