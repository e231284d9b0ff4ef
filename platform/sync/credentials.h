#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

namespace powersync {

// What the sync client needs to reach the sync service as the signed-in user.
struct Credentials {
    // The sync service's base URL: absolute, http or https, with a host.
    QString endpoint;
    // The user's access token (a JWT), sent as "Authorization: Token <token>".
    QString token;
    // When the token expires, if known.
    std::optional<QDateTime> expiresAt;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The endpoint as a base URL without a trailing slash, or nothing when it is not an absolute
// http/https URL with a host (or carries a query, fragment or user info).
[[nodiscard]] std::optional<QUrl> parseEndpoint(const QString& endpoint);

} // namespace powersync
