#include "compactor.h"

#include <iostream>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace devserver::sync {

int compactSyncLog(ConnectionPool& pool) {
    auto connection = pool.acquire();
    std::vector<std::string> buckets;
    {
        pqxx::read_transaction tx(*connection);
        for (const auto& row : tx.exec("select bucket from brelo_sync.buckets "
                                       "where last_op_id > compacted_through order by bucket")) {
            buckets.push_back(row[0].as<std::string>());
        }
    }
    int changed = 0;
    for (const auto& bucket : buckets) {
        pqxx::work tx(*connection);
        if (tx.exec_params1("select brelo_sync.compact_bucket($1)", bucket)[0].as<bool>()) {
            ++changed;
        }
        tx.commit();
    }
    return changed;
}

PeriodicCompactor::PeriodicCompactor(ConnectionPool& pool, std::chrono::seconds interval)
    : m_pool(pool)
    , m_interval(interval) {
    if (m_interval.count() > 0) {
        m_thread = std::thread([this] { run(); });
    }
}

PeriodicCompactor::~PeriodicCompactor() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PeriodicCompactor::run() {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        try {
            (void)compactSyncLog(m_pool);
        } catch (const std::exception& error) {
            std::cerr << "sync: compaction failed: " << error.what() << '\n';
        }
        lock.lock();
    }
}

} // namespace devserver::sync
