#include "shell/auth_gate.h"

#include "services/app_services.h"
#include "utils/log.h"

#include <QPointer>
#include <exception>

AuthGate::AuthGate(QObject* parent)
    : QObject(parent) {
    SessionSource& session = AppServices::current().session();
    _signedIn = session.currentUserId().has_value();
    if (_signedIn) {
        // Hidden from the first frame until the stored lock choice is known.
        _appLock.guardFromStart();
        requestSwitch();
    }
    // The connection ends with the gate, which cancels the subscription.
    connect(&session, &SessionSource::authEvent, this, &AuthGate::onAuthEvent);
}

AuthGate::~AuthGate() = default;

QString AuthGate::screenIdentity() const {
    return _signedIn ? QStringLiteral("home") : QStringLiteral("login");
}

void AuthGate::onAuthEvent(bool hasSession) {
    const bool before = _signedIn;
    const bool after = hasSession;
    if (after && !before) {
        _signedIn = true;
        requestSwitch();
    }
    if (!after) {
        // Whenever the session ends (a sign-out, a refresh token the service refused, ...), the
        // next user sees items animate in afresh and no profile of the one before; clearing
        // again while already signed out changes nothing.
        AppServices::current().clearUserCaches();
    }
    _signedIn = after;
    _appLock.setGuarding(after);
    if (after != before) {
        emit signedInChanged();
    }
    emit rebuilt();
}

void AuthGate::requestSwitch() {
    if (_switchRunning) {
        _switchQueued = true;
        return;
    }
    // Runs behind the shown screen; the screen is never held back by it.
    runSwitches();
}

QCoro::Task<> AuthGate::runSwitches() {
    const QPointer<AuthGate> self(this);
    _switchRunning = true;
    do {
        _switchQueued = false;
        co_await _switchPowerSyncUser();
        if (!self) {
            co_return;
        }
    } while (_switchQueued && _signedIn);
    _switchQueued = false;
    _switchRunning = false;
}

QCoro::Task<> AuthGate::_switchPowerSyncUser() {
    const std::optional<QString> userId = AppServices::current().session().currentUserId();
    UserDatabase* database = AppServices::current().userDatabase();
    if (!userId || !database) {
        co_return;
    }
    try {
        co_await database->switchToUser(*userId);
        const bool synced = co_await database->waitForFirstSync(firstSyncTimeout);
        brelo::log(brelo::tags::firstSyncResult,
                   synced ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::switchToUserError, QString::fromUtf8(error.what()));
    } catch (...) {
        brelo::log(brelo::tags::switchToUserError, QStringLiteral("unknown error"));
    }
}
