/*
 * Hands database connections to request threads, never holding more than the size given to the
 * constructor. acquire() waits on the condition variable until an idle connection or an unopened
 * slot exists, then wraps the connection in a Lease. The Lease's destructor calls release(), which
 * keeps an open connection for reuse or turns a closed or missing one back into an unopened slot,
 * then wakes one waiter. connectionStringAs() rebuilds a libpq connection string with another
 * login role and application name.
 */
#include "connection_pool.h"

#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

namespace devserver {

ConnectionPool::ConnectionPool(std::string connectionString, int size)
    : m_connectionString(std::move(connectionString))
    , m_unopened(size) {}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<pqxx::connection> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection)) {}

// Taking the connection leaves `other` empty, so its destructor gives nothing back and the slot is
// counted once.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool)
    , m_connection(std::move(other.m_connection)) {}

ConnectionPool::Lease::~Lease() {
    // A moved-from lease holds no connection and must not return a slot.
    if (m_connection) {
        m_pool->release(std::move(m_connection));
    }
}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_lock lock(m_mutex);
    // The predicate also covers spurious wakeups.
    m_available.wait(lock, [this] { return !m_idle.empty() || m_unopened > 0; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        // Reconnecting happens outside the lock so a slow connect does not stall other threads.
        lock.unlock();
        if (!connection->is_open()) {
            try {
                connection = std::make_unique<pqxx::connection>(m_connectionString);
            } catch (...) {
                // The slot was taken from the idle list; handing back null turns it into an
                // unopened slot before rethrowing, so the count stays exact.
                release(nullptr);
                throw;
            }
        }
        return Lease(*this, std::move(connection));
    }
    // Decrementing under the lock reserves the slot before the unlocked connect.
    --m_unopened;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<pqxx::connection>(m_connectionString));
    } catch (...) {
        release(nullptr);
        throw;
    }
}

void ConnectionPool::release(std::unique_ptr<pqxx::connection> connection) {
    {
        std::lock_guard lock(m_mutex);
        // A connection that broke while leased comes back closed; it is destroyed on return and
        // its slot is reopened later.
        if (connection && connection->is_open()) {
            m_idle.push_back(std::move(connection));
        } else {
            ++m_unopened; // lost: make a fresh one when next needed
        }
    }
    // Notifying after the lock is released; one waiter, since one slot or connection became free.
    m_available.notify_one();
}

namespace {

// Single-quotes a value for libpq's key=value syntax, backslash-escaping quotes and backslashes:
// O'Brien becomes 'O\'Brien'.
std::string quotedValue(const char* value) {
    std::string out = "'";
    for (const char* c = value; *c; ++c) {
        if (*c == '\'' || *c == '\\') {
            out += '\\';
        }
        out += *c;
    }
    return out + "'";
}

} // namespace

std::string connectionStringAs(const std::string& conninfo, const std::string& user,
                               const std::string& application) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), &error), &PQconninfoFree);
    // libpq allocates the error text, freed with PQfreemem; a null error means it ran out of
    // memory.
    if (!options) {
        const std::string message = error ? error : "out of memory";
        PQfreemem(error);
        throw std::invalid_argument("bad database connection string: " + message);
    }
    std::string out;
    // The option array ends at an entry with a null keyword.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        const std::string keyword = option->keyword;
        const bool credential = keyword == "user" || keyword == "password" || keyword == "passfile";
        // Unset options are skipped, application_name is always replaced, and credentials are
        // dropped only when another user is given. "host=db user=app password=x" with user "rest"
        // and application "devserver-rest" gives "host='db' user='rest'
        // application_name='devserver-rest'".
        if (!option->val || keyword == "application_name" || (credential && !user.empty())) {
            continue;
        }
        out += keyword + "=" + quotedValue(option->val) + " ";
    }
    if (!user.empty()) {
        out += "user=" + quotedValue(user.c_str()) + " ";
    }
    return out + "application_name=" + quotedValue(application.c_str());
}

} // namespace devserver
