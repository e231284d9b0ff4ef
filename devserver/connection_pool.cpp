#include "connection_pool.h"

namespace devserver {

ConnectionPool::ConnectionPool(std::string connectionString, int size)
    : m_connectionString(std::move(connectionString))
    , m_unopened(size) {}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<pqxx::connection> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection)) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool)
    , m_connection(std::move(other.m_connection)) {}

ConnectionPool::Lease::~Lease() {
    if (m_connection) {
        m_pool->release(std::move(m_connection));
    }
}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [this] { return !m_idle.empty() || m_unopened > 0; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        lock.unlock();
        if (!connection->is_open()) {
            try {
                connection = std::make_unique<pqxx::connection>(m_connectionString);
            } catch (...) {
                release(nullptr);
                throw;
            }
        }
        return Lease(*this, std::move(connection));
    }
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
        if (connection && connection->is_open()) {
            m_idle.push_back(std::move(connection));
        } else {
            ++m_unopened; // lost: make a fresh one when next needed
        }
    }
    m_available.notify_one();
}

} // namespace devserver
