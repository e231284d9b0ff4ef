#include "platform/sync/credentials.h"

namespace powersync {

std::optional<QUrl> parseEndpoint(const QString& endpoint) {
    QString text = endpoint.trimmed();
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    // Credentials in the URL or a query would be sent to wherever the path leads; refuse them.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    return url;
}

} // namespace powersync
