#pragma once

// Compaction of the sync log (brelo_sync.compact_bucket): superseded operations become MOVE, a
// leading run of them one CLEAR, checksums unchanged. Run in the background every so often, as
// the hosted sync service does, and on request through the admin endpoint.

#include "connection_pool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace devserver::sync {

// Compacts every bucket that changed since it was last compacted and has been quiet for at
// least `quietFor`, one bucket per transaction. Returns how many buckets it changed.
int compactSyncLog(ConnectionPool& pool, std::chrono::seconds quietFor = {});

// Every `interval`, compacts the buckets that have been quiet for as long: a bucket in active
// use is left alone (each compaction can leave a checkpoint being sent incomplete).
class PeriodicCompactor {
public:
    // Nothing runs when `interval` is zero.
    PeriodicCompactor(ConnectionPool& pool, std::chrono::seconds interval);
    ~PeriodicCompactor();
    PeriodicCompactor(const PeriodicCompactor&) = delete;
    PeriodicCompactor& operator=(const PeriodicCompactor&) = delete;

private:
    void run();

    ConnectionPool& m_pool;
    const std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace devserver::sync
