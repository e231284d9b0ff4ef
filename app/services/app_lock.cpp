/*
 * Hides the lists behind system verification of the user. Sign-in changes, application state,
 * window visibility, desktop session locks and the inactivity timer all lead into relock or
 * lockIfEnabled. lockIfEnabled reads the stored choice, then opens, or locks and either prompts at
 * once or defers the prompt until the application is back in front. authenticate runs the prompt
 * and opens only while the state is still Locked. A generation counter, bumped whenever guarding
 * changes, makes each coroutine drop an answer that arrives afterwards, and an application-wide
 * event filter records input for the inactivity check.
 */
#include "services/app_lock.h"

#include "platform/local_auth/session_lock_watcher.h"
#include "services/biometric_service.h"
#include "utils/log.h"

#include <QEvent>
#include <QGuiApplication>
#include <exception>
#include <time.h>

namespace {

// Counts on while the computer sleeps: five minutes of suspend are five minutes away.
std::chrono::milliseconds bootClock() {
#ifdef CLOCK_BOOTTIME
    // Uses the boot clock where it exists; if it is missing or the call fails, steady_clock is
    // used instead.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        // For example, 12 s plus 500000000 ns gives 12500 ms.
        return std::chrono::seconds(now.tv_sec) +
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::nanoseconds(now.tv_nsec));
    }
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Only these events count as someone being present; key and button releases never postpone the
// inactivity lock.
bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        return true;
    default:
        return false;
    }
}

} // namespace

AppLock::AppLock(QObject* parent)
    : QObject(parent)
    , m_clock(&bootClock) {
    m_inactivityTimer.setInterval(inactivityCheckInterval);
    connect(&m_inactivityTimer, &QTimer::timeout, this, &AppLock::checkInactivity);
    // The cast yields null in an application without a GUI, and then application state is not
    // followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &AppLock::onApplicationStateChanged);
    }
    // Parented to the lock, so it is destroyed together with it.
    auto* watcher = new local_auth::SessionLockWatcher(this);
    connect(watcher, &local_auth::SessionLockWatcher::sessionLockChanged, this,
            &AppLock::onSessionLockChanged);
}

AppLock::~AppLock() {
    // Removes the application-wide filter so the application stops delivering events to this
    // object once it is destroyed.
    watchInput(false);
}

void AppLock::setWindow(QWindow* window) {
    if (m_window == window) {
        return;
    }
    disconnect(m_windowConnection);
    m_window = window;
    if (window) {
        m_windowConnection =
            connect(window, &QWindow::visibilityChanged, this, &AppLock::onWindowVisibilityChanged);
    }
    emit windowChanged();
}

void AppLock::setClock(Clock clock) {
    m_clock = std::move(clock);
    // Resetting the last activity to the new clock's reading keeps the inactivity check from
    // comparing readings of two different clocks.
    m_lastActivity = m_clock();
}

void AppLock::setState(State state) {
    if (m_state == state) {
        return;
    }
    m_state = state;
    // Opening clears a deferred prompt and a failed attempt, and the inactivity count restarts
    // from now.
    if (state == State::Open) {
        m_promptOnReturn = false;
        m_attemptFailed = false;
        m_lastActivity = m_clock();
    }
    // The inactivity clock runs only while there are lists to hide.
    const bool counting = m_guarding && state == State::Open;
    // An active timer is left running, so its ticks keep their rhythm across state changes.
    if (counting && !m_inactivityTimer.isActive()) {
        m_inactivityTimer.start();
    } else if (!counting) {
        m_inactivityTimer.stop();
    }
    emit stateChanged();
}

void AppLock::watchInput(bool watch) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (watch) {
            app->installEventFilter(this);
        } else {
            app->removeEventFilter(this);
        }
    }
}

void AppLock::guardFromStart() {
    // Any answer still pending from before the start becomes stale.
    ++m_generation;
    m_guarding = true;
    watchInput(true);
    // Deciding hides the lists while the stored choice is still being read.
    setState(State::Deciding);
    lockIfEnabled(Prompt::Now);
}

void AppLock::setGuarding(bool guarding) {
    if (m_guarding == guarding) {
        return;
    }
    ++m_generation;
    m_guarding = guarding;
    watchInput(guarding);
    // A prompt still running is answered for nobody (authenticate() checks the generation);
    // a prompt only runs while locked, so the state changes and is announced.
    m_authenticating = false;
    setState(State::Open);
}

void AppLock::unlock() {
    // Prevents a second prompt while one runs, and any prompt while open or deciding.
    if (m_state != State::Locked || m_authenticating) {
        return;
    }
    authenticate();
}

bool AppLock::inFront() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void AppLock::onApplicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
        relock(Prompt::OnReturn);
    } else if (state == Qt::ApplicationActive && m_promptOnReturn) {
        unlock();
    }
}

void AppLock::onWindowVisibilityChanged(QWindow::Visibility visibility) {
    if (visibility == QWindow::Minimized || visibility == QWindow::Hidden) {
        relock(Prompt::OnReturn);
    } else if (m_promptOnReturn && inFront()) {
        unlock();
    }
}

void AppLock::onSessionLockChanged(bool sessionLocked) {
    if (sessionLocked) {
        relock(Prompt::OnReturn);
    } else if (m_promptOnReturn && inFront()) {
        unlock();
    }
}

void AppLock::noteActivity() {
    m_lastActivity = m_clock();
}

void AppLock::checkInactivity() {
    // For example, last input at 0 and a tick at 300 s gives 300000 ms, which reaches the
    // five-minute limit. With ticks every 10 s, the lock comes at most about 10 s late.
    if (m_guarding && m_state == State::Open && m_clock() - m_lastActivity >= inactivityLimit) {
        // Nobody is at the keyboard: no prompt until someone comes back or asks for one.
        relock(Prompt::OnReturn);
    }
}

bool AppLock::eventFilter(QObject* watched, QEvent* event) {
    if (isUserInput(event->type())) {
        noteActivity();
    }
    // Returns the base result, so input is only observed and never consumed.
    return QObject::eventFilter(watched, event);
}

void AppLock::relock(Prompt prompt) {
    // While already locked, leaving the front marks the prompt for the return, unless a prompt is
    // running now.
    if (!m_guarding || m_state != State::Open) {
        if (m_state == State::Locked && prompt == Prompt::OnReturn && !m_authenticating) {
            m_promptOnReturn = true;
        }
        return;
    }
    lockIfEnabled(prompt);
}

QCoro::Task<> AppLock::lockIfEnabled(Prompt prompt) {
    const QPointer<AppLock> self(this);
    const quint64 generation = m_generation;
    // Defaults to true, so a failed read ends locked.
    bool enabled = true;
    try {
        enabled = co_await BiometricService::isEnabled();
    } catch (const std::exception& error) {
        // Unreadable: locked, so a broken store never opens the lists.
        brelo::log(brelo::tags::appLock, QStringLiteral("The lock setting could not be read: ") +
                                             QString::fromUtf8(error.what()));
    }
    // Drops the result if the object is gone or guarding changed or ended during the read.
    if (!self || generation != m_generation || !m_guarding) {
        co_return;
    }
    if (!enabled) {
        setState(State::Open);
        co_return;
    }
    setState(State::Locked);
    if (prompt == Prompt::Now) {
        unlock();
    } else {
        m_promptOnReturn = true;
    }
}

QCoro::Task<> AppLock::authenticate() {
    const QPointer<AppLock> self(this);
    const quint64 generation = m_generation;
    // Clearing the deferred prompt and notifying lets the lock screen show the running prompt at
    // once.
    m_authenticating = true;
    m_promptOnReturn = false;
    emit stateChanged();
    bool verified = false;
    try {
        verified = co_await BiometricService::authenticate();
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::appLock,
                   QStringLiteral("Verification failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        brelo::log(brelo::tags::appLock, QStringLiteral("Verification failed: unknown error"));
    }
    // A stale answer changes nothing; setGuarding has already cleared m_authenticating.
    if (!self || generation != m_generation) {
        co_return;
    }
    m_authenticating = false;
    // Opens only while still Locked, so a late success after some other change does not reopen.
    if (verified && m_state == State::Locked) {
        setState(State::Open);
        co_return;
    }
    if (!verified) {
        brelo::log(brelo::tags::appLock, QStringLiteral("Not verified; the lists stay locked"));
    }
    // A verified answer that arrives while not Locked only clears the failure flag.
    m_attemptFailed = !verified;
    emit stateChanged();
}
