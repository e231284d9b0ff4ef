/*
 * Loads AuthGateView.qml over the fake shell services and checks which screen slot it shows, and
 * how it moves between slots, as the fake session signs in, signs out or refreshes. Each slot
 * exposes identity and progress properties. The helpers read these together with opacity and the
 * slot's scene y-position to decide whether one screen has fully settled. The tests check that the
 * first frame shows no transition, sample a transition midway, and check that an event keeping the
 * signed-in state leaves the same slot item in place.
 */
#include "shell/auth_gate.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/screen_harness.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Slots in the order the harness returns them; during a transition the tests take the first as
// outgoing and the second as incoming.
QList<QQuickItem*> screenSlots(const ScreenHarness& harness) {
    return harness.items(QStringLiteral("screenSlot"));
}

QString identity(const QQuickItem* slot) {
    return slot->property("identity").toString();
}
qreal progress(const QQuickItem* slot) {
    return slot->property("progress").toReal();
}
// How far the slot's content is moved down from its place.
qreal drop(const QQuickItem* slot) {
    // The scene y of the slot's origin, which is zero only while the slot sits at the top of the
    // scene.
    return slot->mapToScene(QPointF(0, 0)).y();
}

// True only for exactly one slot with the expected identity, progress 1, full opacity and no drop;
// any slot still animating makes it false.
bool settledOn(const ScreenHarness& harness, const QString& expected) {
    const QList<QQuickItem*> shown = screenSlots(harness);
    return shown.size() == 1 && identity(shown[0]) == expected && progress(shown[0]) == 1.0 &&
           shown[0]->opacity() == 1.0 && drop(shown[0]) == 0.0;
}

} // namespace

TEST(AuthGateView, ShowsTheStoredSessionsScreenFirstWithoutATransition) {
    struct Case {
        std::optional<QString> storedUser;
        QString screen;
    };
    for (const Case& c : {Case{QStringLiteral("user-1"), QStringLiteral("home")},
                          Case{std::nullopt, QStringLiteral("login")}}) {
        // The fakes and the harness are made anew for each case, so no state carries over between
        // cases.
        InstalledFakes fakes;
        fakes.session->userId = c.storedUser;
        ScreenHarness harness;
        ASSERT_NE(harness.load(QStringLiteral("AuthGateView.qml")), nullptr);

        // From the very first frame: one screen, in its place; no other screen flashes.
        const QList<QQuickItem*> shown = screenSlots(harness);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(identity(shown[0]), c.screen);
        // Checked straight after load, without waiting, so a transition in progress would still be
        // visible.
        EXPECT_TRUE(settledOn(harness, c.screen));
        // The login card exists exactly when the login screen is the one shown.
        EXPECT_EQ(harness.item(QStringLiteral("loginCard")) != nullptr,
                  c.screen == QStringLiteral("login"));
    }
}

TEST(AuthGateView, FadesAndSlidesBetweenLoginAndMainScreen) {
    InstalledFakes fakes;
    ScreenHarness harness;
    ASSERT_NE(harness.load(QStringLiteral("AuthGateView.qml")), nullptr);
    ASSERT_TRUE(settledOn(harness, QStringLiteral("login")));

    fakes.session->signIn(QStringLiteral("user-1"));
    QList<QQuickItem*> shown = screenSlots(harness);
    // Straight after sign-in, both slots exist at once.
    ASSERT_EQ(shown.size(), 2);
    QQuickItem* outgoing = shown[0];
    QQuickItem* incoming = shown[1];
    EXPECT_EQ(identity(outgoing), QStringLiteral("login"));
    EXPECT_EQ(identity(incoming), QStringLiteral("home"));

    // Midway both are stacked: the new one fading in from below, the old one sinking away.
    ASSERT_TRUE(eventually([&] { return progress(incoming) > 0.2 && progress(incoming) < 0.9; }));
    EXPECT_EQ(screenSlots(harness).size(), 2);
    EXPECT_GT(drop(incoming), 0.0);
    // The incoming drop is at most 4% of the slot's height, for example 20 pixels for a 500-pixel
    // slot.
    EXPECT_LE(drop(incoming), 0.04 * incoming->height());
    EXPECT_LT(incoming->opacity(), 1.0);
    EXPECT_LT(progress(outgoing), 1.0);
    EXPECT_GT(drop(outgoing), 0.0);
    harness.keep(harness.grab(), QStringLiteral("auth_gate_transition"));

    ASSERT_TRUE(eventually([&] { return settledOn(harness, QStringLiteral("home")); }));

    fakes.session->signOut();
    // Signing out clears the cache once, already before the screen has settled back on login.
    EXPECT_EQ(fakes.cacheClears, 1);
    ASSERT_TRUE(eventually([&] { return settledOn(harness, QStringLiteral("login")); }));
    EXPECT_NE(harness.item(QStringLiteral("loginCard")), nullptr);
}

TEST(AuthGateView, KeepsTheScreenOnEventsThatKeepTheState) {
    InstalledFakes fakes;
    fakes.session->userId = QStringLiteral("user-1");
    ScreenHarness harness;
    ASSERT_NE(harness.load(QStringLiteral("AuthGateView.qml")), nullptr);
    QQuickItem* home = screenSlots(harness).value(0);

    fakes.session->refresh();
    // The same single item pointer shows the refresh neither rebuilt nor replaced the home slot.
    EXPECT_EQ(screenSlots(harness), QList<QQuickItem*>{home});
    EXPECT_TRUE(settledOn(harness, QStringLiteral("home")));
}
