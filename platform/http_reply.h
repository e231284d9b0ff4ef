#pragma once

// What each of the project's HTTP clients does first with a finished reply.

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace brelo {

// The HTTP status of a finished reply, which is deleted later. A reply that went away (its
// manager torn down) or that carries no HTTP answer (no connection, a timeout, an abort) fails
// as the client's `NetworkError`, whose text names the host at most, never headers or bodies.
// `beforeStatus` runs once the reply is known to be there: where a client tells its own
// cancellation apart from a failed request.
template <typename NetworkError, typename BeforeStatus>
[[nodiscard]] int httpStatusOf(const QPointer<QNetworkReply>& reply, BeforeStatus beforeStatus) {
    if (!reply) {
        throw NetworkError(QStringLiteral("The request was abandoned"));
    }
    reply->deleteLater();
    beforeStatus();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw NetworkError(reply->errorString());
    }
    return status.toInt();
}

template <typename NetworkError>
[[nodiscard]] int httpStatusOf(const QPointer<QNetworkReply>& reply) {
    return httpStatusOf<NetworkError>(reply, [] {});
}

} // namespace brelo
