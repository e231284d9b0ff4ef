// The one installation of the process: the backend client is installed once and released by
// reset(), which puts every piece back to its default, releasing the root before the client.

#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "services/sync_issue_notifier.h"
#include "signin/desktop_oauth_dialog_state.h"
#include "widgets/animated_item_tile.h"

#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

// Forwards a message to PowerSyncRepository::_reportSyncIssue, which raises the issue that
// syncIssueNotifier() reports below.
struct PowerSyncRepositoryTestPeer {
    static void report(const QString& message) { PowerSyncRepository::_reportSyncIssue(message); }
};

namespace {

// Options with autoRefresh switched off, used for every client these tests create.
supabase::ClientOptions quiet() {
    supabase::ClientOptions options;
    options.autoRefresh = false;
    return options;
}

// Installs the process's backend client with an "anon" key and an in-memory preference store. A
// second call throws std::logic_error until reset().
supabase::Client& initialize(const QString& url) {
    return AppServices::current().initializeBackendClient(
        url, QStringLiteral("anon"), std::make_shared<supabase::MemoryPreferenceStore>(), quiet());
}

// A session that always reports user-1, so reset() can be seen to drop it.
class SignedInSession final : public SessionSource {
public:
    QCoro::Task<> initialize() override { co_return; }
    std::optional<QString> currentUserId() const override { return QStringLiteral("user-1"); }
};

class AppServicesTest : public ::testing::Test {
protected:
    // Reset on both sides, so every test starts from the defaults and leaves them behind.
    void SetUp() override { AppServices::reset(); }
    void TearDown() override { AppServices::reset(); }
};

TEST_F(AppServicesTest, TheBackendClientIsInitialisedOnceUntilReset) {
    AppServices& services = AppServices::current();
    EXPECT_FALSE(services.hasBackendClient());
    // Before it is initialised, the client is reached only through an exception.
    EXPECT_THROW((void)services.backendClient(), std::logic_error);

    // The QPointer becomes null when the client is deleted, which proves that reset() released it.
    const QPointer<supabase::Client> first = &initialize(QStringLiteral("http://127.0.0.1:1"));
    // Initialising again is refused and keeps the first client.
    EXPECT_THROW(initialize(QStringLiteral("http://127.0.0.1:2")), std::logic_error);
    EXPECT_EQ(&services.backendClient(), first.data());
    EXPECT_EQ(first->url(), QUrl(QStringLiteral("http://127.0.0.1:1")));

    AppServices::reset();
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(AppServices::current().hasBackendClient());
    // After a reset, a new address can be installed.
    EXPECT_EQ(initialize(QStringLiteral("http://127.0.0.1:2")).url(),
              QUrl(QStringLiteral("http://127.0.0.1:2")));

    // A test may put its own client in place of the installed one.
    auto own = std::make_unique<supabase::Client>(
        QUrl(QStringLiteral("http://127.0.0.1:3")), QStringLiteral("anon"),
        std::make_shared<supabase::MemoryPreferenceStore>(), quiet());
    // The address is taken before the move, to compare with what AppServices then hands out.
    supabase::Client* installed = own.get();
    AppServices::current().installBackendClient(std::move(own));
    EXPECT_EQ(&AppServices::current().backendClient(), installed);
}

TEST_F(AppServicesTest, ResetPutsEveryPieceBackToItsDefault) {
    AppServices& services = AppServices::current();
    PowerSyncRepositoryTestPeer::report(QStringLiteral("Some changes failed to sync. Retrying..."));
    // Listens on the notifier in place now; reset() replaces it with a new one.
    QSignalSpy oldIssues(&syncIssueNotifier(), &SyncIssueNotifier::valueChanged);
    services.cachedProfile() = AppServices::CachedProfile{QStringLiteral("user-1"), UserProfile()};
    services.profileFetchesRunning().insert(QStringLiteral("user-1"));
    ASSERT_TRUE(AnimatedItemTile::claimEntryAnimation(QStringLiteral("item-1")));
    services.setSession(std::make_unique<SignedInSession>());
    int clears = 0;
    services.addUserCacheClearer([&] { ++clears; });
    // The factory returns an empty pointer but is itself a non-empty std::function, so the false
    // result at 701 shows that reset dropped it.
    services.setWebViewFactory([] { return std::unique_ptr<OAuthWebView>(); });
    bool customSignOut = false;
    // Only the first step is custom. Calling clearCachedProfile on the fresh steps must not reach
    // it.
    services.setSignOutSteps({[&] { customSignOut = true; }, {}});

    AppServices::reset();

    AppServices& fresh = AppServices::current();
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    EXPECT_FALSE(fresh.cachedProfile().has_value());
    EXPECT_TRUE(fresh.profileFetchesRunning().isEmpty());
    EXPECT_FALSE(AnimatedItemTile::hasAnimated(QStringLiteral("item-1")));
    EXPECT_EQ(fresh.session().currentUserId(), std::nullopt);
    EXPECT_EQ(fresh.userDatabase(), nullptr);
    EXPECT_EQ(fresh.googleSignIn(), nullptr);
    EXPECT_FALSE(fresh.webViewFactory());
    // The clearer registered before reset() is gone, so the count stays 0.
    fresh.clearUserCaches();
    EXPECT_EQ(clears, 0);
    fresh.signOutSteps().clearCachedProfile();
    EXPECT_FALSE(customSignOut);
    // Listeners of the old notifier hear nothing of the new one.
    PowerSyncRepositoryTestPeer::report(QStringLiteral("Network error while syncing. Retrying..."));
    // The new report raises an issue on the fresh notifier, yet the spy on the old one records
    // nothing.
    EXPECT_EQ(oldIssues.count(), 0);
    EXPECT_TRUE(syncIssueNotifier().hasIssue());
}

TEST_F(AppServicesTest, TheRootGoesBeforeTheBackendClient) {
    const QPointer<supabase::Client> client = &initialize(QStringLiteral("http://127.0.0.1:1"));
    auto root = std::make_unique<QObject>();
    bool clientAliveWhenRootWent = false;
    // Runs while the root is being deleted and records whether the client still exists at that
    // moment.
    QObject::connect(root.get(), &QObject::destroyed,
                     [&] { clientAliveWhenRootWent = !client.isNull(); });
    AppServices::current().setRoot(std::move(root));

    AppServices::reset();
    EXPECT_TRUE(clientAliveWhenRootWent);
    EXPECT_TRUE(client.isNull());
}

} // namespace
