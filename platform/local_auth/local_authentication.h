#pragma once

// The operating system's user verification, as the application lock uses it: biometrics or the
// device's own credential, and the system's password check as the fallback.

#include <QString>
#include <memory>
#include <qcorotask.h>
#include <stdexcept>

namespace local_auth {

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

// Linux: polkit's pkcheck, which asks the session's authentication agent to verify the user
// (password, or fingerprint where PAM offers it).
class PolkitLocalAuthentication final : public LocalAuthentication {
public:
    explicit PolkitLocalAuthentication(QString pkcheckPath = QStringLiteral("pkcheck"));

    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> authenticate(const QString& reason,
                                   const AuthenticationOptions& options) override;
    QCoro::Task<bool> verifyPassword(const QString& reason) override;

private:
    [[nodiscard]] QString executable() const;
    [[nodiscard]] QCoro::Task<bool> check();

    QString m_pkcheck;
};

// The platform's implementation for this build.
[[nodiscard]] std::shared_ptr<LocalAuthentication> systemLocalAuthentication();

} // namespace local_auth
