#include "screens/login_screen.h"

#include "services/app_services.h"

#include <QPointer>
#include <chrono>
#include <exception>
#include <qcorotimer.h>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QStringLiteral("Exception: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

} // namespace

LoginScreen::LoginScreen(QObject* parent)
    : QObject(parent) {}

void LoginScreen::setView(QQuickItem* view) {
    if (view == m_view) {
        return;
    }
    m_view = view;
    emit viewChanged();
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

    std::exception_ptr failure;
    try {
        GoogleSignIn* signIn = AppServices::current().googleSignIn();
        if (!signIn) {
            throw std::runtime_error("Sign-in is not available in this build");
        }
        co_await signIn->signInWithGoogle(m_view);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return; // the screen went away meanwhile: nothing left to show
    }
    if (failure) {
        _errorMessage = failureText(failure);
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
