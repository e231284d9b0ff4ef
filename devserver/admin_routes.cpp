/*
 * Registers the test-only /__admin handlers on an httplib server and passes each request through
 * authorize first, which needs a configured admin token, a loopback peer and a matching bearer
 * token. Handlers that take a body read it with the shared jsonBody helper and check every field
 * before touching shared state. That state is the Faults table, the AuthService limits and
 * lifetimes, the RestService statement timeout, the database pool and the read-only sync
 * statistics. The constructor only stores references, so each of these objects must outlive the
 * server that runs the registered handlers.
 */
#include "admin_routes.h"

#include "auth_service.h"
#include "http_util.h"
#include "json_input.h"
#include "rest/rest_service.h"
#include "sync/compactor.h"

#include <functional>

namespace devserver {

namespace {

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "::ffff:127.0.0.1";
}

// Every admin error body has the shape {"message": text}.
void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, {{"message", message}});
}

} // namespace

AdminRoutes::AdminRoutes(const Settings& settings, Faults& faults, AuthService& auth,
                         rest::RestService& rest, ConnectionPool& database,
                         const sync::SyncStats& syncStats)
    : m_settings(settings)
    , m_faults(faults)
    , m_auth(auth)
    , m_rest(rest)
    , m_database(database)
    , m_syncStats(syncStats) {}

// The checks run in a fixed order. With no admin token configured, every caller gets 404, remote
// ones included. A non-loopback peer then gets 403 before its token is read. Only after that is
// the bearer token compared in constant time, giving 401 when it is absent or different.
bool AdminRoutes::authorize(const httplib::Request& req, httplib::Response& res) const {
    if (m_settings.adminToken.empty()) {
        sendError(res, 404, "the admin endpoint is off (no admin token configured)");
        return false;
    }
    if (!isLoopback(req.remote_addr)) {
        sendError(res, 403, "the admin endpoint answers loopback callers only");
        return false;
    }
    const auto token = bearerToken(req);
    if (!token || !constantTimeEquals(*token, m_settings.adminToken)) {
        sendError(res, 401, "admin token required");
        return false;
    }
    return true;
}

void AdminRoutes::registerRoutes(httplib::Server& server) {
    // An empty body is treated as "{}", so endpoints whose fields are all optional accept no body
    // at all. Any result that is not a JSON object answers 400 and returns false, and the handler
    // must stop.
    auto jsonBody = [](const httplib::Request& req, httplib::Response& res, nlohmann::json& body) {
        body = parseJsonInput(req.body.empty() ? "{}" : req.body).value;
        if (!body.is_object()) {
            sendError(res, 400, "the body must be a JSON object");
            return false;
        }
        return true;
    };

    server.Post("/__admin/faults", [this, jsonBody](const httplib::Request& req,
                                                    httplib::Response& res) {
        nlohmann::json body;
        if (!authorize(req, res) || !jsonBody(req, res, body)) {
            return;
        }
        try {
            // at() throws when route is missing, and value() throws when a present field has the
            // wrong type. Both land in the catch below as 400 "bad fault: ...". A failStatus of 0
            // means no forced status.
            const std::string route = body.at("route").get<std::string>();
            FaultAction action;
            action.failStatus = body.value("status", 0);
            action.delayMs = body.value("delay_ms", 0);
            action.dropConnection = body.value("drop", false);
            action.cutStreamMidLine = body.value("cut_stream", false);
            const int count = body.value("count", 1);
            // Example: status 503 with count 2 passes. Status 42, count 0 or delay_ms -5 each
            // answer 400 before anything is armed.
            if (route.empty() || count < 1 || action.delayMs < 0 ||
                (action.failStatus != 0 && (action.failStatus < 100 || action.failStatus > 599))) {
                sendError(res, 400,
                          "route must be set, count >= 1, delay_ms >= 0, "
                          "status 0 or 100-599");
                return;
            }
            // This is reached only after every check, so a refused request never changes the armed
            // faults.
            m_faults.arm(route, action, count);
            res.status = 204;
        } catch (const nlohmann::json::exception& e) {
            sendError(res, 400, std::string("bad fault: ") + e.what());
        }
    });

    server.Post("/__admin/reset", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorize(req, res)) {
            return;
        }
        // Clears the armed faults, calls resetLimits on the auth service and puts the REST
        // statement timeout back before the invite-code attempts are deleted.
        m_faults.clear();
        m_auth.resetLimits();
        m_rest.resetStatementTimeout();
        {
            // The block ends the transaction before the status is set. If the delete throws, the
            // uncommitted pqxx::work rolls back when it leaves scope.
            auto connection = m_database.acquire();
            pqxx::work tx(*connection);
            tx.exec("delete from private.invite_code_attempts");
            tx.commit();
        }
        res.status = 204;
    });

    server.Post("/__admin/settings", [this, jsonBody](const httplib::Request& req,
                                                      httplib::Response& res) {
        nlohmann::json body;
        if (!authorize(req, res) || !jsonBody(req, res, body)) {
            return;
        }
        // Each setting: its range, and what takes it.
        struct Setting {
            const char* name;
            long long min;
            long long max;
            std::function<void(int)> apply;
        };
        // The bounds are in seconds except the last. 7 * 24 * 3600 = 604800 and 10 * 365 * 24 *
        // 3600 = 315360000 both fit the int that apply takes, and statement_timeout_ms tops out at
        // 3600000.
        const Setting settings[] = {
            {"access_token_lifetime", 1, 7 * 24 * 3600,
             [this](int v) { m_auth.setAccessTokenLifetime(v); }},
            {"session_lifetime", 1, 10LL * 365 * 24 * 3600,
             [this](int v) { m_auth.setSessionLifetime(v); }},
            {"refresh_token_reuse_interval", 0, 3600,
             [this](int v) { m_auth.setRefreshTokenReuseInterval(v); }},
            {"statement_timeout_ms", 1, 3'600'000,
             [this](int v) { m_rest.setStatementTimeout(v); }},
        };
        // The first pass only validates, so one bad value changes nothing. For example,
        // {"session_lifetime": 60, "statement_timeout_ms": 0} answers 400 and session_lifetime
        // stays as it was. Keys that are not in the table are ignored.
        for (const auto& setting : settings) {
            if (!body.contains(setting.name)) {
                continue;
            }
            const auto& value = body[setting.name];
            // A float such as 5.0 or a string such as "5" fails is_number_integer and is refused.
            if (!value.is_number_integer() || value.get<long long>() < setting.min ||
                value.get<long long>() > setting.max) {
                sendError(res, 400,
                          std::string(setting.name) + " must be a whole number from " +
                              std::to_string(setting.min) + " to " + std::to_string(setting.max));
                return;
            }
        }
        // The second pass applies only the keys present, in table order. get<int> stays in range
        // because every value already passed its bounds.
        for (const auto& setting : settings) {
            if (body.contains(setting.name)) {
                setting.apply(body[setting.name].get<int>());
            }
        }
        res.status = 204;
    });

    server.Post("/__admin/sessions/revoke", [this, jsonBody](const httplib::Request& req,
                                                             httplib::Response& res) {
        nlohmann::json body;
        if (!authorize(req, res) || !jsonBody(req, res, body)) {
            return;
        }
        // A missing or non-string email answers 400. The count comes straight from revokeSessions,
        // which matches the address case-insensitively.
        if (!body.contains("email") || !body["email"].is_string()) {
            sendError(res, 400, "email is required");
            return;
        }
        sendJson(res, 200, {{"revoked", m_auth.revokeSessions(body["email"].get<std::string>())}});
    });

    server.Post("/__admin/compact", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorize(req, res)) {
            return;
        }
        // Runs the compaction synchronously on the request thread and reports its return value
        // under "compacted".
        sendJson(res, 200, {{"compacted", sync::compactSyncLog(m_database)}});
    });

    server.Get("/__admin/stats", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorize(req, res)) {
            return;
        }
        // The user query parameter is passed as given; httplib yields an empty string when it is
        // absent.
        const auto user = m_syncStats.forUser(req.get_param_value("user"));
        sendJson(res, 200,
                 {{"open_streams", user.openStreams}, {"snapshots_read", user.snapshotsRead}});
    });

    server.Post("/__admin/users", [this, jsonBody](const httplib::Request& req,
                                                   httplib::Response& res) {
        nlohmann::json body;
        if (!authorize(req, res) || !jsonBody(req, res, body)) {
            return;
        }
        // A missing or non-string field becomes empty. An empty email then fails isPlausibleEmail,
        // while an empty name is allowed.
        const std::string email = body.contains("email") && body["email"].is_string()
                                      ? body["email"].get<std::string>()
                                      : std::string();
        const std::string name = body.contains("name") && body["name"].is_string()
                                     ? body["name"].get<std::string>()
                                     : std::string();
        if (!AuthService::isPlausibleEmail(email) || name.size() > 100) {
            sendError(res, 400, "a valid email (and a name of at most 100 characters) is required");
            return;
        }
        // Answers with the same session object the token grants build, with a new session and
        // refresh token on each call.
        sendJson(res, 200, m_auth.signInDirectly(email, name));
    });
}

} // namespace devserver
