#pragma once

// The operating system's user verification, as the application lock uses it: biometrics or the
// device's own credential, and the system's password check as the fallback.

#include <QString>
#include <memory>
#include <qcorotask.h>
#include <stdexcept>

namespace local_auth {

// The text codes of PlatformError.
namespace error_code {
// No verifier on this device (or it failed): the user cannot be verified here at all.
inline const QString notAvailable = QStringLiteral("NotAvailable");
// The verifier has no biometrics enrolled.
inline const QString notEnrolled = QStringLiteral("NotEnrolled");
// The verifier is there but nothing can ask the user right now (no authentication agent runs
// in the desktop session): not a refusal, and no reason to try another prompt.
inline const QString noAuthenticationAgent = QStringLiteral("NoAuthenticationAgent");
} // namespace error_code

// A platform refusal with a text code: "NotAvailable", "NotEnrolled", "LockedOut", ...
class PlatformError : public std::runtime_error {
public:
    PlatformError(QString code, const std::string& message)
        : std::runtime_error(message)
        , m_code(std::move(code)) {}

    [[nodiscard]] const QString& code() const noexcept { return m_code; }

private:
    QString m_code;
};

struct AuthenticationOptions {
    bool useErrorDialogs = true;
    bool stickyAuth = false;
    bool sensitiveTransaction = true;
    bool biometricOnly = false;
};

// One verifier per platform: polkit on Linux (polkit_local_authentication.h); Windows Hello
// (UserConsentVerifier, with the credential prompt as the password check) would implement the
// same four questions.
class LocalAuthentication {
public:
    virtual ~LocalAuthentication() = default;

    [[nodiscard]] virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // True when the user was verified, false when the prompt was dismissed or refused.
    // Throws PlatformError when verification cannot be done.
    [[nodiscard]] virtual QCoro::Task<bool> authenticate(const QString& reason,
                                                         const AuthenticationOptions& options) = 0;
    // The system's password check. Throws PlatformError when there is none.
    [[nodiscard]] virtual QCoro::Task<bool> verifyPassword(const QString& reason) = 0;
};

// The platform's implementation for this build.
[[nodiscard]] std::shared_ptr<LocalAuthentication> systemLocalAuthentication();

} // namespace local_auth
