/*
 * Backs the profile settings sheet. open stores a profile and starts reading the device's lock
 * state, and the switch and the sign-out button each start a coroutine that calls the biometric
 * service or the sign-out action. _showing is bumped on each open and close. Each coroutine
 * records it at start and writes back only while the sheet is still shown with the same value, so
 * results from an earlier showing are dropped. _busy covers a switch change or sign-out and makes
 * further taps on either do nothing.
 */
#include "profile_settings_sheet.h"

#include "services/auth_service.h"
#include "services/biometric_service.h"
#include "utils/log.h"

#include <QPointer>
#include <exception>

namespace {

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

ProfileSettingsSheet::ProfileSettingsSheet(QObject* parent)
    : QObject(parent)
    , _signOutAction(&AuthService::signOut) {}

void ProfileSettingsSheet::setSignOutAction(SignOutAction action) {
    _signOutAction = std::move(action);
}

QString ProfileSettingsSheet::displayName() const {
    if (!_profile) {
        return {};
    }
    return _profile->displayName().value_or(QStringLiteral("User"));
}

QString ProfileSettingsSheet::email() const {
    return _profile ? _profile->email().value_or(QString()) : QString();
}

QString ProfileSettingsSheet::initial() const {
    return _profile ? _profile->initial() : QString();
}

QUrl ProfileSettingsSheet::avatarUrl() const {
    if (!_profile || !_profile->avatarUrl()) {
        return {};
    }
    // The address comes from the backend: a picture from the web, never a local file or
    // another scheme the image loader would follow.
    const QUrl url(*_profile->avatarUrl(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return {};
    }
    return url;
}

QColor ProfileSettingsSheet::color() const {
    return _profile ? _profile->parsedColor() : QColor();
}

bool ProfileSettingsSheet::open(const QVariant& profile) {
    // The variant must hold exactly a UserProfile. One of another type that could still convert
    // counts as no profile, and open returns false.
    if (profile.canConvert<UserProfile>() &&
        profile.metaType() == QMetaType::fromType<UserProfile>()) {
        return open(std::optional<UserProfile>(profile.value<UserProfile>()));
    }
    return open(std::optional<UserProfile>());
}

bool ProfileSettingsSheet::open(const std::optional<UserProfile>& profile) {
    if (!profile) {
        return false;
    }
    // The bump comes first, so a load or toggle still running from an earlier showing discards its
    // result.
    ++_showing;
    _profile = profile;
    // The switch stays hidden until the verifier has answered.
    _biometricsAvailable = false;
    _biometricsEnabled = false;
    _shown = true;
    emit profileChanged();
    emit biometricsChanged();
    emit shownChanged();
    // The task runs up to its first suspension now and then goes on by itself; dropping the local
    // handle does not stop it.
    QCoro::Task<> load = _loadBiometrics();
    Q_UNUSED(load);
    return true;
}

void ProfileSettingsSheet::close() {
    // A second close bumps nothing and emits nothing.
    if (!_shown) {
        return;
    }
    // The profile stays stored; only work still in flight is cut off from the hidden sheet.
    ++_showing;
    _shown = false;
    emit shownChanged();
}

void ProfileSettingsSheet::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged();
    }
}

QCoro::Task<> ProfileSettingsSheet::_loadBiometrics() {
    const QPointer<ProfileSettingsSheet> self(this);
    // Taken before the first await, so it identifies the showing that started this load.
    const quint64 showing = _showing;
    bool available = false;
    bool enabled = false;
    try {
        // Both reads must succeed. An exception in either leaves both flags false, as open set
        // them, so the switch stays hidden.
        available = co_await BiometricService::isAvailable();
        enabled = co_await BiometricService::isEnabled();
    } catch (const std::exception& error) {
        // The switch stays hidden: nothing to offer that could be trusted.
        brelo::log(brelo::tags::profile,
                   QStringLiteral("The lock setting could not be read: ") + describe(error));
        co_return;
    }
    // self covers the sheet being destroyed during the awaits; _shown and the counter cover a
    // close or reopen meanwhile.
    if (!self || !_shown || showing != _showing) {
        co_return;
    }
    _biometricsAvailable = available;
    _biometricsEnabled = enabled;
    emit biometricsChanged();
}

void ProfileSettingsSheet::toggleBiometrics(bool value) {
    // Nothing happens while busy, while hidden, without a verifier, or when the switch asks for
    // the value it already has.
    if (_busy || !_shown || !_biometricsAvailable || value == _biometricsEnabled) {
        return;
    }
    QCoro::Task<> toggle = _toggleBiometrics(value);
    Q_UNUSED(toggle);
}

QCoro::Task<> ProfileSettingsSheet::_toggleBiometrics(bool value) {
    const QPointer<ProfileSettingsSheet> self(this);
    const quint64 showing = _showing;
    setBusy(true);
    try {
        // Switching on proves the user can open the lock they are about to set; switching off
        // needs no proof.
        if (value && !co_await BiometricService::authenticate()) {
            // A false answer leaves the stored setting untouched.
            if (self) {
                setBusy(false);
                // _biometricsEnabled never changed, so the signal makes the view read the old
                // value again and set the switch back.
                emit biometricsChanged(); // the switch shows off again
            }
            co_return;
        }
        co_await BiometricService::setEnabled(value);
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::profile,
                   QStringLiteral("The lock setting could not be changed: ") + describe(error));
        if (self) {
            setBusy(false);
            emit biometricsChanged();
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    setBusy(false);
    // Busy is cleared even if the sheet closed or reopened meanwhile. The new value is kept only
    // for the showing that asked for it, and the signal goes out in every case.
    if (_shown && showing == _showing) {
        _biometricsEnabled = value;
    }
    emit biometricsChanged();
}

void ProfileSettingsSheet::signOut() {
    if (_busy || !_shown) {
        return;
    }
    QCoro::Task<> signOut = _signOut();
    Q_UNUSED(signOut);
}

QCoro::Task<> ProfileSettingsSheet::_signOut() {
    const QPointer<ProfileSettingsSheet> self(this);
    const quint64 showing = _showing;
    setBusy(true);
    bool signedOut = false;
    try {
        co_await _signOutAction();
        signedOut = true;
    } catch (const std::exception& error) {
        // Once the local session has ended the gate takes the screen away; otherwise the sheet
        // stays, and the button can be pressed again.
        brelo::log(brelo::tags::profile, QStringLiteral("Sign-out failed: ") + describe(error));
    }
    if (!self) {
        co_return;
    }
    setBusy(false);
    // Only a completed sign-out of the same showing closes the sheet. A failure leaves it open
    // with busy cleared, so the button works again.
    if (signedOut && _shown && showing == _showing) {
        close();
    }
}
