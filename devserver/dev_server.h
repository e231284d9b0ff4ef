#pragma once

// The local backend: owns the settings, the database connections, the fault switches and the
// three loopback listeners (auth/REST/admin, sync, and the Gemini stand-in), and wires every
// endpoint to them.

#include "connection_pool.h"
#include "server_context.h"
#include "settings.h"

#include <atomic>
#include <httplib.h>
#include <memory>
#include <string>
#include <thread>

namespace devserver {

class AuthService;
namespace rest {
class RestService;
}
namespace sync {
class PeriodicCompactor;
}
class AdminRoutes;
namespace voice {
class ModelService;
}

class DevServer final : public ServerContext {
public:
    explicit DevServer(Settings settings);
    ~DevServer() override;
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds both listeners and starts serving on background threads. On failure returns false
    // and sets `error`.
    [[nodiscard]] bool start(std::string& error);
    // Blocks until stop() is called (from a signal handler thread or another thread).
    void wait();
    void stop();

    // ServerContext
    [[nodiscard]] std::optional<AccessClaims>
    verifyAccessToken(std::string_view token) const override;
    [[nodiscard]] std::string databaseUri() const override;
    [[nodiscard]] Faults& faults() override { return m_faults; }
    [[nodiscard]] ConnectionPool& syncPool() override { return m_syncPool; }
    [[nodiscard]] const Settings& settings() const override { return m_settings; }
    [[nodiscard]] sync::SyncStats& syncStats() override { return m_syncStats; }

private:
    void configureListener(httplib::Server& server, std::size_t threads);
    void registerApiRoutes();

    Settings m_settings;
    // Auth and admin work as the server's own role; REST requests log in as the REST role,
    // which can only become the caller's; sync reads the log as the server's own role.
    ConnectionPool m_pool;
    ConnectionPool m_restPool;
    ConnectionPool m_syncPool;
    Faults m_faults;
    sync::SyncStats m_syncStats;
    std::unique_ptr<sync::PeriodicCompactor> m_compactor;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<rest::RestService> m_rest;
    std::unique_ptr<AdminRoutes> m_admin;
    std::unique_ptr<voice::ModelService> m_model;
    httplib::Server m_api;
    httplib::Server m_sync;
    httplib::Server m_modelListener;
    std::thread m_apiThread;
    std::thread m_syncThread;
    std::thread m_modelThread;
    std::atomic<bool> m_stopped{false};
};

} // namespace devserver
