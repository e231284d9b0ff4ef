#pragma once

// A verifier that answers as the test scripts and records what it was asked.

#include "platform/local_auth/local_authentication.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace testing_support {

// What the platform answers; a set `...Error` code makes that question fail with it.
class ScriptedPlatform : public local_auth::LocalAuthentication {
public:
    bool canCheck = true;
    bool supported = true;
    QString availabilityError;
    std::optional<bool> prompt = true; // answer of the biometric prompt
    QString promptError;
    std::optional<bool> password = true;
    QString passwordError;
    // Awaited before the prompt answers: a test holds a prompt open with it.
    std::function<QCoro::Task<>()> beforeAnswer;

    QStringList asked;
    QString lastReason;
    local_auth::AuthenticationOptions lastOptions;

    QCoro::Task<bool> canCheckBiometrics() override {
        asked << "canCheckBiometrics";
        if (!availabilityError.isEmpty()) {
            throw local_auth::PlatformError(availabilityError, "scripted");
        }
        co_return canCheck;
    }
    QCoro::Task<bool> isDeviceSupported() override {
        asked << "isDeviceSupported";
        co_return supported;
    }
    QCoro::Task<bool> authenticate(const QString& reason,
                                   const local_auth::AuthenticationOptions& options) override {
        asked << "authenticate";
        lastReason = reason;
        lastOptions = options;
        if (beforeAnswer) {
            co_await beforeAnswer();
        }
        if (!promptError.isEmpty()) {
            throw local_auth::PlatformError(promptError, "scripted");
        }
        co_return *prompt;
    }
    QCoro::Task<bool> verifyPassword(const QString& reason) override {
        asked << "verifyPassword";
        lastReason = reason;
        if (!passwordError.isEmpty()) {
            throw local_auth::PlatformError(passwordError, "scripted");
        }
        co_return *password;
    }
};

} // namespace testing_support
