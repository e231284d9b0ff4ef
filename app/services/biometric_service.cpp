/*
 * Implements the application lock's checks against the platform and the preference store. Both of
 * these come from AppServices on every call. Each question holds its own shared copy of the
 * platform object across its awaits. authenticate tries biometrics first. It falls back to the
 * password check only for the unavailable and not-enrolled codes; every other failure counts as a
 * refusal.
 */
#include "services/biometric_service.h"

#include "services/app_services.h"

namespace {

// These are the only two error codes that lead authenticate to the password check.
bool isUnavailable(const local_auth::PlatformError& error) {
    return error.code() == QLatin1String("NotAvailable") ||
           error.code() == QLatin1String("NotEnrolled");
}

} // namespace

void BiometricService::setLocalAuthentication(
    std::shared_ptr<local_auth::LocalAuthentication> platform) {
    AppServices::current().setLocalAuthentication(std::move(platform));
}

void BiometricService::setPreferenceStore(std::shared_ptr<supabase::PreferenceStore> store) {
    AppServices::current().setPreferenceStore(std::move(store));
}

std::shared_ptr<local_auth::LocalAuthentication> BiometricService::platform() {
    return AppServices::current().localAuthentication();
}

supabase::PreferenceStore& BiometricService::store() {
    return AppServices::current().preferenceStore();
}

QCoro::Task<bool> BiometricService::isAvailable() {
    const std::shared_ptr<local_auth::LocalAuthentication> device = platform();
    try {
        // Both questions, always, in this order.
        const bool canCheck = co_await device->canCheckBiometrics();
        const bool supported = co_await device->isDeviceSupported();
        // Both answers must be true; either failing call yields false through the catch.
        co_return canCheck&& supported;
    } catch (const local_auth::PlatformError&) {
        co_return false;
    }
}

QCoro::Task<bool> BiometricService::isEnabled() {
    co_return store().value(preferenceKey).toBool();
}

QCoro::Task<> BiometricService::setEnabled(bool enabled) {
    // Switching off never consults the device.
    if (enabled) {
        const std::shared_ptr<local_auth::LocalAuthentication> device = platform();
        bool supported = false;
        try {
            supported = co_await device->isDeviceSupported();
        } catch (const local_auth::PlatformError&) {
            supported = false;
        }
        if (!supported) {
            throw std::runtime_error("This device cannot verify its user");
        }
    }
    // The value is written only after the support check passes, or when switching off.
    store().setValue(preferenceKey, enabled);
}

QCoro::Task<bool> BiometricService::authenticate() {
    const std::shared_ptr<local_auth::LocalAuthentication> device = platform();
    local_auth::AuthenticationOptions options;
    // The flag carries the decision out of the handler because co_await is not allowed inside a
    // catch block.
    bool fallBack = false;
    try {
        co_return co_await device->authenticate(reason, options);
    } catch (const local_auth::PlatformError& error) {
        // For any other platform error, such as a cancelled prompt, the answer is false without a
        // password attempt.
        if (!isUnavailable(error)) {
            co_return false;
        }
        fallBack = true;
    }
    if (fallBack) {
        try {
            co_return co_await device->verifyPassword(reason);
        } catch (const local_auth::PlatformError&) {
            co_return false; // no way to verify: stay locked
        }
    }
    co_return false;
}
