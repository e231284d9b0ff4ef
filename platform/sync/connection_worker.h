#pragma once

#include "platform/sqlite/connection.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace powersync {

// A thread that owns one SQLite connection and runs jobs on it in submission order. Results
// come back as QFutures, which coroutines on the owning thread can co_await.
class ConnectionWorker {
public:
    explicit ConnectionWorker(QString name);
    // Runs what is queued, then stops the thread and closes the connection.
    ~ConnectionWorker();

    ConnectionWorker(const ConnectionWorker&) = delete;
    ConnectionWorker& operator=(const ConnectionWorker&) = delete;

    // Runs `open` on the worker thread to create its connection; later jobs get it.
    QFuture<void> open(std::function<std::unique_ptr<sqlite::Connection>()> open);

    // Runs work(connection) on the worker thread; the future holds its result or exception.
    template <typename R> QFuture<R> submit(std::function<R(sqlite::Connection&)> work) {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        const bool queued = enqueue([this, promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work(connection());
                } else {
                    promise->addResult(work(connection()));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        if (!queued) {
            promise->setException(closedError());
            promise->finish();
        }
        return future;
    }

    // Jobs waiting or running.
    [[nodiscard]] int load() const;

    // Finishes queued jobs and closes the connection; later submissions fail.
    void shutdown();

private:
    // False when the worker was shut down.
    [[nodiscard]] bool enqueue(std::function<void()> job);
    [[nodiscard]] static std::exception_ptr closedError();
    void runLoop();
    sqlite::Connection& connection();

    QString m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_running = 0;
    bool m_stopping = false;
    std::unique_ptr<sqlite::Connection> m_connection;
    std::exception_ptr m_openError;
    std::thread m_thread;
};

} // namespace powersync
