// The background entry points against the local backend: the sync a scheduled task or a push
// message runs, with and without a stored session.

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/sync/database.h"
#include "services/app_services.h"
#include "services/background_work.h"
#include "services/power_sync_repository.h"
#include "services/widget_service.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/log_capture.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::LogCapture;
using testing_support::run;

namespace {

// Counts syncAllLists calls through a reference to the fixture's counter. The other overrides do
// nothing, and takeBackItems answers 0.
class CountingWidget final : public HomeWidget {
public:
    explicit CountingWidget(int& listSyncs)
        : _listSyncs(listSyncs) {}
    QCoro::Task<> syncAllLists() override {
        ++_listSyncs;
        co_return;
    }
    QCoro::Task<int> takeBackItems() override { co_return 0; }
    QCoro::Task<> refresh(QString) override { co_return; }

private:
    // Refers to the fixture's listSyncs, which must outlive this widget.
    int& _listSyncs;
};

class BackgroundWorkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    // Each test gets new services, a reset backend and a client with autoRefresh off over an
    // in-memory store. The counting widget is then installed in place of the real one.
    void SetUp() override {
        AppServices::reset();
        BackendAdmin::reset();
        supabase::ClientOptions options;
        options.autoRefresh = false;
        client = &AppServices::current().initializeBackendClient(
            EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
            std::make_shared<supabase::MemoryPreferenceStore>(), options);
        AppServices::current().setHomeWidget(std::make_unique<CountingWidget>(listSyncs));
    }
    void TearDown() override {
        // Disconnects any database a test opened before the services are reset.
        run(PowerSyncRepository().disconnect());
        AppServices::reset();
    }

    // Creates a fresh user and sets its session from the refresh token, so the background code
    // finds a stored session.
    void signIn() {
        const QJsonObject session = BackendAdmin::createUser(u"Background Person"_s);
        (void)run(client->setSessionFromRefreshToken(session[u"refresh_token"].toString()));
    }

    supabase::Client* client = nullptr;
    int listSyncs = 0;
};

TEST_F(BackgroundWorkTest, WithoutASessionNothingIsOpened) {
    LogCapture log;
    // With no session the sync returns early: no database opens and the widget is never asked to
    // sync.
    run(BackgroundWork::_performBackgroundSync());
    EXPECT_TRUE(log.contains(u"[Background] No session, skipping sync."_s));
    EXPECT_FALSE(PowerSyncRepository().isPowerSyncInitialized());
    EXPECT_EQ(listSyncs, 0);
}

TEST_F(BackgroundWorkTest, AScheduledTaskSyncsTheUsersDatabaseAndHandsTheListsToTheWidget) {
    signIn();
    BackgroundWork::TaskHandler handler;
    // callbackDispatcher hands its task handler to the given callback. The test keeps it to run a
    // task directly.
    BackgroundWork::callbackDispatcher(
        [&](BackgroundWork::TaskHandler h) { handler = std::move(h); });
    ASSERT_TRUE(handler);

    LogCapture log;
    EXPECT_TRUE(run(handler(u"periodic-sync"_s, {})));
    const QStringList expected{u"[WorkManager] executing task: periodic-sync"_s,
                               u"[Background] Waiting for sync..."_s,
                               u"[Background] Sync complete. Updating widget..."_s,
                               u"[Background] Widget updated successfully."_s};
    // Only the expected lines are kept, in log order. Other lines may come in between, but these
    // four must each appear exactly once and in this order.
    QStringList seen;
    for (const QString& line : log.lines()) {
        if (expected.contains(line)) {
            seen.append(line);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(listSyncs, 1);
    ASSERT_TRUE(PowerSyncRepository().isPowerSyncInitialized());
    EXPECT_TRUE(PowerSyncRepository().db()->currentStatus().hasSynced);
}

TEST_F(BackgroundWorkTest, APushMessageRunsTheSameSyncAndAWidgetCallbackIsOnlyLogged) {
    signIn();
    LogCapture log;
    run(BackgroundWork::_firebaseMessagingBackgroundHandler(u"message-7"_s));
    const QStringList lines = log.lines();
    const qsizetype received = lines.indexOf(u"[FCM] Background message received: message-7"_s);
    ASSERT_GE(received, 0);
    // The widget update must be logged after the message is received, which shows the handler ran
    // the whole sync.
    EXPECT_GT(lines.indexOf(u"[Background] Widget updated successfully."_s), received);
    EXPECT_EQ(listSyncs, 1);

    // A widget link is only logged: listSyncs staying at 1 shows it starts no sync.
    BackgroundWork::backgroundCallback(QUrl(u"brelo://widget?item=1"_s));
    EXPECT_TRUE(
        log.contains(u"[BackgroundCallback] Widget callback triggered: brelo://widget?item=1"_s));
    EXPECT_EQ(listSyncs, 1);
}

} // namespace
