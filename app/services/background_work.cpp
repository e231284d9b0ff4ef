/*
 * Implements the background entry points. Each of them funnels into _performBackgroundSync. That
 * routine reuses or makes the backend client, returns early without a stored session, and
 * otherwise switches the local database to the session's user. It then waits a bounded time for
 * the first sync and refreshes the widget from the user's lists. Failures after the client exists
 * are logged, not thrown.
 */
#include "services/background_work.h"

#include "config/env_config.h"
#include "config/firebase_options.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "services/widget_service.h"
#include "utils/log.h"

#include <chrono>
#include <memory>

namespace {

// This is the upper bound passed to waitForFirstSync.
constexpr std::chrono::seconds kFirstSyncWait{15};

} // namespace

void BackgroundWork::callbackDispatcher(const TaskScheduler& scheduler) {
    // The task name is only logged and the input is ignored; every task runs the same sync.
    scheduler([](QString taskName, QVariantMap) -> QCoro::Task<bool> {
        brelo::log(brelo::tags::workManager, QStringLiteral("executing task: ") + taskName);
        co_await _performBackgroundSync();
        co_return true;
    });
}

QCoro::Task<> BackgroundWork::_performBackgroundSync() {
    // The stored session comes back with the client; a process that has one keeps it.
    AppServices& services = AppServices::current();
    // The client is made here, outside the try block, with the environment's URL and key, a new
    // settings store and default options.
    supabase::Client& client = services.hasBackendClient()
                                   ? services.backendClient()
                                   : services.initializeBackendClient(
                                         EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
                                         std::make_shared<supabase::SettingsPreferenceStore>(), {});
    try {
        // Without a session, the routine returns before the database is touched.
        if (!client.currentSession()) {
            brelo::log(brelo::tags::background, QStringLiteral("No session, skipping sync."));
            co_return;
        }
        PowerSyncRepository repository;
        // The switch happens before the wait, so the wait concerns this user's database.
        co_await repository.switchToUser(client.currentSession()->user.id);
        brelo::log(brelo::tags::background, QStringLiteral("Waiting for sync..."));
        // Offline, the lists below are the local ones as they stand.
        (void)co_await repository.waitForFirstSync(kFirstSyncWait);
        brelo::log(brelo::tags::background, QStringLiteral("Sync complete. Updating widget..."));
        (void)co_await ShoppingListService::getUserLists();
        co_await WidgetService::syncAllListsToWidget();
        brelo::log(brelo::tags::background, QStringLiteral("Widget updated successfully."));
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::background,
                   QStringLiteral("Error in background handler: ") + errorText(error));
    }
}

QCoro::Task<> BackgroundWork::_firebaseMessagingBackgroundHandler(QString messageId) {
    brelo::log(brelo::tags::fcm, QStringLiteral("Background message received: ") + messageId);
    // The desktop has no push service of its own: its Firebase set-up is the build's options.
    (void)FirebaseOptions::currentPlatform();
    co_await _performBackgroundSync();
}

void BackgroundWork::backgroundCallback(const QUrl& link) {
    // Nothing beyond logging the link happens for a widget callback.
    brelo::log(brelo::tags::backgroundCallback,
               QStringLiteral("Widget callback triggered: ") + link.toString());
}
