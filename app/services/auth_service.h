#pragma once

// Google sign-in through the backend's PKCE flow inside the application (a loopback callback
// server and the embedded web view dialog), and sign-out. The backend client announces every
// change of its session; the auth gate follows those events.

#include "platform/error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <qcorotask.h>
#include <stdexcept>

// A sign-in failure the user is told about; its text form is "Exception: " + message.
class AuthServiceError : public brelo::Error {
public:
    using brelo::Error::Error;
};

class AuthService {
public:
    AuthService() = delete;

    // Completes once the backend client holds the new session. Fails with AuthServiceError
    // ("Desktop sign-in was cancelled", ...) or the backend client's own error.
    [[nodiscard]] static QCoro::Task<> signInWithGoogle(QObject* context);
    // Clears the cached profile, stops synchronisation (the local data stays) and signs the
    // backend client out. A failed revocation on the backend reaches the caller as an exception,
    // after the local sign-out has happened.
    [[nodiscard]] static QCoro::Task<> signOut();

    [[nodiscard]] static QCoro::Task<> _signInWithGoogleDesktop(QObject* context);

    // What sign-out stops before the backend session ends: the cached profile of the signed-in
    // user and the sync client. The application's own steps are in place until others are set
    // (AppServices holds them); tests replace them to watch the order.
    struct SignOutSteps {
        std::function<void()> clearCachedProfile;
        std::function<QCoro::Task<>()> disconnectSync;
    };
    [[nodiscard]] static SignOutSteps applicationSignOutSteps();
    static void setSignOutSteps(SignOutSteps steps);
};
