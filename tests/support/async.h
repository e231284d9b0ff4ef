#pragma once

// Running coroutines to completion inside a test body.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <functional>
#include <qcorotask.h>

namespace testing_support {

// Runs the task on the event loop until it finishes and returns its result.
template <typename T> T run(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

// Spins the event loop until the predicate holds or the timeout passes; returns the predicate.
inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            return predicate();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

} // namespace testing_support
