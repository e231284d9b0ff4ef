#pragma once

// The REST endpoints under /rest/v1: the PostgREST subset the app uses, each request in its own
// transaction as the caller's database role with the caller's JWT claims, so that the schema's
// row-level security decides what a request sees and changes.

#include "connection_pool.h"
#include "rest_catalog.h"
#include "rest_error.h"
#include "settings.h"

#include <atomic>
#include <httplib.h>
#include <memory>
#include <mutex>

namespace devserver::rest {

class RestService {
public:
    // `pool` connects as the REST login role (Settings::restRole), which can only become the
    // caller's API role.
    RestService(const Settings& settings, ConnectionPool& pool);

    void registerRoutes(httplib::Server& server);

    // The longest a request may run in the database; a test switch of the admin endpoint.
    void setStatementTimeout(int milliseconds) { m_statementTimeoutMs = milliseconds; }
    void resetStatementTimeout() { m_statementTimeoutMs = m_settings.statementTimeoutMs; }

private:
    struct Caller {
        std::string role;   // "authenticated" or "anon"
        std::string claims; // JSON text for request.jwt.claims
        std::string sub;
    };

    void handleTable(const httplib::Request& req, httplib::Response& res);
    void handleRpc(const httplib::Request& req, httplib::Response& res);
    // Runs `work` and answers any RestError or database error in PostgREST's form.
    void guarded(const httplib::Request& req, httplib::Response& res,
                 const std::function<void(const Caller&)>& work);
    [[nodiscard]] Caller authenticate(const httplib::Request& req) const;
    [[nodiscard]] std::shared_ptr<const RestCatalog> catalog();
    // Opens the request's transaction as the caller: their role and claims for auth.uid(), and
    // the statement timeout.
    void becomeCaller(pqxx::transaction_base& tx, const Caller& caller,
                      const httplib::Request& req) const;

    const Settings& m_settings;
    ConnectionPool& m_pool;
    std::atomic<int> m_statementTimeoutMs;
    std::mutex m_catalogMutex;
    std::shared_ptr<const RestCatalog> m_catalog;
};

// The status PostgREST answers a database error with.
[[nodiscard]] int statusForSqlState(const std::string& sqlState, bool authenticated);
// The SQLSTATE of a database error.
[[nodiscard]] std::string sqlStateOf(const pqxx::sql_error& error);
// Splits a libpq error text into message, details and hint.
[[nodiscard]] RestError errorFromDatabase(const std::string& sqlState, const std::string& text,
                                          bool authenticated);

} // namespace devserver::rest
