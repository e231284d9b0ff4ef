#pragma once

// Where the local backend that scripts/test.sh started (scripts/backend-up.sh) is: its
// addresses, its key and its data folder (admin token, JWT secret). Standard C++ only.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support::local_backend {

inline constexpr const char* kHost = "127.0.0.1";

// The port of a compiled-in local URL ("http://127.0.0.1:54321").
inline int portOf(const std::string& url) {
    const auto colon = url.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// The build's backend settings (BRELO_SUPABASE_URL, BRELO_POWERSYNC_URL): the same addresses the
// app under test uses. backend-up.sh puts auth/REST on <base>, sync on <base+1> and PostgreSQL
// on <base+8>.
inline int apiPort() {
    return portOf(BRELO_LOCAL_BACKEND_SUPABASE_URL);
}
inline int syncPort() {
    return portOf(BRELO_LOCAL_BACKEND_POWERSYNC_URL);
}
inline int databasePort() {
    return apiPort() + 8;
}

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
    return "host=" + dataDir() + "/run port=" + std::to_string(databasePort()) +
           " dbname=brelo user=postgres";
}

inline std::string supabaseUrl() {
    return BRELO_LOCAL_BACKEND_SUPABASE_URL;
}
inline std::string powerSyncUrl() {
    return BRELO_LOCAL_BACKEND_POWERSYNC_URL;
}

} // namespace testing_support::local_backend
