// Colour texts of profiles: whatever a user or the backend stored.

#include "fuzz_check.h"
#include "theme/brelo_colors.h"

#include <QString>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QColor color = BreloColors::parseHex(text);
    FUZZ_CHECK(color.isValid());

    // Six hexadecimal digits after a '#' are that colour, opaque, whatever the case.
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (text.size() == 7 && text.startsWith(QLatin1Char('#')) &&
        std::all_of(text.begin() + 1, text.end(), isHexDigit)) {
        FUZZ_CHECK(color.rgba() == (0xFF000000u | text.mid(1).toUInt(nullptr, 16)));
    }
    return 0;
}
