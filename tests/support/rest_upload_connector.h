#pragma once

// A backend connector for tests and benchmarks of the sync client against the local backend:
// credentials from a session made by the admin endpoint, and queued changes replayed with
// PostgREST (upsert for put, update for patch, delete by id). Anything but a 2xx answer leaves
// the transaction queued, so the client tries again.

#include "config/env_config.h"
#include "platform/sync/backend_connector.h"
#include "platform/sync/database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcorosignal.h>
#include <stdexcept>
#include <string>

namespace testing_support {

class RestUploadConnector : public powersync::BackendConnector {
public:
    explicit RestUploadConnector(QString accessToken)
        : m_token(std::move(accessToken)) {}

    int credentialRequests = 0;
    int failedRequests = 0;

    QCoro::Task<std::optional<powersync::Credentials>> fetchCredentials() override {
        ++credentialRequests;
        co_return powersync::Credentials{EnvConfig::powerSyncUrl(), m_token, std::nullopt};
    }

    QCoro::Task<> uploadData(powersync::Database& database) override {
        auto transaction = co_await database.getNextCrudTransaction();
        if (!transaction) {
            co_return;
        }
        for (const powersync::CrudEntry& entry : transaction->operations()) {
            const int status = co_await send(entry);
            if (status < 200 || status >= 300) {
                ++failedRequests;
                throw std::runtime_error("upload answered " + std::to_string(status));
            }
        }
        co_await transaction->complete();
    }

private:
    // By value: coroutine parameters must not refer into the caller's frame.
    QCoro::Task<int> send(powersync::CrudEntry entry) {
        QUrl url(EnvConfig::supabaseUrl() + QStringLiteral("/rest/v1/") + entry.table);
        QVariantMap data = entry.opData.value_or(QVariantMap{});
        if (entry.table == QLatin1String("items") && data.contains(QStringLiteral("is_checked"))) {
            data.insert(QStringLiteral("is_checked"),
                        data.value(QStringLiteral("is_checked")).toLongLong() == 1);
        }
        QByteArray method = "POST";
        if (entry.op == powersync::UpdateType::Put) {
            data.insert(QStringLiteral("id"), entry.id);
        } else {
            url.setQuery(QStringLiteral("id=eq.") + entry.id);
            method = entry.op == powersync::UpdateType::Patch ? "PATCH" : "DELETE";
        }
        QNetworkRequest request(url);
        request.setRawHeader("apikey", EnvConfig::supabaseAnonKey().toUtf8());
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        request.setRawHeader("Content-Type", "application/json");
        if (entry.op == powersync::UpdateType::Put) {
            request.setRawHeader("Prefer", "resolution=merge-duplicates");
        }
        const QByteArray body = entry.op == powersync::UpdateType::Delete
                                    ? QByteArray()
                                    : QJsonDocument(QJsonObject::fromVariantMap(data)).toJson();
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        co_await qCoro(reply, &QNetworkReply::finished);
        reply->deleteLater();
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    QString m_token;
    QNetworkAccessManager m_network;
};

} // namespace testing_support
