#pragma once

// What the tests of the synchronised local database and its upload connector share, beside the
// local backend's admin endpoint: backend clients signed in as its users, and the "PowerSync: "
// lines written while a test runs.

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "support/app_client.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/log_capture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <memory>

namespace sync_testing {

using testing_support::BackendAdmin;

inline void setAccessTokenLifetime(int seconds) {
    BackendAdmin::admin(QStringLiteral("settings"),
                        QJsonObject{{QStringLiteral("access_token_lifetime"), seconds}});
}

inline QString userIdOf(const QJsonObject& session) {
    return session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
}

// A backend client of its own, signed in with `session` and never refreshing by itself.
inline std::unique_ptr<supabase::Client> clientWithSession(const QJsonObject& session) {
    auto store = std::make_shared<supabase::MemoryPreferenceStore>();
    supabase::ClientOptions options;
    options.autoRefresh = false;
    store->setValue(options.storageKey,
                    QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact)));
    return std::make_unique<supabase::Client>(QUrl(EnvConfig::supabaseUrl()),
                                              EnvConfig::supabaseAnonKey(), store, options);
}

// The process-wide backend client, signed out when first made.
inline supabase::Client& processClient() {
    return testing_support::appClient();
}

// Signs the process-wide client in with `session`.
inline void signInProcessClient(const QJsonObject& session) {
    testing_support::run(processClient().setSessionFromRefreshToken(
        session.value(QStringLiteral("refresh_token")).toString()));
}

// The rows of `table` with this id, as `client`'s user sees them on the backend.
inline QJsonArray serverRows(supabase::Client& client, const QString& table, const QString& id) {
    return testing_support::run(client.from(table).select().eq(QStringLiteral("id"), id).execute())
        .toArray();
}

// Collects the lines written with the "PowerSync: " tag while it lives.
class PowerSyncLog : public testing_support::LogCapture {
public:
    PowerSyncLog()
        : LogCapture(QStringLiteral("PowerSync:")) {}
};

} // namespace sync_testing
