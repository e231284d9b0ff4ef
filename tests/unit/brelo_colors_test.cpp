#include "theme/brelo_colors.h"

#include <gtest/gtest.h>

TEST(BreloColors, ParseHex) {
    constexpr QRgb indigo = 0xFF5E5CE6;
    struct Case {
        const char16_t* text;
        QRgb argb;
    };
    const Case cases[] = {
        {u"#5E5CE6", indigo},
        {u"5E5CE6", indigo},
        {u"#5e5ce6", indigo},
        {u"#FF8800", 0xFFFF8800},
        {u"#80FF8800", 0x80FF8800}, // eight digits keep their own alpha
        {u"00FF8800", 0x00FF8800},  // fully transparent, not the default
        {u"#abc", 0x00000ABC},      // not six digits: no alpha added
        {u"1", 0x00000001},
        {u"#12345", 0x00012345},
        {u"#1234567", 0x01234567},
        {u"12#3456", 0xFF123456}, // the first "#" goes wherever it stands
        {u"#123456#", indigo},    // only the first one
        {u"##123456", indigo},
        {u"123456789A", 0x3456789A},               // bits above 31 are ignored
        {u"7FFFFFFFFFFFFFFF", 0xFFFFFFFF},         // the largest signed 64-bit value
        {u"00000000000000000000FF5E5CE6", indigo}, // leading zeros do not overflow
        {u"8000000000000000", indigo},             // beyond signed 64 bits
        {u"FFFFFFFFFFFFFFFFFF", indigo},
        {u"", indigo},
        {u"#", indigo},
        {u"#GG5CE6", indigo},
        {u"#5E5CE", 0x0005E5CE},
        {u"+5E5CE6", indigo}, // signs, spaces and prefixes are not hex digits
        {u"-5E5CE6", indigo},
        {u"-1", indigo},
        {u" 5E5CE6", indigo},
        {u"5E5CE6 ", indigo},
        {u"0x5E5CE6", indigo},
        {u"5E5C\u00E96", indigo}, // a non-ASCII letter
        {u"\uFF15E5CE6", indigo}, // a full-width digit
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QColor color = BreloColors::parseHex(text);
        EXPECT_TRUE(color.isValid()) << text.toStdString();
        EXPECT_EQ(color.rgba(), c.argb) << '"' << text.toStdString() << '"' << std::hex << " got "
                                        << color.rgba() << " want " << c.argb;
    }
}
