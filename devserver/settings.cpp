/*
 * Turns the command-line arguments into a Settings value. Each option is matched, its value parsed
 * and range-checked, then the secrets are loaded from a file or the environment and the whole
 * result is checked for consistency. parseSettings returns exactly one of a Settings, a help
 * request or an error message, and it stops at the first problem it finds. The local helpers parse
 * integers strictly, read and trim secret files, and read environment variables without treating a
 * missing one as an error.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace devserver {

namespace {

// Accepts only text that is entirely a base-10 integer fitting a long long. An empty string, a
// leading '+' or space, trailing characters or an out-of-range number all give nothing: "8000"
// gives 8000, while "8000ms" fails because ptr stops at 'm'.
std::optional<long long> parseInteger(const std::string& text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Reads the whole file and strips trailing newlines, carriage returns and spaces, so a secret
// saved with a final line break matches one without. Leading text and other whitespace are kept.
// An unopenable file gives nothing; an empty file gives an empty string, which callers judge by
// length.
std::optional<std::string> readSecretFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// An unset variable and one set to an empty value both give an empty string.
std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string Settings::publicUrl() const {
    return "http://" + bindAddress + ":" + std::to_string(port);
}

// A fixed literal: nothing derives it from parseSettings, so its options and defaults match that
// function only by hand.
std::string helpText() {
    return R"(devserver - the local stand-in for the Supabase project and the PowerSync service.

Serves on loopback only:
  http://127.0.0.1:<port>/auth/v1/...    auth (PKCE authorize page, token, user, logout)
  http://127.0.0.1:<port>/rest/v1/...    REST over the tables of backend/schema.sql
  http://127.0.0.1:<port>/__admin/...    test switches (faults, users), admin token required
  http://127.0.0.1:<sync-port>/...       sync service (/sync/stream, /write-checkpoint2.json)
  http://127.0.0.1:<model-port>/v1beta/... the Gemini generate-content stand-in (speech recognised
                                         offline with pocketsphinx)
Usually started by scripts/backend-up.sh, which creates the database and the secrets.

Options:
  --port N                    auth, REST and admin listener (default 54321)
  --sync-port N               sync listener (default 54322)
  --database CONNINFO         libpq connection string of the PostgreSQL database (required)
  --anon-key KEY              the public anonymous key every request must carry in `apikey`
                              (default: the build's BRELO_SUPABASE_ANON_KEY)
  --jwt-secret-file PATH      file holding the HS256 secret that signs access tokens
                              (or the environment variable BRELO_JWT_SECRET; required,
                              at least 32 characters)
  --admin-token-file PATH     file holding the token of the admin endpoint (or the environment
                              variable BRELO_ADMIN_TOKEN); without one the admin endpoint is off
  --access-token-lifetime S   lifetime of access tokens in seconds (default 3600)
  --auth-code-lifetime S      how long a sign-in code waits for its exchange (default 300)
  --max-body-bytes N          largest accepted request body (default 1048576)
  --db-connections N          database connections for requests (default 8)
  --model-port N              generate-content listener (default 54323)
  --model-project ID          the Firebase project requests must name (default: the build's
                              BRELO_FIREBASE_PROJECT_ID)
  --model-api-key KEY         the web API key requests must carry in x-goog-api-key (default:
                              the build's BRELO_FIREBASE_API_KEY)
  --max-model-body-bytes N    largest accepted generate-content body (default 20971520)
  --max-audio-seconds S       longest recording transcribed (default 120)
  --speech-model-dir PATH     pocketsphinx's en-us model folder
                              (default /usr/share/pocketsphinx/model/en-us)
  --rest-role NAME            login role of REST requests; it must be able to become anon and
                              authenticated and nothing else (default authenticator)
  --statement-timeout-ms N    longest time one REST request may run in the database (8000)
  --max-rows N                most rows one REST read answers (1000)
  --max-streams-per-user N    open sync streams of one user; more are refused with 429 (10)
  --session-lifetime S        a session's longest life in seconds, refreshes included (90 days)
  --refresh-reuse-interval S  how long an exchanged refresh token is still answered with its
                              session's current one (10); after that its reuse ends the session
  --compact-interval S        seconds between compactions of the sync log, 0 for none (60)
  --help                      this text
)";
}

// Walks the arguments as option/value pairs. Every option except --help and -h takes the next
// argument as its value, whatever it looks like, so "--port --help" is refused as a bad port
// rather than asking for help. A repeated option keeps its last value.
std::variant<Settings, HelpRequested, SettingsError>
parseSettings(const std::vector<std::string>& args) {
    // An int option handled generically: the Settings member it writes, through a
    // pointer-to-member, and its inclusive bounds.
    struct IntegerSetting {
        int Settings::*field;
        long long min;
        long long max;
    };
    // Built once, on the first call, and only read afterwards. The explicit branches below are
    // tried first. Bounds are inclusive: --refresh-reuse-interval and --compact-interval may be 0,
    // the rest start at 1, so "--max-rows 0" is refused.
    static const std::map<std::string, IntegerSetting> integerSettings = {
        {"--statement-timeout-ms", {&Settings::statementTimeoutMs, 1, 3'600'000}},
        {"--max-rows", {&Settings::maxRows, 1, 1'000'000'000}},
        {"--max-streams-per-user", {&Settings::maxStreamsPerUser, 1, 1000}},
        {"--session-lifetime", {&Settings::sessionLifetimeSeconds, 1, 10 * 365 * 24 * 3600}},
        {"--refresh-reuse-interval", {&Settings::refreshTokenReuseSeconds, 0, 3600}},
        {"--compact-interval", {&Settings::compactIntervalSeconds, 0, 7 * 24 * 3600}},
    };
    Settings settings;
    // Paths are held until every option is read, so the secret files are read once, after the
    // loop, whatever order the options came in.
    std::string jwtSecretFile;
    std::string adminTokenFile;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return HelpRequested{};
        }
        // An option given as the last argument has no value; an unknown last argument lands here
        // too, hence the combined message.
        if (i + 1 >= args.size()) {
            return SettingsError{"unknown option or missing value: " + arg};
        }
        const std::string& value = args[++i];
        // A failed parse and a value out of the inclusive bounds both give nothing, and bad()
        // reports them alike.
        auto integer = [&](long long min, long long max) -> std::optional<long long> {
            auto parsed = parseInteger(value);
            if (!parsed || *parsed < min || *parsed > max) {
                return std::nullopt;
            }
            return parsed;
        };
        auto bad = [&] { return SettingsError{"bad value for " + arg + ": " + value}; };

        // The conditional yields the member to assign as an lvalue, so all three ports share one
        // parse and the 1 to 65535 check. Whether the three differ is checked only after the loop.
        if (arg == "--port" || arg == "--sync-port" || arg == "--model-port") {
            auto port = integer(1, 65535);
            if (!port) {
                return bad();
            }
            (arg == "--port"        ? settings.port
             : arg == "--sync-port" ? settings.syncPort
                                    : settings.modelPort) = static_cast<int>(*port);
        } else if (arg == "--model-project") {
            settings.modelProject = value;
        } else if (arg == "--model-api-key") {
            settings.modelApiKey = value;
        } else if (arg == "--max-model-body-bytes") {
            auto bytes = integer(1024, 1024LL * 1024 * 1024);
            if (!bytes) {
                return bad();
            }
            settings.maxModelBodyBytes = static_cast<std::size_t>(*bytes);
        } else if (arg == "--max-audio-seconds") {
            auto seconds = integer(1, 3600);
            if (!seconds) {
                return bad();
            }
            settings.maxAudioSeconds = static_cast<int>(*seconds);
        } else if (arg == "--speech-model-dir") {
            settings.speechModelDir = value;
        } else if (arg == "--database") {
            settings.database = value;
        } else if (arg == "--anon-key") {
            settings.anonKey = value;
        } else if (arg == "--jwt-secret-file") {
            jwtSecretFile = value;
        } else if (arg == "--admin-token-file") {
            adminTokenFile = value;
        } else if (arg == "--access-token-lifetime") {
            auto seconds = integer(1, 7 * 24 * 3600);
            if (!seconds) {
                return bad();
            }
            settings.accessTokenLifetimeSeconds = static_cast<int>(*seconds);
        } else if (arg == "--auth-code-lifetime") {
            auto seconds = integer(1, 24 * 3600);
            if (!seconds) {
                return bad();
            }
            settings.authCodeLifetimeSeconds = static_cast<int>(*seconds);
        } else if (arg == "--max-body-bytes") {
            auto bytes = integer(1024, 1024LL * 1024 * 1024);
            if (!bytes) {
                return bad();
            }
            settings.maxBodyBytes = static_cast<std::size_t>(*bytes);
        } else if (arg == "--db-connections") {
            auto count = integer(1, 256);
            if (!count) {
                return bad();
            }
            settings.databaseConnections = static_cast<int>(*count);
        } else if (arg == "--rest-role") {
            if (value.empty()) {
                return bad();
            }
            settings.restRole = value;
        } else if (const auto limit = integerSettings.find(arg); limit != integerSettings.end()) {
            auto number = integer(limit->second.min, limit->second.max);
            if (!number) {
                return bad();
            }
            settings.*(limit->second.field) = static_cast<int>(*number);
        } else {
            return SettingsError{"unknown option: " + arg};
        }
    }

    // A named file wins over the environment variable. An unreadable file is an error rather than
    // a fall back to the variable.
    if (!jwtSecretFile.empty()) {
        auto secret = readSecretFile(jwtSecretFile);
        if (!secret) {
            return SettingsError{"cannot read the JWT secret file " + jwtSecretFile};
        }
        settings.jwtSecret = *secret;
    } else {
        settings.jwtSecret = envOrEmpty("BRELO_JWT_SECRET");
    }
    // Counts bytes of the trimmed text; an unset variable gives length 0 and fails here.
    if (settings.jwtSecret.size() < 32) {
        return SettingsError{"a JWT secret of at least 32 characters is required "
                             "(--jwt-secret-file or BRELO_JWT_SECRET)"};
    }
    // Unlike the JWT secret, an empty admin token is accepted when neither a file nor the variable
    // supplies one.
    if (!adminTokenFile.empty()) {
        auto token = readSecretFile(adminTokenFile);
        if (!token) {
            return SettingsError{"cannot read the admin token file " + adminTokenFile};
        }
        settings.adminToken = *token;
    } else {
        settings.adminToken = envOrEmpty("BRELO_ADMIN_TOKEN");
    }
    // These cross-option checks run after the secrets are read, so a missing secret is reported
    // before a missing --database.
    if (settings.database.empty()) {
        return SettingsError{"--database is required"};
    }
    if (settings.anonKey.empty()) {
        return SettingsError{"--anon-key must not be empty"};
    }
    // Checked against the final values, so "--port 54322" alone fails against the default sync
    // port 54322.
    if (settings.port == settings.syncPort || settings.modelPort == settings.port ||
        settings.modelPort == settings.syncPort) {
        return SettingsError{"--port, --sync-port and --model-port must differ"};
    }
    // Both fields may come from build defaults or options; an empty value from either source is
    // refused.
    if (settings.modelProject.empty() || settings.modelApiKey.empty()) {
        return SettingsError{"--model-project and --model-api-key must not be empty"};
    }
    return settings;
}

} // namespace devserver
