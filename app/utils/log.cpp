#include "utils/log.h"

#include <QDebug>

namespace brelo {

void log(QStringView tag, QStringView text) noexcept {
    try {
        // noquote() keeps qDebug from quoting the text and escaping its characters.
        qDebug().noquote().nospace() << tag << text;
    } catch (...) {
        // Nothing sensible is left to do when the debug output itself fails.
    }
}

} // namespace brelo
