#pragma once

// Running coroutines to completion inside a test body.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <qcorotask.h>

namespace testing_support {

namespace detail {

// QCoro::waitFor never returns when the task throws; this catches inside the waited task
// and rethrows afterwards.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

// Runs the task on the event loop until it finishes and returns its result (or rethrows).
template <typename T> T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), result, error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}
inline void run(QCoro::Task<>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// Spins the event loop until the predicate holds or the timeout passes; returns the predicate.
// The default is generous: downloads, uploads and the backend's 5-second poll take their time,
// and only a failing test waits it out.
inline bool eventually(const std::function<bool()>& predicate, int timeoutMs = 60'000) {
    return QTest::qWaitFor(predicate, timeoutMs);
}

namespace detail {

// Counts the events that do work for the code under test: what is posted to an object and the
// timers of QTimer (zero-timers among them). What windows receive (frames, exposure) and the
// timers of animation drivers and cursors go on while nothing else happens, and are not counted.
class WorkCounter final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (receiver->isWindowType()) {
            return false;
        }
        if (event->type() == QEvent::Timer) {
            if (receiver->inherits("QTimer") || receiver->inherits("QSingleShotTimer")) {
                ++count;
            }
            return false;
        }
        ++count;
        return false;
    }
};

} // namespace detail

// Delivers what is due now (posted events, deferred deletes, zero-timers) and what that posts
// in turn, until two passes over the event loop in a row deliver nothing, or `limit` passes;
// answers whether the loop fell idle. For checks that something did NOT happen: whatever the
// code under test had already set going has run by then. (It does not wait for timers that are
// not due yet, nor for answers from other threads or processes.)
[[nodiscard]] inline bool drainEvents(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    detail::WorkCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    QElapsedTimer elapsed;
    elapsed.start();
    int idlePasses = 0;
    while (idlePasses < 2 && elapsed.elapsed() < limit.count()) {
        counter.count = 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Deletions asked for at this loop level; processEvents leaves them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idlePasses = counter.count == 0 ? idlePasses + 1 : 0;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    return idlePasses == 2;
}

} // namespace testing_support
