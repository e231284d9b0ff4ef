#pragma once

// The App Lock in front of the lists. While the stored choice is on (BiometricService), nothing
// of the lists is shown until the user is verified: from the start (the gate waits for the
// stored choice locked, so the lists never flash), after the window was minimised or hidden,
// after the desktop session was locked, and after five minutes without input. A dismissed or
// refused prompt keeps it locked; the lock screen offers another try. The auth gate owns it and
// tells it whether anybody is signed in: the login screen has nothing to guard.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <qcorotask.h>

class AppLock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The auth gate owns the lock")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // True while the lists must stay hidden: deciding or locked.
    Q_PROPERTY(bool locked READ isLocked NOTIFY stateChanged)
    Q_PROPERTY(bool authenticating READ isAuthenticating NOTIFY stateChanged)
    // The last prompt ended without a verified user.
    Q_PROPERTY(bool attemptFailed READ attemptFailed NOTIFY stateChanged)
    // The window whose minimising locks.
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    enum class State {
        Open,
        // Waiting for the stored choice: hidden, no prompt yet.
        Deciding,
        Locked,
    };
    Q_ENUM(State)

    // A clock that keeps counting while the computer sleeps.
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr std::chrono::minutes inactivityLimit{5};
    static constexpr std::chrono::seconds inactivityCheckInterval{10};

    explicit AppLock(QObject* parent = nullptr);
    ~AppLock() override;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool isLocked() const { return m_state != State::Open; }
    [[nodiscard]] bool isAuthenticating() const { return m_authenticating; }
    [[nodiscard]] bool attemptFailed() const { return m_attemptFailed; }
    [[nodiscard]] bool isGuarding() const { return m_guarding; }
    [[nodiscard]] QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);

    // The start of the application with a stored session: hidden until the stored choice is
    // known; then locked with a prompt, or open.
    void guardFromStart();
    // A later change of who is signed in. A fresh sign-in opens (the user has just proved who
    // they are); a sign-out opens too, as the login screen guards nothing.
    void setGuarding(bool guarding);

    // Asks the system to verify the user (the lock screen's button). Does nothing while a
    // prompt runs or while open.
    Q_INVOKABLE void unlock();

    // What the lock follows. The application state, the window and the desktop session are
    // connected by the lock itself; tests call these directly.
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onWindowVisibilityChanged(QWindow::Visibility visibility);
    void onSessionLockChanged(bool sessionLocked);
    void noteActivity();
    // Locks when the last input is inactivityLimit ago (the inactivity timer's tick).
    void checkInactivity();

    // Tests count time themselves.
    void setClock(Clock clock);

signals:
    void stateChanged();
    void windowChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Prompt {
        Now,
        // When the application is back in front.
        OnReturn,
    };

    void setState(State state);
    void watchInput(bool watch);
    void relock(Prompt prompt);
    QCoro::Task<> lockIfEnabled(Prompt prompt);
    QCoro::Task<> authenticate();
    [[nodiscard]] bool inFront() const;

    State m_state = State::Open;
    bool m_guarding = false;
    bool m_authenticating = false;
    bool m_attemptFailed = false;
    bool m_promptOnReturn = false;
    // Bumped whenever guarding changes: an answer that arrives afterwards is stale.
    quint64 m_generation = 0;
    Clock m_clock;
    std::chrono::milliseconds m_lastActivity{0};
    QTimer m_inactivityTimer;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_windowConnection;
};
