#pragma once

// The server's settings, from its command line and (for the secrets) files or the environment.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace devserver {

struct Settings {
    std::string bindAddress = "127.0.0.1";
    int port = 54321;     // auth, REST and admin
    int syncPort = 54322; // sync service
    std::string database; // libpq connection string of the private cluster
    std::string anonKey = BRELO_DEVSERVER_DEFAULT_ANON_KEY;
    std::string jwtSecret;  // HS256 signing secret of access tokens
    std::string adminToken; // empty: the admin endpoint is off
    int accessTokenLifetimeSeconds = 3600;
    int authCodeLifetimeSeconds = 300;
    std::size_t maxBodyBytes = 1024 * 1024;
    int databaseConnections = 8;
    // The role REST requests log in as: it can only become anon or authenticated.
    std::string restRole = "authenticator";
    int statementTimeoutMs = 8000; // per REST request
    int maxRows = 1000;            // most rows one REST read answers (PostgREST's db-max-rows)
    int maxStreamsPerUser = 10;    // open sync streams of one user
    int sessionLifetimeSeconds = 90 * 24 * 3600;
    int refreshTokenReuseSeconds = 10;
    int compactIntervalSeconds = 60; // 0: the sync log is compacted only on request

    // The stand-in for the Gemini model (voice/): its own listener, the Firebase project and
    // web API key requests must name, and limits on what it accepts.
    int modelPort = 54323;
    std::string modelProject = BRELO_DEVSERVER_DEFAULT_MODEL_PROJECT;
    std::string modelApiKey = BRELO_DEVSERVER_DEFAULT_MODEL_API_KEY;
    std::size_t maxModelBodyBytes = 20 * 1024 * 1024;
    int maxAudioSeconds = 120;
    std::string speechModelDir = "/usr/share/pocketsphinx/model/en-us";

    // "http://127.0.0.1:<port>": the issuer of tokens and the origin of the authorize page.
    [[nodiscard]] std::string publicUrl() const;
};

struct HelpRequested {};
struct SettingsError {
    std::string message;
};

// Reads argv (without argv[0]). Secrets come from --jwt-secret-file / --admin-token-file or the
// environment variables BRELO_JWT_SECRET / BRELO_ADMIN_TOKEN, never from the command line.
[[nodiscard]] std::variant<Settings, HelpRequested, SettingsError>
parseSettings(const std::vector<std::string>& args);

[[nodiscard]] std::string helpText();

} // namespace devserver
