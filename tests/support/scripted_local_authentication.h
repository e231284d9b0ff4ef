#pragma once

// A verifier that answers as the test scripts and records what it was asked, and the fixture of
// the tests that put the application lock's service over it.

#include "platform/local_auth/local_authentication.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "services/biometric_service.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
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
    // Awaited before the first availability question answers.
    std::function<QCoro::Task<>()> beforeAvailability;

    QStringList asked;
    QString lastReason;
    local_auth::AuthenticationOptions lastOptions;

    // How a verification goes: the prompt's answer and the password check's (a set `...Error`
    // code makes that step fail with it).
    struct Verification {
        std::optional<bool> prompt;
        QString promptError;
        std::optional<bool> password;
        QString passwordError;
    };
    // Scripts the next verifications and forgets what was asked so far.
    void script(const Verification& verification) {
        prompt = verification.prompt;
        promptError = verification.promptError;
        password = verification.password;
        passwordError = verification.passwordError;
        asked.clear();
    }
    [[nodiscard]] int prompts() const { return static_cast<int>(asked.count("authenticate")); }

    QCoro::Task<bool> canCheckBiometrics() override {
        asked << "canCheckBiometrics";
        if (beforeAvailability) {
            co_await beforeAvailability();
        }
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

// Tests of what the application lock's service decides: a scripted platform and a preference
// store in memory are its own for the test, and the process's services are reset after it.
class ScriptedVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        BiometricService::setLocalAuthentication(platform);
        BiometricService::setPreferenceStore(store);
    }
    void TearDown() override { AppServices::reset(); }

    // The stored choice of the App Lock, as the profile sheet's switch leaves it.
    void switchLock(bool on) { store->setValue(BiometricService::preferenceKey, on); }

    std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
    std::shared_ptr<supabase::MemoryPreferenceStore> store =
        std::make_shared<supabase::MemoryPreferenceStore>();
};

} // namespace testing_support
