// The App Lock in the running gate: with the lock on, the window shows the lock screen and
// nothing of the lists (nor of a dialog left open over them) until the scripted verifier says
// yes; a dismissed prompt leaves a button to try again.

#include "services/app_lock.h"
#include "services/biometric_service.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/in_memory_list_store.h"
#include "support/screen_harness.h"
#include "support/scripted_local_authentication.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString me = QStringLiteral("user-1");

class AppLockView : public ScriptedVerifierTest {
protected:
    void SetUp() override {
        ScriptedVerifierTest::SetUp();
        stores = &installInMemoryStores(me);
        stores->backend->addList(QStringLiteral("home"), QStringLiteral("Groceries"), me, 0);
        stores->backend->addItemRecord(QStringLiteral("m"), QStringLiteral("home"),
                                       QStringLiteral("Milk"), 0);
        stores->backend->addItemRecord(QStringLiteral("b"), QStringLiteral("home"),
                                       QStringLiteral("Bread"), 1);
        fakes.session->userId = me;
        switchLock(true);
    }
    void TearDown() override {
        // The view goes before the services it is drawn over.
        harness.unload();
        ScriptedVerifierTest::TearDown();
    }

    AppLock* lockOf(QQuickItem* gateView) {
        return qvariant_cast<AppLock*>(gateView->property("appLock"));
    }
    [[nodiscard]] bool drawn(const QString& objectName) const {
        const QQuickItem* found = harness.item(objectName);
        return found && found->isVisible() && found->opacity() > 0;
    }
    [[nodiscard]] bool listsDrawn() const {
        const QQuickItem* main = harness.item(QStringLiteral("mainScreen"));
        return main && main->isVisible();
    }
    [[nodiscard]] QQuickItem* popupLayer() const {
        return qvariant_cast<QQuickItem*>(harness.root()->property("popupLayer"));
    }

    InstalledFakes fakes;
    InMemoryListStores* stores = nullptr;
    ScreenHarness harness;
};

} // namespace

TEST_F(AppLockView, ARestartShowsNothingOfTheListsUntilTheUserIsVerified) {
    Latch answer;
    answer.held = true;
    platform->beforeAnswer = [&] { return answer.pass(); };
    QQuickItem* gate = harness.load(QStringLiteral("AuthGateView.qml"));
    ASSERT_NE(gate, nullptr);
    AppLock* lock = lockOf(gate);
    ASSERT_NE(lock, nullptr);

    // From the first frame, while the prompt is up.
    EXPECT_TRUE(lock->isAuthenticating());
    EXPECT_FALSE(listsDrawn());
    EXPECT_TRUE(drawn(QStringLiteral("lockCard")));
    ASSERT_TRUE(harness.waitForFrames(3));
    const QImage locked = harness.grab();
    harness.keep(locked, QStringLiteral("app_lock_waiting_for_prompt"));
    EXPECT_EQ(harness.item(QStringLiteral("lockMessage"))->property("text").toString(),
              QStringLiteral("Waiting for you to authenticate…"));

    answer.release();
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    EXPECT_TRUE(listsDrawn());
    EXPECT_EQ(harness.item(QStringLiteral("lockCard")), nullptr);
    ASSERT_TRUE(eventually([&] { return drawn(QStringLiteral("itemsList")); }));
    ASSERT_TRUE(harness.waitForFrames(3));
    const QImage open = harness.grab();
    harness.keep(open, QStringLiteral("app_lock_unlocked"));

    // Where the open window draws its items panel, the locked one drew only the background.
    const QQuickItem* panel = harness.item(QStringLiteral("contentPanel"));
    ASSERT_NE(panel, nullptr);
    const QPointF inPanel = ScreenHarness::windowPoint(panel, QPointF(24, 24));
    EXPECT_GT(colourDistance(pixelAt(locked, inPanel), pixelAt(open, inPanel)), 8);
}

TEST_F(AppLockView, ADismissedPromptLeavesTheLockScreenWithARetry) {
    platform->prompt = false;
    QQuickItem* gate = harness.load(QStringLiteral("AuthGateView.qml"));
    ASSERT_NE(gate, nullptr);
    AppLock* lock = lockOf(gate);
    ASSERT_TRUE(eventually([&] { return lock->attemptFailed(); }));
    EXPECT_FALSE(listsDrawn());
    QQuickItem* retry = harness.item(QStringLiteral("unlockButton"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("Try Again"));
    EXPECT_TRUE(retry->hasActiveFocus()) << "Enter retries without the mouse";
    ASSERT_TRUE(harness.waitForFrames(3));
    harness.keep(harness.grab(), QStringLiteral("app_lock_dismissed"));

    // The keyboard retries too; this time the user is verified.
    platform->prompt = true;
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    EXPECT_EQ(platform->prompts(), 2);
    EXPECT_TRUE(listsDrawn());
}

TEST_F(AppLockView, MinimisingHidesTheListsAndTheirDialogsAndKeepsThem) {
    QQuickItem* gate = harness.load(QStringLiteral("AuthGateView.qml"));
    ASSERT_NE(gate, nullptr);
    AppLock* lock = lockOf(gate);
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    ASSERT_TRUE(eventually([&] { return drawn(QStringLiteral("addButton")); }));

    // An add dialog with a half-typed name, open over the lists.
    harness.click(harness.item(QStringLiteral("addButton")));
    ASSERT_TRUE(eventually([&] { return drawn(QStringLiteral("nameField")); }));
    harness.type(QStringLiteral("Cof"));
    QQuickItem* nameField = harness.item(QStringLiteral("nameField"));
    ASSERT_EQ(nameField->property("text").toString(), QStringLiteral("Cof"));

    platform->asked.clear();
    lock->onWindowVisibilityChanged(QWindow::Minimized);
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_FALSE(listsDrawn());
    EXPECT_EQ(popupLayer()->opacity(), 0.0);
    EXPECT_FALSE(popupLayer()->isEnabled());
    EXPECT_FALSE(nameField->hasActiveFocus());
    harness.keep(harness.grab(), QStringLiteral("app_lock_after_minimise"));
    // Keys go to the lock screen, not to the hidden dialog; no prompt while away.
    harness.type(QStringLiteral("fee"));
    EXPECT_EQ(nameField->property("text").toString(), QStringLiteral("Cof"));
    EXPECT_EQ(platform->prompts(), 0);

    // Back in front: the prompt comes by itself, and the dialog is as it was left.
    lock->onApplicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
    EXPECT_EQ(platform->prompts(), 1);
    EXPECT_EQ(popupLayer()->opacity(), 1.0);
    EXPECT_TRUE(drawn(QStringLiteral("nameField")));
    EXPECT_EQ(nameField->property("text").toString(), QStringLiteral("Cof"));
}
