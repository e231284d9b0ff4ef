// The application lock over a scripted platform: availability, verification with its fallback,
// the stored choice, and the lock at start and on return from the background.

#include "services/biometric_service.h"
#include "support/async.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using local_auth::AuthenticationOptions;
using local_auth::PlatformError;
using testing_support::eventually;
using testing_support::run;

namespace {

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

    QStringList asked;
    QString lastReason;
    AuthenticationOptions lastOptions;

    QCoro::Task<bool> canCheckBiometrics() override {
        asked << "canCheckBiometrics";
        if (!availabilityError.isEmpty()) {
            throw PlatformError(availabilityError, "scripted");
        }
        co_return canCheck;
    }
    QCoro::Task<bool> isDeviceSupported() override {
        asked << "isDeviceSupported";
        co_return supported;
    }
    QCoro::Task<bool> authenticate(const QString& reason,
                                   const AuthenticationOptions& options) override {
        asked << "authenticate";
        lastReason = reason;
        lastOptions = options;
        if (!promptError.isEmpty()) {
            throw PlatformError(promptError, "scripted");
        }
        co_return *prompt;
    }
    QCoro::Task<bool> verifyPassword(const QString& reason) override {
        asked << "verifyPassword";
        lastReason = reason;
        if (!passwordError.isEmpty()) {
            throw PlatformError(passwordError, "scripted");
        }
        co_return *password;
    }
};

class BiometricServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform = std::make_shared<ScriptedPlatform>();
        store = std::make_shared<supabase::MemoryPreferenceStore>();
        BiometricService::setLocalAuthentication(platform);
        BiometricService::setPreferenceStore(store);
    }
    void TearDown() override {
        BiometricService::setLocalAuthentication(nullptr);
        BiometricService::setPreferenceStore(nullptr);
    }

    std::shared_ptr<ScriptedPlatform> platform;
    std::shared_ptr<supabase::MemoryPreferenceStore> store;
};

} // namespace

TEST_F(BiometricServiceTest, AvailableOnlyWhenBothQuestionsSayYes) {
    struct Case {
        bool canCheck;
        bool supported;
        QString error;
        bool available;
    };
    const QList<Case> cases = {{true, true, {}, true},
                               {true, false, {}, false},
                               {false, true, {}, false},
                               {true, true, "NotAvailable", false}};
    for (const Case& c : cases) {
        platform->canCheck = c.canCheck;
        platform->supported = c.supported;
        platform->availabilityError = c.error;
        platform->asked.clear();
        EXPECT_EQ(run(BiometricService::isAvailable()), c.available);
        if (c.error.isEmpty()) {
            EXPECT_EQ(platform->asked, (QStringList{"canCheckBiometrics", "isDeviceSupported"}));
        }
    }
}

TEST_F(BiometricServiceTest, NothingPassesWithoutACheck) {
    struct Case {
        const char* name;
        std::optional<bool> prompt;
        QString promptError;
        std::optional<bool> password;
        QString passwordError;
        bool verified;
        bool passwordAsked;
    };
    const QList<Case> cases = {
        {"verified", true, {}, true, {}, true, false},
        {"prompt dismissed", false, {}, true, {}, false, false},
        {"not enrolled, password right", std::nullopt, "NotEnrolled", true, {}, true, true},
        {"not available, password refused", std::nullopt, "NotAvailable", false, {}, false, true},
        {"nothing can verify", std::nullopt, "NotAvailable", std::nullopt, "NotAvailable", false,
         true},
        {"locked out", std::nullopt, "LockedOut", true, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->prompt = c.prompt;
        platform->promptError = c.promptError;
        platform->password = c.password;
        platform->passwordError = c.passwordError;
        platform->asked.clear();
        EXPECT_EQ(run(BiometricService::authenticate()), c.verified);
        EXPECT_EQ(platform->asked.contains("verifyPassword"), c.passwordAsked);
        EXPECT_EQ(platform->lastReason, "Please authenticate to access Brelo");
    }
    EXPECT_TRUE(platform->lastOptions.useErrorDialogs);
    EXPECT_FALSE(platform->lastOptions.stickyAuth);
    EXPECT_TRUE(platform->lastOptions.sensitiveTransaction);
    EXPECT_FALSE(platform->lastOptions.biometricOnly);
}

TEST_F(BiometricServiceTest, ChoiceSurvivesARestartAndNeedsADeviceThatCanVerify) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    BiometricService::setPreferenceStore(std::make_shared<supabase::SettingsPreferenceStore>(file));
    EXPECT_FALSE(run(BiometricService::isEnabled())) << "off on first run";
    run(BiometricService::setEnabled(true));

    // A new process: a new store over the same settings.
    BiometricService::setPreferenceStore(std::make_shared<supabase::SettingsPreferenceStore>(file));
    EXPECT_TRUE(run(BiometricService::isEnabled()));
    run(BiometricService::setEnabled(false));
    EXPECT_FALSE(run(BiometricService::isEnabled()));

    platform->supported = false;
    EXPECT_THROW(run(BiometricService::setEnabled(true)), std::runtime_error);
    EXPECT_FALSE(run(BiometricService::isEnabled()));
    EXPECT_NO_THROW(run(BiometricService::setEnabled(false)));

    // A store that cannot be written reports it.
    platform->supported = true;
    store->setFailWrites(true);
    BiometricService::setPreferenceStore(store);
    EXPECT_THROW(run(BiometricService::setEnabled(true)), std::runtime_error);
}

TEST_F(BiometricServiceTest, LockAsksAtStartAndAfterTheBackground) {
    AppLock lock;
    run(lock.lockIfEnabled());
    EXPECT_FALSE(lock.locked()) << "the lock is off";

    run(BiometricService::setEnabled(true));
    run(lock.lockIfEnabled());
    EXPECT_TRUE(lock.locked());

    platform->prompt = false;
    EXPECT_FALSE(run(lock.unlock()));
    EXPECT_TRUE(lock.locked());
    platform->prompt = true;
    EXPECT_TRUE(run(lock.unlock()));
    EXPECT_FALSE(lock.locked());

    lock.onBackgrounded(true);
    EXPECT_FALSE(lock.locked()) << "locks on the way back, not on the way out";
    lock.onBackgrounded(false);
    EXPECT_TRUE(eventually([&] { return lock.locked(); }));

    // Biometrics gone since the lock was switched on: the password check decides.
    platform->promptError = "NotAvailable";
    platform->password = false;
    EXPECT_FALSE(run(lock.unlock()));
    EXPECT_TRUE(lock.locked());
    platform->password = true;
    EXPECT_TRUE(run(lock.unlock()));
    EXPECT_FALSE(lock.locked());
}
