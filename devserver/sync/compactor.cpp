/*
 * Finds the buckets changed since their last compaction that have stayed quiet for a given period,
 * and compacts each in its own transaction on one pooled connection held for the whole pass.
 * PeriodicCompactor runs such a pass on a background thread once per interval and uses the
 * interval as the quiet period too.
 */
#include "compactor.h"

#include <iostream>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace devserver::sync {

int compactSyncLog(ConnectionPool& pool, std::chrono::seconds quietFor) {
    auto connection = pool.acquire();
    std::vector<std::string> buckets;
    {
        pqxx::read_transaction tx(*connection);
        for (const auto& row :
             tx.exec_params("select bucket from brelo_sync.buckets "
                            "where last_op_id > compacted_through "
                            "and last_op_at <= now() - make_interval(secs => $1) order by bucket",
                            static_cast<long long>(quietFor.count()))) {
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
    // wait_for returns true only once m_stopping is set, which ends the loop. The lock is released
    // during a pass, so the destructor can set the flag and then waits in join for the pass to
    // finish. A failure is logged and the next interval runs again.
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        try {
            (void)compactSyncLog(m_pool, m_interval);
        } catch (const std::exception& error) {
            std::cerr << "sync: compaction failed: " << error.what() << '\n';
        }
        lock.lock();
    }
}

} // namespace devserver::sync
