#pragma once

// What the tests of the synchronised local database and its upload connector share: the local
// backend's admin endpoint (users with a ready session, fault switches, token lifetime), backend
// clients signed in as those users, and the "PowerSync: " lines written while a test runs.
// The backend's URLs come from EnvConfig; its admin token from the file admin-token in
// $BRELO_BACKEND_DATA_DIR (default <repository>/.backend).

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "support/async.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <stdexcept>

namespace sync_testing {

class BackendAdmin {
public:
    BackendAdmin() {
        QString dataDir = qEnvironmentVariable("BRELO_BACKEND_DATA_DIR");
        if (dataDir.isEmpty()) {
            dataDir = QStringLiteral(BRELO_SOURCE_DIR "/.backend");
        }
        QFile file(dataDir + QStringLiteral("/admin-token"));
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("no admin token in " + dataDir.toStdString() +
                                     ": is the local backend up?");
        }
        _token = file.readAll().trimmed();
    }

    // A new user with a fresh session: the token grant's JSON (access_token, refresh_token,
    // expires_at, user, ...).
    QJsonObject createUser(const QString& name) {
        const QString email = name + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128).left(12) +
                              QStringLiteral("@example.test");
        return post(QStringLiteral("/__admin/users"),
                    QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("name"), name}});
    }

    // Another fresh session of the same user.
    QJsonObject newSession(const QJsonObject& session) {
        const QJsonObject user = session.value(QStringLiteral("user")).toObject();
        return post(QStringLiteral("/__admin/users"),
                    QJsonObject{{QStringLiteral("email"), user.value(QStringLiteral("email"))},
                                {QStringLiteral("name"), QStringLiteral("again")}});
    }

    // Arms a fault for the next `count` requests of `route` ("rest/items", "sync/stream",
    // "auth/token", ...): {"status": 503} fails them, {"drop": true} cuts the connection.
    void armFault(const QString& route, QJsonObject action, int count = 1) {
        action.insert(QStringLiteral("route"), route);
        action.insert(QStringLiteral("count"), count);
        post(QStringLiteral("/__admin/faults"), action);
    }

    void setAccessTokenLifetime(int seconds) {
        post(QStringLiteral("/__admin/settings"),
             QJsonObject{{QStringLiteral("access_token_lifetime"), seconds}});
    }

    // Clears every fault and restores the token lifetime.
    void reset() { post(QStringLiteral("/__admin/reset"), QJsonObject{}); }

private:
    QJsonObject post(const QString& path, const QJsonObject& body) {
        QNetworkRequest request(QUrl(EnvConfig::supabaseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Authorization", "Bearer " + _token);
        std::unique_ptr<QNetworkReply> reply(
            _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        if (status < 200 || status >= 300) {
            throw std::runtime_error("admin request " + path.toStdString() + " failed (" +
                                     std::to_string(status) + "): " + answer.toStdString());
        }
        return QJsonDocument::fromJson(answer).object();
    }

    QNetworkAccessManager _network;
    QByteArray _token;
};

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
    supabase::ClientOptions options;
    options.autoRefresh = false;
    return supabase::Client::initialize(EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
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
