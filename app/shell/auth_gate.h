#pragma once

#include "services/app_lock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <qcorotask.h>

// Follows the backend client's authentication state for the lifetime of the window and
// decides which screen is shown: the login screen while nobody is signed in ("login"), the
// main screen while a user is ("home"). Switches the local database to a user who signs in and
// clears the per-user caches when the user signs out. The decision is made when the gate is
// created, before its first frame. It owns the App Lock, which hides the main screen while the
// stored lock choice is on and the user has not been verified.
class AuthGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString screenIdentity READ screenIdentity NOTIFY signedInChanged)
    Q_PROPERTY(AppLock* appLock READ appLock CONSTANT)

public:
    static constexpr std::chrono::seconds firstSyncTimeout{10};

    explicit AuthGate(QObject* parent = nullptr);
    ~AuthGate() override;

    [[nodiscard]] bool isSignedIn() const { return _signedIn; }
    // "home" while signed in, "login" otherwise.
    [[nodiscard]] QString screenIdentity() const;
    // Whether a database switch is running (or queued behind one that is).
    [[nodiscard]] bool isSwitching() const { return _switchRunning; }
    [[nodiscard]] AppLock* appLock() { return &_appLock; }

signals:
    void signedInChanged();
    // Every authentication event while the gate is shown, also those that keep the state.
    void rebuilt();

private:
    void onAuthEvent(bool hasSession);
    void requestSwitch();
    QCoro::Task<> runSwitches();
    // Opens the session user's database and waits a while for the first complete sync. Never
    // fails: errors are logged and the shown screen carries on with what it can reach.
    static QCoro::Task<> _switchPowerSyncUser();

    bool _signedIn = false;
    // Switches run one after another: a sign-out followed at once by a sign-in waits for the
    // running switch instead of racing it on the one shared database holder.
    bool _switchRunning = false;
    bool _switchQueued = false;
    AppLock _appLock;
};
