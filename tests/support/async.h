#pragma once

// Running coroutines to completion inside a test body.

#include <QCoreApplication>
#include <QTest>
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

} // namespace testing_support
