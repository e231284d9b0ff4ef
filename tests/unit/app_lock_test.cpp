// The App Lock's decisions over a scripted verifier and a clock the test moves: when it starts
// locked, what a dismissed prompt leaves, and what locks it again.

#include "services/app_lock.h"
#include "services/biometric_service.h"
#include "shell/auth_gate.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/log_capture.h"
#include "support/scripted_local_authentication.h"

#include <gtest/gtest.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class AppLockTest : public ScriptedVerifierTest {
protected:
    // A lock guarding from the start, on the test's clock.
    std::unique_ptr<AppLock> startedLock() {
        auto lock = std::make_unique<AppLock>();
        lock->setClock([this] { return now; });
        lock->guardFromStart();
        return lock;
    }

    std::chrono::milliseconds now{1'000'000};
};

} // namespace

TEST_F(AppLockTest, StartsOpenWhenTheLockIsOffAndAsksWhenItIsOn) {
    auto off = startedLock();
    EXPECT_EQ(off->state(), AppLock::State::Open);
    EXPECT_EQ(platform->prompts(), 0);

    switchLock(true);
    Latch answer;
    answer.held = true;
    platform->beforeAnswer = [&] { return answer.pass(); };
    auto on = startedLock();
    // The prompt is up: hidden, and the prompt was asked once with the reason text.
    EXPECT_EQ(on->state(), AppLock::State::Locked);
    EXPECT_TRUE(on->isLocked());
    EXPECT_TRUE(on->isAuthenticating());
    EXPECT_EQ(platform->prompts(), 1);
    EXPECT_EQ(platform->lastReason, QStringLiteral("Please authenticate to access Brelo"));

    answer.release();
    ASSERT_TRUE(eventually([&] { return !on->isLocked(); }));
    EXPECT_FALSE(on->isAuthenticating());
    EXPECT_FALSE(on->attemptFailed());
}

TEST_F(AppLockTest, AFailedPromptLeavesItLockedUntilATryPasses) {
    struct Case {
        const char* name;
        ScriptedPlatform::Verification verification;
    };
    const Case cases[] = {
        {"dismissed", {false, {}, true, {}}},
        {"locked out", {std::nullopt, "LockedOut", true, {}}},
        {"nothing can verify", {std::nullopt, "NotAvailable", std::nullopt, "NotAvailable"}},
    };
    switchLock(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->script(c.verification);
        auto lock = startedLock();
        ASSERT_TRUE(eventually([&] { return !lock->isAuthenticating(); }));
        EXPECT_EQ(lock->state(), AppLock::State::Locked);
        EXPECT_TRUE(lock->attemptFailed());

        // Coming back to the window after the prompt does not prompt again by itself.
        lock->onApplicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(platform->prompts(), 1);

        platform->prompt = true;
        platform->promptError.clear();
        lock->unlock();
        ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
        EXPECT_EQ(platform->prompts(), 2);
        EXPECT_FALSE(lock->attemptFailed());
    }
}

TEST_F(AppLockTest, AVerifierThatThrowsKeepsItLockedAndIsLogged) {
    class Throwing final : public ScriptedPlatform {
    public:
        QCoro::Task<bool> authenticate(const QString&,
                                       const local_auth::AuthenticationOptions&) override {
            throw std::runtime_error("the agent crashed");
            co_return true;
        }
    };
    BiometricService::setLocalAuthentication(std::make_shared<Throwing>());
    switchLock(true);
    LogCapture log;
    auto lock = startedLock();
    ASSERT_TRUE(eventually([&] { return !lock->isAuthenticating(); }));
    EXPECT_EQ(lock->state(), AppLock::State::Locked);
    EXPECT_TRUE(lock->attemptFailed());
    EXPECT_TRUE(log.contains(QStringLiteral("[AppLock] Verification failed: the agent crashed")));
}

TEST_F(AppLockTest, LocksAgainWhenTheWindowOrTheSessionWasAway) {
    switchLock(true);
    auto lock = startedLock();
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));

    struct Away {
        const char* name;
        std::function<void(AppLock&)> leave;
    };
    const Away ways[] = {
        {"minimised", [](AppLock& l) { l.onWindowVisibilityChanged(QWindow::Minimized); }},
        {"hidden", [](AppLock& l) { l.onWindowVisibilityChanged(QWindow::Hidden); }},
        {"session locked", [](AppLock& l) { l.onSessionLockChanged(true); }},
        {"application hidden",
         [](AppLock& l) { l.onApplicationStateChanged(Qt::ApplicationHidden); }},
    };
    for (const Away& away : ways) {
        SCOPED_TRACE(away.name);
        platform->asked.clear();
        away.leave(*lock);
        // Locked at once, so nothing shows on the way back; the prompt waits for the user.
        EXPECT_EQ(lock->state(), AppLock::State::Locked);
        EXPECT_EQ(platform->prompts(), 0);
        lock->onApplicationStateChanged(Qt::ApplicationInactive);
        EXPECT_EQ(platform->prompts(), 0);

        lock->onApplicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(platform->prompts(), 1);
        ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    }

    // Switched off in the meantime: the window goes and comes back open.
    store->setValue(BiometricService::preferenceKey, false);
    lock->onWindowVisibilityChanged(QWindow::Minimized);
    EXPECT_FALSE(lock->isLocked());
}

TEST_F(AppLockTest, LocksAfterFiveMinutesWithoutInput) {
    switchLock(true);
    auto lock = startedLock();
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    platform->asked.clear();

    now += 4min + 59s;
    lock->checkInactivity();
    EXPECT_FALSE(lock->isLocked());
    lock->noteActivity(); // a key press, a click: the five minutes start again
    now += 4min;
    lock->checkInactivity();
    EXPECT_FALSE(lock->isLocked());

    now += 1min;
    lock->checkInactivity();
    EXPECT_TRUE(lock->isLocked());

    // Unlocked again, the five minutes count from then.
    platform->prompt = true;
    lock->unlock();
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    now += 1min;
    lock->checkInactivity();
    EXPECT_FALSE(lock->isLocked());
}

TEST_F(AppLockTest, InputReachingTheApplicationCountsAsActivity) {
    switchLock(true);
    auto lock = startedLock();
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    now += 4min;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(QCoreApplication::instance(), &press);
    now += 4min;
    lock->checkInactivity();
    EXPECT_FALSE(lock->isLocked());
}

TEST_F(AppLockTest, GuardsOnlyWhileSomebodyIsSignedIn) {
    switchLock(true);
    AppLock lock;
    lock.setClock([this] { return now; });
    // Signed out: the login screen has nothing to hide.
    lock.onWindowVisibilityChanged(QWindow::Minimized);
    now += 10min;
    lock.checkInactivity();
    EXPECT_FALSE(lock.isLocked());

    // A fresh sign-in opens without a prompt: the user has just proved who they are.
    lock.setGuarding(true);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(platform->prompts(), 0);
    lock.onWindowVisibilityChanged(QWindow::Minimized);
    EXPECT_TRUE(lock.isLocked());

    // Signed out while a prompt is up: open, and the late answer changes nothing.
    Latch answer;
    answer.held = true;
    platform->beforeAnswer = [&] { return answer.pass(); };
    platform->prompt = false;
    lock.unlock();
    ASSERT_TRUE(lock.isAuthenticating());
    lock.setGuarding(false);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.isAuthenticating());
    answer.release();
    ASSERT_TRUE(eventually([&] { return platform->prompts() == 1; }));
    ASSERT_TRUE(drainEvents());
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.attemptFailed());
}

TEST_F(AppLockTest, TheGateStartsLockedWithAStoredSession) {
    switchLock(true);
    Latch answer;
    answer.held = true;
    platform->beforeAnswer = [&] { return answer.pass(); };
    {
        InstalledFakes fakes;
        fakes.session->userId = QStringLiteral("user-1");
        AuthGate gate;
        EXPECT_TRUE(gate.appLock()->isLocked()) << "hidden from the first frame";

        answer.release();
        ASSERT_TRUE(eventually([&] { return !gate.appLock()->isLocked(); }));
        // The session ends and another user signs in: open, no prompt for a fresh sign-in.
        fakes.session->signOut();
        fakes.session->signIn(QStringLiteral("user-2"));
        EXPECT_FALSE(gate.appLock()->isLocked());
        EXPECT_EQ(platform->prompts(), 1);
    }
}
