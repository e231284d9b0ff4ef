/*
 * Runs all work for one SQLite connection on a dedicated thread. open() and submit() wrap a job in
 * a shared QPromise and push it onto a mutex-guarded deque, and runLoop() pops and runs the jobs
 * one at a time in arrival order. The open job runs first, so every later job finds either the
 * connection or the stored open error in connection(). shutdown() sets the stopping flag, lets the
 * loop drain what is already queued, and joins the thread. After that, enqueue refuses work and
 * callers get an already finished future that holds the closed-database error.
 */
#include "platform/sync/connection_worker.h"

#include "platform/sync/database_error.h"

#include <pthread.h>

namespace powersync {

ConnectionWorker::ConnectionWorker(QString name)
    : m_name(std::move(name)) {
    // m_thread is the last member, so every field the loop reads is initialised before the thread
    // starts.
    m_thread = std::thread([this] { runLoop(); });
}

ConnectionWorker::~ConnectionWorker() {
    shutdown();
}

QFuture<void> ConnectionWorker::open(std::function<std::unique_ptr<sqlite::Connection>()> open) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The open error is kept, not just reported, so every later job rethrows it from connection()
    // instead of a closed-database error.
    const bool queued = enqueue([this, promise, open = std::move(open)] {
        try {
            m_connection = open();
        } catch (...) {
            m_openError = std::current_exception();
            promise->setException(m_openError);
        }
        promise->finish();
    });
    // The job will never run, so the future is finished here instead.
    if (!queued) {
        promise->setException(closedError());
        promise->finish();
    }
    return future;
}

bool ConnectionWorker::enqueue(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    // After shutdown nothing is accepted; the caller finishes its own promise with the closed
    // error.
    if (m_stopping) {
        return false;
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
}

std::exception_ptr ConnectionWorker::closedError() {
    return std::make_exception_ptr(DatabaseError(QStringLiteral("The database is closed")));
}

int ConnectionWorker::load() const {
    std::lock_guard lock(m_mutex);
    // The running job counts too: an idle worker reports 0, and a busy one with an empty queue
    // reports 1.
    return int(m_jobs.size()) + m_running;
}

sqlite::Connection& ConnectionWorker::connection() {
    if (m_openError) {
        std::rethrow_exception(m_openError);
    }
    // Only the worker thread touches the connection, so no lock is needed here.
    if (m_connection == nullptr) {
        std::rethrow_exception(closedError());
    }
    return *m_connection;
}

void ConnectionWorker::runLoop() {
    // Named for debuggers and profilers (at most 15 characters on Linux).
    pthread_setname_np(pthread_self(), m_name.left(15).toUtf8().constData());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // When stopping, jobs already queued still run; the loop ends only once the queue is
            // empty.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Incremented under the same lock as the pop, so load() never misses a job that is
            // between the queue and running.
            ++m_running;
        }
        // Runs outside the lock, so enqueue() and load() do not wait while SQL runs.
        job();
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    // The connection is closed on the thread that used it.
    m_connection.reset();
}

void ConnectionWorker::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace powersync
