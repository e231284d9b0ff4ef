/*
 * Converts between the auth service's JSON and the User and Session structs, and answers whether a
 * session is close to expiry. Parsing turns a relative lifetime into an absolute expiry, so saving
 * and reloading keeps the same deadline.
 */
#include "platform/supabase/session.h"

namespace supabase {

User User::fromJson(const QJsonObject& json) {
    User user;
    user.id = json.value(QLatin1String("id")).toString();
    user.email = json.value(QLatin1String("email")).toString();
    user.appMetadata = json.value(QLatin1String("app_metadata")).toObject();
    user.userMetadata = json.value(QLatin1String("user_metadata")).toObject();
    // Missing fields come out as empty strings or objects, and raw keeps everything so toJson()
    // returns the user as received.
    user.raw = json;
    return user;
}

std::optional<Session> Session::fromJson(const QJsonObject& json, const QDateTime& now) {
    const QString accessToken = json.value(QLatin1String("access_token")).toString();
    const QString refreshToken = json.value(QLatin1String("refresh_token")).toString();
    // Both tokens are required because a session missing either one cannot authorize requests or
    // be renewed.
    if (accessToken.isEmpty() || refreshToken.isEmpty()) {
        return std::nullopt;
    }
    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    const QString tokenType = json.value(QLatin1String("token_type")).toString();
    if (!tokenType.isEmpty()) {
        session.tokenType = tokenType;
    }
    const QJsonValue expiresAt = json.value(QLatin1String("expires_at"));
    const QJsonValue expiresIn = json.value(QLatin1String("expires_in"));
    // expires_at wins over expires_in, and fractional seconds are truncated. Example: expires_in
    // 3600 with now at 1000 gives expiresAt 4600.
    if (expiresAt.isDouble()) {
        session.expiresAt = static_cast<std::int64_t>(expiresAt.toDouble());
    } else if (expiresIn.isDouble()) {
        session.expiresAt =
            now.toSecsSinceEpoch() + static_cast<std::int64_t>(expiresIn.toDouble());
    }
    session.user = User::fromJson(json.value(QLatin1String("user")).toObject());
    return session;
}

QJsonObject Session::toJson() const {
    QJsonObject json{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("user"), user.toJson()},
    };
    if (expiresAt) {
        // Only the absolute expires_at is written, so a later reload does not restart the lifetime
        // from the load time.
        json.insert(QStringLiteral("expires_at"), static_cast<double>(*expiresAt));
    }
    return json;
}

bool Session::expiresWithin(std::int64_t marginSeconds, const QDateTime& now) const {
    // A past expiry counts too: expiresAt 1000, now 1100 and margin 60 give -100 < 60, so the
    // result is true.
    return expiresAt && *expiresAt - now.toSecsSinceEpoch() < marginSeconds;
}

} // namespace supabase
