#pragma once

// The running local backend (scripts/backend-up.sh) as the app's integration tests see it: its URLs
// and key from EnvConfig, and its admin endpoint (users with a ready session, fault switches,
// settings) with the admin token from the data folder.

#include "config/env_config.h"
#include "support/local_backend_paths.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>
#include <stdexcept>

namespace testing_support {

struct HttpResult {
    int status = 0; // 0: no answer
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names

    [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One plain HTTP exchange, redirects not followed, waiting on a local event loop.
inline HttpResult httpRequest(const QByteArray& method, const QUrl& url,
                              const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                              const QByteArray& body = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        result.headers.insert(name.toLower(), value);
    }
    reply->deleteLater();
    return result;
}

class BackendAdmin {
public:
    [[nodiscard]] static QUrl supabaseUrl() { return QUrl(EnvConfig::supabaseUrl()); }
    [[nodiscard]] static QString anonKey() { return EnvConfig::supabaseAnonKey(); }

    [[nodiscard]] static QByteArray adminToken() {
        return QByteArray::fromStdString(local_backend::adminToken());
    }

    // POST /__admin/<path> with a JSON body; throws unless the answer is 2xx.
    static HttpResult admin(const QString& path, const QJsonObject& body = {}) {
        QUrl url = supabaseUrl();
        url.setPath(QStringLiteral("/__admin/") + path);
        const HttpResult result = httpRequest(
            "POST", url,
            {{"Authorization", "Bearer " + adminToken()}, {"Content-Type", "application/json"}},
            QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (result.status < 200 || result.status >= 300) {
            throw std::runtime_error("admin " + path.toStdString() +
                                     " failed: " + std::to_string(result.status) + " " +
                                     result.body.toStdString());
        }
        return result;
    }

    // A new user (unique e-mail) signed in directly: the session JSON of a token grant.
    static QJsonObject createUser(const QString& name = QStringLiteral("Test User")) {
        const QString email = QStringLiteral("user-%1@example.test")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        return admin(QStringLiteral("users"), {{"email", email}, {"name", name}}).json();
    }

    // Arms a fault for the next `count` requests of `route` ("auth/token", "rest/items", ...).
    static void armFault(const QString& route, const QJsonObject& action, int count = 1) {
        QJsonObject body = action;
        body.insert(QStringLiteral("route"), route);
        body.insert(QStringLiteral("count"), count);
        admin(QStringLiteral("faults"), body);
    }

    // Faults off, settings back to their defaults.
    static void reset() { admin(QStringLiteral("reset")); }
};

} // namespace testing_support
