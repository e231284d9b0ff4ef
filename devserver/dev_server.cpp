/*
 * Builds and runs the local backend. The constructor makes three connection pools (four
 * connections for the server's own role, the configured count each for the REST role and for
 * sync), the services that use them, and three listeners sharing one configuration. start() binds
 * all three ports before launching any listening thread, and stop() ends each listener's loop,
 * which lets wait() and the destructor join the threads. Each API request passes a pre-routing
 * handler that first applies any armed fault for its route, then checks the API key.
 */
#include "dev_server.h"

#include "admin_routes.h"
#include "auth_service.h"
#include "http_util.h"
#include "rest/rest_service.h"
#include "sync/compactor.h"
#include "voice/model_service.h"

#include <iostream>

namespace devserver {

namespace {

// Paths that a browser opens directly, without the API key header.
bool needsApiKey(const std::string& path) {
    // Every REST path needs the key, and so does every auth path except authorize and health.
    // "/auth/v1/token" needs it, "/auth/v1/authorize" does not, and paths outside these two
    // prefixes, such as "/health", are not checked here.
    if (path.rfind("/rest/v1", 0) == 0) {
        return true;
    }
    return path.rfind("/auth/v1/", 0) == 0 && path != "/auth/v1/authorize" &&
           path != "/auth/v1/health";
}

} // namespace

namespace {

constexpr int kApiThreads = 16;
// Every open sync stream holds a thread for as long as it lasts.
constexpr int kSyncThreads = 64;
constexpr int kModelThreads = 4;

} // namespace

// Members are built in declaration order: m_settings is already moved in when the pool
// initialisers read it, and m_auth and m_rest exist before m_admin takes references to them. A
// database string connectionStringAs cannot parse throws std::invalid_argument and aborts
// construction.
DevServer::DevServer(Settings settings)
    : m_settings(std::move(settings))
    , m_pool(connectionStringAs(m_settings.database, {}, "devserver"), 4)
    , m_restPool(connectionStringAs(m_settings.database, m_settings.restRole, "devserver-rest"),
                 m_settings.databaseConnections)
    , m_syncPool(connectionStringAs(m_settings.database, {}, "devserver-sync"),
                 m_settings.databaseConnections)
    , m_compactor(std::make_unique<sync::PeriodicCompactor>(
          m_syncPool, std::chrono::seconds(m_settings.compactIntervalSeconds)))
    , m_auth(std::make_unique<AuthService>(m_settings, m_pool))
    , m_rest(std::make_unique<rest::RestService>(m_settings, m_restPool))
    , m_admin(std::make_unique<AdminRoutes>(m_settings, m_faults, *m_auth, *m_rest, m_pool,
                                            m_syncStats))
    , m_model(std::make_unique<voice::ModelService>(m_settings, m_faults)) {
    // The sync listener gets the most threads, since each open stream occupies one for its whole
    // life.
    configureListener(m_api, kApiThreads);
    configureListener(m_sync, kSyncThreads);
    configureListener(m_modelListener, kModelThreads);
    registerApiRoutes();
    registerSyncRoutes(m_sync, *this, kSyncThreads);
    m_model->registerRoutes(m_modelListener);
}

DevServer::~DevServer() {
    // stop() must come first: until a listener is stopped its thread stays in listen_after_bind
    // and the join would block forever. Threads never started are not joinable and are skipped.
    stop();
    if (m_apiThread.joinable()) {
        m_apiThread.join();
    }
    if (m_syncThread.joinable()) {
        m_syncThread.join();
    }
    if (m_modelThread.joinable()) {
        m_modelThread.join();
    }
}

void DevServer::configureListener(httplib::Server& server, std::size_t threads) {
    // httplib calls this factory for the listener's worker pool, fixing its thread count.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Answers go out as headers and body in separate writes: without this, the body waits for
    // the client's delayed acknowledgement of the headers (about 40 ms on Linux) on every
    // kept-alive request, and every sync line waits the same way.
    server.set_tcp_nodelay(true);
    // Bodies over maxBodyBytes are refused with 413, which the error handler below answers as
    // JSON.
    server.set_payload_max_length(m_settings.maxBodyBytes);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    // Whatever went wrong is logged here; the client learns only that it did (the text of an
    // exception can name tables, settings or other users' data).
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                    std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const pqxx::broken_connection& e) {
            std::cerr << "devserver: database unreachable: " << e.what() << "\n";
            sendJson(res, 503,
                     {{"code", "PGRST001"},
                      {"message", "Database client error. Retrying the connection."},
                      {"details", nullptr},
                      {"hint", nullptr}});
            return;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "devserver: " << req.method << " " << req.path << " failed: " << what << "\n";
        sendJson(res, 500,
                 {{"code", "XX000"},
                  {"message", "Internal server error"},
                  {"details", nullptr},
                  {"hint", nullptr}});
    });
    // Answers that already have a body, such as injected faults, pass through untouched; only
    // empty 413 and 404 answers get JSON bodies, and any other status keeps httplib's default.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (res.status == 413) {
                sendJson(res, 413, {{"message", "Request body too large"}});
            } else if (res.status == 404) {
                sendJson(res, 404, {{"message", "no Route matched with those values"}});
            } else {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
}

void DevServer::registerApiRoutes() {
    m_api.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string route = faultRouteKey(req.path);
        // Faults run before the key check, so an armed route fails even without a key. With
        // "rest/items" armed at status 503 for count 2, the next two requests to /rest/v1/items
        // get 503 and the third is handled normally. A delay-only action returns false, so the
        // request continues after sleeping.
        if (!route.empty()) {
            if (auto action = m_faults.take(route); action && applyFault(*action, req, res)) {
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (needsApiKey(req.path)) {
            std::string key = req.get_header_value("apikey");
            // The header wins; the query parameter is read only when the header is missing or
            // empty.
            if (key.empty() && req.has_param("apikey")) {
                key = req.get_param_value("apikey");
            }
            if (key.empty()) {
                sendJson(res, 401,
                         {{"message", "No API key found in request"},
                          {"hint", "No `apikey` request header or url param was found."}});
                return httplib::Server::HandlerResponse::Handled;
            }
            // Only the anon key is accepted here.
            if (!constantTimeEquals(key, m_settings.anonKey)) {
                sendJson(
                    res, 401,
                    {{"message", "Invalid API key"},
                     {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_api.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, {{"status", "ok"}});
    });
    m_auth->registerRoutes(m_api);
    m_rest->registerRoutes(m_api);
    m_admin->registerRoutes(m_api);
    // Model admin routes use the admin routes' own authorization check.
    m_model->registerAdminRoutes(m_api,
                                 [this](const httplib::Request& req, httplib::Response& res) {
                                     return m_admin->authorize(req, res);
                                 });
}

bool DevServer::start(std::string& error) {
    // All three ports are bound before any thread starts, and a later failure stops the listeners
    // already bound, so a failed start leaves nothing serving.
    if (!m_api.bind_to_port(m_settings.bindAddress.c_str(), m_settings.port)) {
        error =
            "cannot listen on " + m_settings.bindAddress + ":" + std::to_string(m_settings.port);
        return false;
    }
    if (!m_sync.bind_to_port(m_settings.bindAddress.c_str(), m_settings.syncPort)) {
        error = "cannot listen on " + m_settings.bindAddress + ":" +
                std::to_string(m_settings.syncPort);
        m_api.stop();
        return false;
    }
    if (!m_modelListener.bind_to_port(m_settings.bindAddress.c_str(), m_settings.modelPort)) {
        error = "cannot listen on " + m_settings.bindAddress + ":" +
                std::to_string(m_settings.modelPort);
        m_api.stop();
        m_sync.stop();
        return false;
    }
    m_apiThread = std::thread([this] { m_api.listen_after_bind(); });
    m_syncThread = std::thread([this] { m_sync.listen_after_bind(); });
    m_modelThread = std::thread([this] { m_modelListener.listen_after_bind(); });
    return true;
}

// Returns once stop() has ended all three listening loops.
void DevServer::wait() {
    if (m_apiThread.joinable()) {
        m_apiThread.join();
    }
    if (m_syncThread.joinable()) {
        m_syncThread.join();
    }
    if (m_modelThread.joinable()) {
        m_modelThread.join();
    }
}

void DevServer::stop() {
    // exchange() makes the body run once, even when a signal thread and the destructor both call
    // stop().
    if (m_stopped.exchange(true)) {
        return;
    }
    m_api.stop();
    m_sync.stop();
    m_modelListener.stop();
}

std::optional<AccessClaims> DevServer::verifyAccessToken(std::string_view token) const {
    return m_auth->verifyAccessToken(token);
}

std::string DevServer::databaseUri() const {
    return m_settings.database;
}

} // namespace devserver
