#pragma once

#include "models/user_profile.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <qcorotask.h>

// The state of the profile settings sheet: who is signed in (as it was when the sheet opened),
// the "App Lock" switch once the device's verifier is known to be there, and sign-out. The
// header opens it with the main screen's current profile; nothing opens without one.
class ProfileSettingsSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    // "User" when the profile has no display name.
    Q_PROPERTY(QString displayName READ displayName NOTIFY profileChanged)
    // Empty when the profile has no e-mail address.
    Q_PROPERTY(QString email READ email NOTIFY profileChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY profileChanged)
    // Empty without a picture, or when its address is not a web address.
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY profileChanged)
    Q_PROPERTY(QColor color READ color NOTIFY profileChanged)
    Q_PROPERTY(bool biometricsAvailable READ biometricsAvailable NOTIFY biometricsChanged)
    Q_PROPERTY(bool biometricsEnabled READ biometricsEnabled NOTIFY biometricsChanged)
    // A switch change (with its prompt) or a sign-out is running.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    using SignOutAction = std::function<QCoro::Task<>()>;

    explicit ProfileSettingsSheet(QObject* parent = nullptr);

    [[nodiscard]] bool isShown() const { return _shown; }
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] QString initial() const;
    [[nodiscard]] QUrl avatarUrl() const;
    [[nodiscard]] QColor color() const;
    [[nodiscard]] bool biometricsAvailable() const { return _biometricsAvailable; }
    [[nodiscard]] bool biometricsEnabled() const { return _biometricsEnabled; }
    [[nodiscard]] bool isBusy() const { return _busy; }

    // Opens the sheet for `profile` (a UserProfile); false, and nothing happens, without one.
    Q_INVOKABLE bool open(const QVariant& profile);
    bool open(const std::optional<UserProfile>& profile);
    // The sheet was dismissed (dragged down, a tap outside it, Escape).
    Q_INVOKABLE void close();
    // The "App Lock" switch: switching on asks the system to verify the user first.
    Q_INVOKABLE void toggleBiometrics(bool value);
    // The "Sign Out" button.
    Q_INVOKABLE void signOut();

    // What "Sign Out" does; AuthService::signOut() until another is set.
    void setSignOutAction(SignOutAction action);

    [[nodiscard]] QCoro::Task<> _loadBiometrics();
    [[nodiscard]] QCoro::Task<> _toggleBiometrics(bool value);
    [[nodiscard]] QCoro::Task<> _signOut();

signals:
    void shownChanged();
    void profileChanged();
    void biometricsChanged();
    void busyChanged();

private:
    void setBusy(bool busy);

    std::optional<UserProfile> _profile;
    bool _shown = false;
    bool _biometricsAvailable = false;
    bool _biometricsEnabled = false;
    bool _busy = false;
    // Bumped on every opening and closing: work that ends later belongs to the sheet only if
    // it is still the same showing.
    quint64 _showing = 0;
    SignOutAction _signOutAction;
};
