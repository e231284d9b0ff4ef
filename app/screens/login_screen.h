#pragma once

#include "signin/desktop_oauth_dialog_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcorotask.h>

// The state of the screen a signed-out user sees: the sign-in card. It starts the Google
// sign-in and shows why the last attempt failed; it never navigates itself (the auth gate
// replaces it once the backend client has a session).
class LoginScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY stateChanged)
    // The sign-in dialog while one is open over this screen; the view draws it.
    Q_PROPERTY(DesktopOAuthDialogState* signInDialog READ signInDialog NOTIFY signInDialogChanged)

public:
    explicit LoginScreen(QObject* parent = nullptr);

    [[nodiscard]] bool isSigningIn() const { return _isSigningIn; }
    [[nodiscard]] QString errorMessage() const { return _errorMessage.value_or(QString()); }
    [[nodiscard]] bool hasErrorMessage() const { return _errorMessage.has_value(); }
    [[nodiscard]] DesktopOAuthDialogState* signInDialog() const { return _signInDialog; }
    // Shows `dialog` over this screen until it goes (the sign-in's presenter calls this).
    void presentSignInDialog(DesktopOAuthDialogState* dialog);

    // The sign-in button's tap.
    Q_INVOKABLE void signInWithGoogle();
    // Runs one sign-in; never fails (a failure becomes the error message).
    QCoro::Task<> _signInWithGoogle();

signals:
    void stateChanged();
    void signInDialogChanged();

private:
    bool _isSigningIn = false;
    std::optional<QString> _errorMessage;
    QPointer<DesktopOAuthDialogState> _signInDialog;
};
