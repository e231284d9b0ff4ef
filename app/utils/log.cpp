#include "utils/log.h"

#include <QDebug>

namespace brelo {

Q_LOGGING_CATEGORY(lcAuth, "brelo.auth")
Q_LOGGING_CATEGORY(lcSync, "brelo.sync")
Q_LOGGING_CATEGORY(lcLists, "brelo.lists")
Q_LOGGING_CATEGORY(lcVoice, "brelo.voice")
Q_LOGGING_CATEGORY(lcLinks, "brelo.links")
Q_LOGGING_CATEGORY(lcUi, "brelo.ui")
Q_LOGGING_CATEGORY(lcBackground, "brelo.background")

void log(const LogTag& tag, QStringView text) noexcept {
    try {
        // noquote() keeps the stream from quoting the text and escaping its characters.
        qCDebug(tag.category).noquote().nospace() << tag.text << text;
    } catch (...) {
        // Nothing sensible is left to do when the debug output itself fails.
    }
}

} // namespace brelo
