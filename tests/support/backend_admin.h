#pragma once

// The local backend's admin endpoint, for integration tests: users with a ready session and
// fault switches. The backend's URL comes from EnvConfig; its admin token from the file
// admin-token in $BRELO_BACKEND_DATA_DIR (default <repository>/.backend).

#include "config/env_config.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>
#include <stdexcept>

namespace testing_support {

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
        m_token = file.readAll().trimmed();
    }

    // A new user (or the existing one with that e-mail) and a fresh session for it: the token
    // grant's JSON (access_token, refresh_token, expires_at, user, ...).
    QJsonObject createUser(const QString& email, const QString& name) {
        return post(QStringLiteral("/__admin/users"),
                    QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("name"), name}});
    }

    // Arms a fault for the next `count` requests of `route` ("rest/items", "sync/stream", ...):
    // {"status": 503} fails them, {"delay_ms": 2000} delays them, {"drop": true} drops them.
    void armFault(const QString& route, QJsonObject action, int count = 1) {
        action.insert(QStringLiteral("route"), route);
        action.insert(QStringLiteral("count"), count);
        post(QStringLiteral("/__admin/faults"), action);
    }

    // Clears every fault.
    void reset() { post(QStringLiteral("/__admin/reset"), QJsonObject{}); }

    // An e-mail address no other test run has used.
    static QString uniqueEmail(const QString& name) {
        QString local;
        for (const QChar c : name.toLower()) {
            local.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('.'));
        }
        return local + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
               QStringLiteral("@example.test");
    }

private:
    QJsonObject post(const QString& path, const QJsonObject& body) {
        QNetworkRequest request(QUrl(EnvConfig::supabaseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Authorization", "Bearer " + m_token);
        QNetworkReply* reply =
            m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) {
            loop.exec();
        }
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        if (status < 200 || status >= 300) {
            throw std::runtime_error("admin request " + path.toStdString() + " failed (" +
                                     std::to_string(status) + "): " + answer.toStdString());
        }
        return QJsonDocument::fromJson(answer).object();
    }

    QNetworkAccessManager m_network;
    QByteArray m_token;
};

} // namespace testing_support
