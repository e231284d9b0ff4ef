#pragma once

// The application lock's knowledge: whether this device can verify its user, whether the user
// has switched the lock on (a device preference that survives restarts and sign-outs), and the
// act of verifying. AppLock (app_lock.h) applies it in front of the lists.

#include "platform/local_auth/local_authentication.h"
#include "platform/supabase/preference_store.h"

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
    // Held by each question until it is answered.
    [[nodiscard]] static std::shared_ptr<local_auth::LocalAuthentication> platform();
    [[nodiscard]] static supabase::PreferenceStore& store();
};
