#pragma once

// What the tests of the synchronised local database and its upload connector share, beside the
// local backend's admin endpoint: backend clients signed in as its users, and the "PowerSync: "
// lines written while a test runs.

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"
#include "support/async.h"
#include "support/backend_admin.h"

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
    AppServices& services = AppServices::current();
    if (services.hasBackendClient()) {
        return services.backendClient();
    }
    supabase::ClientOptions options;
    options.autoRefresh = false;
    return services.initializeBackendClient(EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
                                            std::make_shared<supabase::MemoryPreferenceStore>(),
                                            options);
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
class PowerSyncLog {
public:
    PowerSyncLog() {
        current() = this;
        _previous = qInstallMessageHandler(&PowerSyncLog::handle);
    }
    ~PowerSyncLog() {
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    PowerSyncLog(const PowerSyncLog&) = delete;
    PowerSyncLog& operator=(const PowerSyncLog&) = delete;

    [[nodiscard]] QStringList lines() const {
        QMutexLocker lock(&_mutex);
        return _lines;
    }
    [[nodiscard]] bool contains(const QString& line) const { return lines().contains(line); }
    [[nodiscard]] qsizetype count(const QString& line) const { return lines().count(line); }
    // The lines that start with `prefix`.
    [[nodiscard]] QStringList startingWith(const QString& prefix) const {
        QStringList matching;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                matching.append(line);
            }
        }
        return matching;
    }
    void clear() {
        QMutexLocker lock(&_mutex);
        _lines.clear();
    }

private:
    static PowerSyncLog*& current() {
        static PowerSyncLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        PowerSyncLog* log = current();
        if (log && text.startsWith(QLatin1String("PowerSync:"))) {
            QMutexLocker lock(&log->_mutex);
            log->_lines.append(text);
        }
        if (log && log->_previous) {
            log->_previous(type, context, text);
        }
    }

    mutable QMutex _mutex;
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

} // namespace sync_testing
