#pragma once

// The application lock: whether this device can verify its user, whether the user has switched
// the lock on (a device preference that survives restarts and sign-outs), the act of verifying,
// and the lock itself, which asks for verification before the lists are shown at start and
// whenever the application returns to the foreground.

#include "platform/local_auth/local_authentication.h"
#include "platform/supabase/preference_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <qcorotask.h>
#include <stdexcept>

class BiometricService {
public:
    BiometricService() = delete;

    static inline const QString preferenceKey = QStringLiteral("biometrics_enabled");
    static inline const QString reason = QStringLiteral("Please authenticate to access Brelo");

    // True when the device can check biometrics and supports local authentication; false when
    // the platform reports a failure.
    [[nodiscard]] static QCoro::Task<bool> isAvailable();
    // The stored choice; false when absent.
    [[nodiscard]] static QCoro::Task<bool> isEnabled();
    // Stores the choice. Switching on throws std::runtime_error on a device that cannot verify
    // its user, so that a lock that could never be opened is never set.
    [[nodiscard]] static QCoro::Task<> setEnabled(bool enabled);
    // Asks the platform to verify the user. Where biometrics are unavailable or not enrolled,
    // the system's password check decides instead; when that cannot be done either, the answer
    // is false. Nothing passes without a check.
    [[nodiscard]] static QCoro::Task<bool> authenticate();

    // Start-up and tests choose the platform side and the store (AppServices holds them);
    // defaults: the system's verification and the application's settings.
    static void setLocalAuthentication(std::shared_ptr<local_auth::LocalAuthentication> platform);
    static void setPreferenceStore(std::shared_ptr<supabase::PreferenceStore> store);

private:
    [[nodiscard]] static local_auth::LocalAuthentication& platform();
    [[nodiscard]] static supabase::PreferenceStore& store();
};

// The lock in front of the lists. `locked` is true while the user must verify: at start when
// the lock is on, and again after the application was in the background. The screens show a
// lock view while it is set and call unlock() from it.
class AppLock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)

public:
    explicit AppLock(QObject* parent = nullptr);

    [[nodiscard]] bool locked() const { return m_locked; }

    // Locks when the lock is on (start-up calls this before the lists are shown).
    [[nodiscard]] QCoro::Task<> lockIfEnabled();
    // Verifies the user; true (and unlocked) on success.
    [[nodiscard]] QCoro::Task<bool> unlock();
    Q_INVOKABLE void requestUnlock();

    // The application went to the background (true) or came back (false).
    void onBackgrounded(bool backgrounded);

signals:
    void lockedChanged();

private:
    void setLocked(bool locked);

    bool m_locked = false;
    bool m_wasBackgrounded = false;
};
