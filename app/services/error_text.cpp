/*
 * Returns a brelo::Error's own message, or otherwise what() decoded as UTF-8.
 */
#include "services/error_text.h"

#include "platform/error.h"

QString errorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const brelo::Error*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}
