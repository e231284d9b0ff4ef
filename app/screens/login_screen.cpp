#include "screens/login_screen.h"

#include "services/app_services.h"
#include "services/error_text.h"

#include <QPointer>
#include <chrono>
#include <qcorotimer.h>
#include <stdexcept>

using namespace std::chrono_literals;

LoginScreen::LoginScreen(QObject* parent)
    : QObject(parent) {}

void LoginScreen::presentSignInDialog(DesktopOAuthDialogState* dialog) {
    if (dialog == _signInDialog) {
        return;
    }
    _signInDialog = dialog;
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (!_signInDialog || _signInDialog == dialog) {
            _signInDialog = nullptr;
            emit signInDialogChanged();
        }
    });
    emit signInDialogChanged();
}

void LoginScreen::signInWithGoogle() {
    // While a sign-in runs the button is gone; a tap that still arrives starts nothing.
    if (_isSigningIn) {
        return;
    }
    _signInWithGoogle();
}

QCoro::Task<> LoginScreen::_signInWithGoogle() {
    const QPointer<LoginScreen> self(this);
    // (No haptic feedback on the desktop.)
    _isSigningIn = true;
    _errorMessage.reset();
    emit stateChanged();

    // The error view's text for a failed sign-in.
    std::optional<QString> failure;
    try {
        GoogleSignIn* signIn = AppServices::current().googleSignIn();
        if (!signIn) {
            throw std::runtime_error("Sign-in is not available in this build");
        }
        co_await signIn->signInWithGoogle(this);
    } catch (const std::exception& error) {
        failure = QStringLiteral("Exception: ") + errorText(error);
    } catch (...) {
        failure = QStringLiteral("Exception: unknown error");
    }
    if (!self) {
        co_return; // the screen went away meanwhile: nothing left to show
    }
    if (failure) {
        _errorMessage = failure;
        _isSigningIn = false;
        emit stateChanged();
        co_return;
    }
    // Normally the gate has replaced this screen by now.
    co_await QCoro::sleepFor(100ms);
    if (!self) {
        co_return;
    }
    _isSigningIn = false;
    emit stateChanged();
}
