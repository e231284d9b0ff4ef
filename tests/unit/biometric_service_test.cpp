// The application lock's service over a scripted platform: availability, verification with its
// fallback, and the stored choice.

#include "services/biometric_service.h"
#include "support/async.h"
#include "support/scripted_local_authentication.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <qcorotimer.h>

using testing_support::run;
using testing_support::ScriptedPlatform;
using testing_support::ScriptedVerifierTest;

namespace {

// Test bodies use the `platform` and `store` members that this empty fixture takes from
// ScriptedVerifierTest.
class BiometricServiceTest : public ScriptedVerifierTest {};

} // namespace

// The device counts as available only when both scripted answers are true and no availability
// error is set. Case {false, true} still expects both questions to be asked, so the service asks
// isDeviceSupported even after canCheckBiometrics has said no.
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
        // Cleared so that each case checks only the questions its own call asked.
        platform->asked.clear();
        EXPECT_EQ(run(BiometricService::isAvailable()), c.available);
        // When an availability error is scripted, the order of the questions is left unchecked.
        if (c.error.isEmpty()) {
            EXPECT_EQ(platform->asked, (QStringList{"canCheckBiometrics", "isDeviceSupported"}));
        }
    }
}

// A dismissed prompt fails without a password fallback. NotEnrolled and NotAvailable fall back to
// verifyPassword, whose answer decides the result, and a password error also fails. LockedOut
// fails without asking for the password, even though the script would have accepted it.
TEST_F(BiometricServiceTest, NothingPassesWithoutACheck) {
    struct Case {
        const char* name;
        ScriptedPlatform::Verification verification;
        bool verified;
        bool passwordAsked;
    };
    const QList<Case> cases = {
        {"verified", {true, {}, true, {}}, true, false},
        {"prompt dismissed", {false, {}, true, {}}, false, false},
        {"not enrolled, password right", {std::nullopt, "NotEnrolled", true, {}}, true, true},
        {"not available, password refused", {std::nullopt, "NotAvailable", false, {}}, false, true},
        {"nothing can verify",
         {std::nullopt, "NotAvailable", std::nullopt, "NotAvailable"},
         false,
         true},
        {"locked out", {std::nullopt, "LockedOut", true, {}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the whole script, so no answer carries over from the previous case.
        platform->script(c.verification);
        EXPECT_EQ(run(BiometricService::authenticate()), c.verified);
        EXPECT_EQ(platform->asked.contains("verifyPassword"), c.passwordAsked);
        EXPECT_EQ(platform->lastReason, "Please authenticate to access Brelo");
    }
    // Only the options of the last prompt are checked, since lastOptions is overwritten by every
    // authenticate call.
    EXPECT_TRUE(platform->lastOptions.useErrorDialogs);
    EXPECT_FALSE(platform->lastOptions.stickyAuth);
    EXPECT_TRUE(platform->lastOptions.sensitiveTransaction);
    EXPECT_FALSE(platform->lastOptions.biometricOnly);
}

// The choice lives in a settings file, so a second store opened on the same file sees it. Turning
// the lock on throws when the device cannot verify and leaves it off; turning it off always
// succeeds.
TEST_F(BiometricServiceTest, ChoiceSurvivesARestartAndNeedsADeviceThatCanVerify) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    // The QTemporaryDir is removed when the test ends, so no settings file outlives it.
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
    // A write failure in the fixture's store must come back as std::runtime_error rather than
    // being swallowed.
    store->setFailWrites(true);
    BiometricService::setPreferenceStore(store);
    EXPECT_THROW(run(BiometricService::setEnabled(true)), std::runtime_error);
}

// A running question holds its own strong reference to the platform it started with. After
// AppServices::reset drops the service's reference, the platform lives until the task finishes,
// and no longer.
TEST_F(BiometricServiceTest, AQuestionUnderWayKeepsItsPlatformWhenTheServicesAreReplaced) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<bool>()> ask;
    };
    const Case cases[] = {{"availability", &BiometricService::isAvailable},
                          {"verification", &BiometricService::authenticate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_shared<ScriptedPlatform>();
        // The platform answers on the event loop's next turn.
        const auto nextTurn = []() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        };
        owned->beforeAnswer = nextTurn;
        owned->beforeAvailability = nextTurn;
        const std::weak_ptr<ScriptedPlatform> watched = owned;
        // After the move, the service holds the only owning reference; the weak_ptr only observes
        // it.
        BiometricService::setLocalAuthentication(std::move(owned));
        QCoro::Task<bool> question = c.ask();
        // The services go (a test's reset) before the platform has answered.
        AppServices::reset();
        // The task in flight keeps the platform alive past the reset.
        EXPECT_FALSE(watched.expired());
        EXPECT_TRUE(run(std::move(question)));
        // Once the task has completed, nothing owns the platform any more.
        EXPECT_TRUE(watched.expired());
    }
}
