/*
 * Sends one generate-content request per call to the model's REST endpoint and turns the reply
 * into a GenerateContentResponse or a typed error. generateContentUrl builds the endpoint from the
 * settings, and generateContent adds the headers and the compact JSON body, posts through the
 * owned network manager, and suspends until the reply finishes. A stop token aborts the reply
 * through a queued call. A weak copy of m_lifetime lets a request that outlives the model end as a
 * failure without touching it. Afterwards the HTTP status and body decide between the answer,
 * ApiError and NetworkError.
 */
#include "platform/gemini/generative_model.h"

#include "platform/http_reply.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <qcorosignal.h>
#include <utility>

namespace gemini {

namespace {

// Falls back to a generic text naming the status when the service gave no message, e.g. 403 gives
// "…(HTTP 403)".
QString serviceMessage(const QJsonObject& error, int httpStatus) {
    const QString message = error.value(QStringLiteral("message")).toString();
    return message.isEmpty()
               ? QStringLiteral("The model service refused the request (HTTP %1)").arg(httpStatus)
               : message;
}

} // namespace

GenerativeModel::GenerativeModel(ServiceSettings settings, QString model, GenerationConfig config)
    : m_settings(std::move(settings))
    , m_model(std::move(model))
    , m_config(std::move(config))
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

GenerativeModel::~GenerativeModel() = default;

QUrl GenerativeModel::generateContentUrl() const {
    QUrl url = m_settings.baseUrl;
    QString base = url.path();
    // Trailing slashes are dropped so the joined path has a single slash: a base path "/api//"
    // becomes "/api/v1beta/projects/…:generateContent".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + QStringLiteral("/v1beta/projects/%1/locations/%2/publishers/google/models/"
                                      "%3:generateContent")
                           .arg(m_settings.projectId, m_settings.location, m_model));
    return url;
}

QCoro::Task<GenerateContentResponse> GenerativeModel::generateContent(QList<Content> contents,
                                                                      std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancelledError();
    }
    // Copied before the first suspension: once the model is destroyed, this weak copy expires
    // while the coroutine is still waiting.
    const std::weak_ptr<int> lifetime = m_lifetime;
    QNetworkRequest request(generateContentUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("x-goog-api-key", m_settings.apiKey.toUtf8());
    request.setRawHeader("x-goog-api-client", "gl-cpp/" QT_VERSION_STR " brelo/" +
                                                  QCoreApplication::applicationVersion().toUtf8());
    request.setTransferTimeout(static_cast<int>(m_settings.requestTimeout.count()));
    const QByteArray body =
        QJsonDocument(generateContentRequest(contents, m_config)).toJson(QJsonDocument::Compact);

    QPointer<QNetworkReply> reply = m_network->post(request, body);
    // The abort is queued: the stop may be requested from inside a handler of this reply.
    const std::stop_callback abortOnStop(stop, [reply] {
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply) {
                    reply->abort();
                }
            },
            Qt::QueuedConnection);
    });
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    // A client torn down meanwhile has abandoned the request as well.
    const int httpStatus = brelo::httpStatusOf<NetworkError>(
        lifetime.expired() ? QPointer<QNetworkReply>() : reply, [&stop] {
            // Runs before the status is read, so an aborted reply, which has no HTTP status, is
            // reported as CancelledError rather than NetworkError.
            if (stop.stop_requested()) {
                throw CancelledError();
            }
        });
    QJsonParseError parseError{};
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll(), &parseError);
    // A status outside 2xx with the service's error object becomes ApiError, e.g. 429 with status
    // "RESOURCE_EXHAUSTED". Any other body, such as an HTML page, becomes NetworkError.
    if (httpStatus < 200 || httpStatus > 299) {
        const QJsonValue error = answer.object().value(QStringLiteral("error"));
        if (parseError.error != QJsonParseError::NoError || !error.isObject()) {
            throw NetworkError(
                QStringLiteral("The model service answered with HTTP %1").arg(httpStatus),
                httpStatus);
        }
        throw ApiError(serviceMessage(error.toObject(), httpStatus),
                       error.toObject().value(QStringLiteral("status")).toString(), httpStatus);
    }
    if (parseError.error != QJsonParseError::NoError || !answer.isObject()) {
        throw NetworkError(QStringLiteral("The model service answered without a JSON object"),
                           httpStatus);
    }
    co_return GenerateContentResponse::fromJson(answer.object());
}

} // namespace gemini
