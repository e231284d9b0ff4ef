#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcorosignal.h>
#include <qcorotask.h>
#include <vector>

namespace powersync {

// co_await of a QFuture that resumes on the context object's thread, and only while the context
// object lives: a coroutine of an object that was destroyed meanwhile is never resumed into it.
template <typename T> class GuardedFuture {
public:
    GuardedFuture(QObject* context, QFuture<T> future)
        : m_context(context)
        , m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> awaiting) {
        auto* watcher = new QFutureWatcher<T>(m_context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(m_future);
    }

    T await_resume() {
        if constexpr (std::is_void_v<T>) {
            m_future.waitForFinished(); // finished already: only rethrows a stored exception
        } else {
            return m_future.result();
        }
    }

private:
    QObject* m_context;
    QFuture<T> m_future;
};

template <typename T> [[nodiscard]] GuardedFuture<T> guarded(QObject* context, QFuture<T> future) {
    return GuardedFuture<T>(context, std::move(future));
}

// Coroutines waiting for something to happen on the context object's thread. wakeAll() resumes
// each waiter exactly once, from the event loop, and never after the context object is gone.
// (Awaiting a signal with qCoro() is unsafe for signals that may fire twice in a row: the second
// queued emission would resume a waiter that has already moved on.)
class WaitQueue {
public:
    explicit WaitQueue(QObject* context)
        : m_context(context) {}

    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    struct Awaiter {
        WaitQueue& queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            queue.m_waiting.push_back(awaiting);
        }
        void await_resume() const noexcept {}
    };

    [[nodiscard]] Awaiter wait() { return Awaiter{*this}; }

    void wakeAll() {
        std::vector<std::coroutine_handle<>> waiting;
        waiting.swap(m_waiting);
        for (const std::coroutine_handle<> handle : waiting) {
            QMetaObject::invokeMethod(
                m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

private:
    QObject* m_context;
    std::vector<std::coroutine_handle<>> m_waiting;
};

namespace detail {

// Carries a task's outcome from a detached coroutine to the one awaiting it.
class TaskRelay : public QObject {
    Q_OBJECT
signals:
    void done();
};

template <typename T> struct RelayState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool finished = false;
};

template <typename T>
QCoro::Task<> runRelayed(QCoro::Task<T> task, std::shared_ptr<RelayState<T>> state,
                         QPointer<TaskRelay> relay) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    if (relay) {
        emit relay->done();
    }
}

} // namespace detail

// Awaits a task that belongs to someone else (a connector) so that the awaiting coroutine
// resumes only while `context` lives.
template <typename T> QCoro::Task<T> guardedTask(QObject* context, QCoro::Task<T> task) {
    auto state = std::make_shared<detail::RelayState<T>>();
    auto* relay = new detail::TaskRelay;
    relay->setParent(context);
    QPointer<detail::TaskRelay> relayPointer(relay);
    detail::runRelayed<T>(std::move(task), state, relayPointer);
    if (!state->finished) {
        co_await qCoro(relay, &detail::TaskRelay::done);
    }
    relay->deleteLater();
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*state->value);
    }
}

} // namespace powersync
