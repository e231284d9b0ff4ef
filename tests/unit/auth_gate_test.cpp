/*
 * Checks that AuthGate picks the first screen from the stored session and follows sign-in, token
 * refresh and sign-out, running the fake database's user switches and cache clears. It also checks
 * that switch outcomes are logged without leaving the screen and that switches run one at a time.
 * Each test installs its fakes through InstalledFakes and builds the gate over them. Held switches
 * use the database's switchLatch. switchesSettled is the wait condition: both the fake database
 * and the gate must be idle.
 */
#include "shell/auth_gate.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool switchesSettled(const FakeUserDatabase& database, const AuthGate& gate) {
    // Both conditions must hold: no switch running in the fake and none the gate still considers
    // running.
    return database.runningSwitches == 0 && !gate.isSwitching();
}

} // namespace

TEST(AuthGate, DecidesTheFirstScreenFromTheStoredSession) {
    struct Case {
        std::optional<QString> storedUser;
        bool signedIn;
        QString identity;
        QStringList switches;
    };
    const Case cases[] = {
        {QStringLiteral("user-1"), true, QStringLiteral("home"), {QStringLiteral("user-1")}},
        {std::nullopt, false, QStringLiteral("login"), {}},
    };
    for (const Case& c : cases) {
        // Fresh fakes and a fresh log for each case, scoped to the loop body.
        InstalledFakes fakes;
        fakes.session->userId = c.storedUser;
        LogCapture log;

        AuthGate gate;
        EXPECT_EQ(gate.isSignedIn(), c.signedIn);
        EXPECT_EQ(gate.screenIdentity(), c.identity);
        ASSERT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
        EXPECT_EQ(fakes.database->switches, c.switches);
        if (c.storedUser) {
            // A stored session waits once for the first sync, with a 10 s limit.
            ASSERT_EQ(fakes.database->firstSyncTimeouts.size(), 1u);
            EXPECT_EQ(fakes.database->firstSyncTimeouts[0], 10s);
            EXPECT_TRUE(log.contains(QStringLiteral("PowerSync: First sync result: true")));
        }
    }
}

TEST(AuthGate, FollowsSignInRefreshAndSignOut) {
    InstalledFakes fakes;
    AuthGate gate;
    QSignalSpy changed(&gate, &AuthGate::signedInChanged);
    QSignalSpy rebuilt(&gate, &AuthGate::rebuilt);

    fakes.session->signIn(QStringLiteral("user-1"));
    EXPECT_TRUE(gate.isSignedIn());
    EXPECT_EQ(gate.screenIdentity(), QStringLiteral("home"));
    ASSERT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
    EXPECT_EQ(fakes.database->switches, QStringList{QStringLiteral("user-1")});

    // A token refresh keeps the state: a rebuild, but no second switch.
    fakes.session->refresh();
    ASSERT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
    EXPECT_EQ(fakes.database->switches.size(), 1);
    // One change (the sign-in) but two rebuilds: the sign-in and the refresh.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rebuilt.count(), 2);
    EXPECT_EQ(fakes.cacheClears, 0);

    fakes.session->signOut();
    EXPECT_FALSE(gate.isSignedIn());
    EXPECT_EQ(gate.screenIdentity(), QStringLiteral("login"));
    // Signing out clears the user caches exactly once.
    EXPECT_EQ(fakes.cacheClears, 1);

    // Another user signs in: their database, and the caches were cleared in between.
    fakes.session->signIn(QStringLiteral("user-2"));
    ASSERT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
    EXPECT_EQ(fakes.database->switches,
              (QStringList{QStringLiteral("user-1"), QStringLiteral("user-2")}));
    // Three changes: signed in, signed out, signed in again.
    EXPECT_EQ(changed.count(), 3);
    // A sign-in itself clears nothing, so the count is still the one from the sign-out.
    EXPECT_EQ(fakes.cacheClears, 1);
}

TEST(AuthGate, LogsSwitchOutcomesWithoutLeavingTheScreen) {
    struct Case {
        std::optional<std::string> switchError;
        bool firstSyncResult;
        QString logged;
    };
    // A first sync that fails and a switch that throws are both only logged. The screen stays on
    // home.
    const Case cases[] = {
        {std::nullopt, false, QStringLiteral("PowerSync: First sync result: false")},
        {std::string("disk I/O error"), true,
         QStringLiteral("PowerSync switchToUser error: disk I/O error")},
    };
    for (const Case& c : cases) {
        InstalledFakes fakes;
        fakes.database->switchError = c.switchError;
        fakes.database->firstSyncResult = c.firstSyncResult;
        LogCapture log;
        AuthGate gate;

        fakes.session->signIn(QStringLiteral("user-1"));
        ASSERT_TRUE(eventually([&] { return log.contains(c.logged); })) << c.logged.toStdString();
        EXPECT_TRUE(gate.isSignedIn());
        EXPECT_EQ(gate.screenIdentity(), QStringLiteral("home"));
    }
}

TEST(AuthGate, ShowsTheMainScreenWithoutWaitingForTheSwitch) {
    InstalledFakes fakes;
    // A held latch keeps the first switch running while the test looks at the gate.
    fakes.database->switchLatch.held = true;
    AuthGate gate;

    fakes.session->signIn(QStringLiteral("user-1"));
    EXPECT_TRUE(gate.isSignedIn());
    EXPECT_EQ(fakes.database->runningSwitches, 1);
    fakes.database->switchLatch.release();
    EXPECT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
}

TEST(AuthGate, RunsASecondSwitchOnlyAfterTheFirst) {
    InstalledFakes fakes;
    fakes.database->switchLatch.held = true;
    AuthGate gate;

    fakes.session->signIn(QStringLiteral("user-1"));
    fakes.session->signOut();
    fakes.session->signIn(QStringLiteral("user-2"));
    // The second user's switch waits behind the held first one and is not started yet.
    EXPECT_EQ(fakes.database->switches, QStringList{QStringLiteral("user-1")});

    fakes.database->switchLatch.release();
    ASSERT_TRUE(eventually([&] { return switchesSettled(*fakes.database, gate); }));
    EXPECT_EQ(fakes.database->switches,
              (QStringList{QStringLiteral("user-1"), QStringLiteral("user-2")}));
    // At no time did two switches run together.
    EXPECT_EQ(fakes.database->mostSwitchesAtOnce, 1);
}

TEST(AuthGate, StopsListeningWhenRemoved) {
    InstalledFakes fakes;
    fakes.database->switchLatch.held = true;
    auto gate = std::make_unique<AuthGate>();
    fakes.session->signIn(QStringLiteral("user-1"));
    // The gate is destroyed while its switch is still held.
    gate.reset();

    // The switch that was running finishes behind the removed gate; later events reach no one.
    fakes.database->switchLatch.release();
    ASSERT_TRUE(eventually([&] { return fakes.database->runningSwitches == 0; }));
    fakes.session->signOut();
    fakes.session->signIn(QStringLiteral("user-2"));
    EXPECT_EQ(fakes.database->switches, QStringList{QStringLiteral("user-1")});
    // The later sign-out did not reach the removed gate, so no caches were cleared.
    EXPECT_EQ(fakes.cacheClears, 0);
}
