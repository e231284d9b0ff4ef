#pragma once

// A fixed set of database connections shared by the request threads. A lease hands one
// connection to one request and gives it back when it goes out of scope.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace devserver {

class ConnectionPool {
public:
    ConnectionPool(std::string connectionString, int size);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<pqxx::connection> connection);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        pqxx::connection& operator*() const { return *m_connection; }
        pqxx::connection* operator->() const { return m_connection.get(); }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<pqxx::connection> m_connection;
    };

    // Waits for a free connection; reconnects one that was lost. Throws pqxx::broken_connection
    // when the database cannot be reached.
    [[nodiscard]] Lease acquire();

    [[nodiscard]] const std::string& connectionString() const { return m_connectionString; }

private:
    void release(std::unique_ptr<pqxx::connection> connection);

    std::string m_connectionString;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<pqxx::connection>> m_idle;
    int m_unopened = 0; // connections not yet made (made lazily, on demand)
};

// `conninfo` (key=value or URI form) under `application`, logging in as `user` without any
// password of the original (the role logs in by the cluster's rules for local connections), or
// as the original's user when `user` is empty. Throws std::invalid_argument when `conninfo`
// cannot be parsed.
[[nodiscard]] std::string connectionStringAs(const std::string& conninfo, const std::string& user,
                                             const std::string& application);

} // namespace devserver
