#pragma once

// The signed-in user's session as the auth service hands it out and as it is persisted.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace supabase {

struct User {
    QString id;
    QString email;
    QJsonObject appMetadata;
    QJsonObject userMetadata;
    QJsonObject raw; // the whole user object as the service sent it

    [[nodiscard]] static User fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const { return raw; }
};

struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    // Seconds since the Unix epoch; absent when the service gave no lifetime.
    std::optional<std::int64_t> expiresAt;
    User user;

    // Parses a token-grant answer or a persisted session. Requires access_token and
    // refresh_token; expires_at is taken as given, else computed from expires_in and `now`.
    // Returns nothing for anything that is not a session.
    [[nodiscard]] static std::optional<Session>
    fromJson(const QJsonObject& json, const QDateTime& now = QDateTime::currentDateTimeUtc());
    [[nodiscard]] QJsonObject toJson() const;

    // True when fewer than `marginSeconds` remain before expiry (never for a session without
    // an expiry).
    [[nodiscard]] bool expiresWithin(std::int64_t marginSeconds,
                                     const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
};

} // namespace supabase
