// Runs with TZ=Europe/Berlin (see CMakeLists.txt), so local time differs from UTC and has
// daylight-saving gaps.
#include "utils/iso_date_time.h"
#include "utils/timestamp.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// local and utc differ only in the time spec, so the same fields name different moments. For
// example, local(2024, 1, 5, 10, 3, 7) is the same moment as utc(2024, 1, 5, 9, 3, 7).
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

TEST(Timestamp, TextIsLocalIsoWithMillisecondsAndMicrosecondsOnlyWhenNotZero) {
    struct Case {
        QDateTime moment;
        int microsecond;
        const char* text;
    };
    // The microsecond is written as three more digits only when it is not zero, so 1 gives .045001
    // and 10 gives .000010. Years below 1000 are padded to four digits.
    const Case cases[] = {
        {local(2024, 1, 5, 9, 3, 7, 45), 0, "2024-01-05T09:03:07.045"},
        {local(2024, 1, 5, 9, 3, 7, 45), 678, "2024-01-05T09:03:07.045678"},
        {local(2024, 1, 5, 9, 3, 7, 45), 1, "2024-01-05T09:03:07.045001"},
        {local(2024, 12, 31, 23, 59, 59, 0), 0, "2024-12-31T23:59:59.000"},
        {local(2024, 12, 31, 23, 59, 59, 0), 10, "2024-12-31T23:59:59.000010"},
        {local(999, 3, 1, 0, 0, 0, 0), 0, "0999-03-01T00:00:00.000"},
        // A UTC moment is written in local time (Berlin: +01:00 in winter, +02:00 in summer).
        {utc(2024, 1, 5, 9, 3, 7, 45), 0, "2024-01-05T10:03:07.045"},
        {utc(2024, 7, 5, 23, 30, 0, 999), 0, "2024-07-06T01:30:00.999"},
    };
    for (const Case& c : cases) {
        // The microsecond only affects the text. dateTime() returns the moment in local time,
        // which still compares equal to a UTC input because QDateTime compares moments.
        const Timestamp timestamp = Timestamp::fromDateTime(c.moment, c.microsecond);
        EXPECT_EQ(timestamp.text(), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(timestamp.dateTime(), c.moment) << c.text;
        EXPECT_EQ(timestamp.dateTime().timeSpec(), Qt::LocalTime) << c.text;
        if (c.microsecond == 0) {
            // toText takes no microsecond, so it is checked only for cases without one.
            EXPECT_EQ(Timestamp::toText(c.moment), QString::fromLatin1(c.text));
        }
    }
    // An invalid QDateTime gives a null string rather than text.
    EXPECT_EQ(Timestamp::toText(QDateTime()), QString());
}

TEST(Timestamp, NowIsTheCurrentLocalTimeInTheWrittenForm) {
    const QDateTime before = QDateTime::currentDateTime();
    const Timestamp now = Timestamp::now();
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_LE(before, now.dateTime());
    EXPECT_LE(now.dateTime(), after);
    EXPECT_EQ(now.dateTime().timeSpec(), Qt::LocalTime);
    // microsecond() holds only the part below the millisecond, from 0 to 999.
    EXPECT_GE(now.microsecond(), 0);
    EXPECT_LE(now.microsecond(), 999);

    static const QRegularExpression form(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}([0-9]{3})?$"));
    const QRegularExpressionMatch match = form.match(now.text());
    ASSERT_TRUE(match.hasMatch()) << now.text().toStdString();
    // Group 1 is the optional microsecond part, which must appear exactly when microsecond() is
    // not zero.
    EXPECT_EQ(match.hasCaptured(1), now.microsecond() != 0) << now.text().toStdString();

    // The text reads back as the same moment, so what one operation writes stays comparable.
    EXPECT_EQ(brelo::parseIsoDateTime(now.text()), now.dateTime());
    EXPECT_EQ(now, Timestamp::fromDateTime(now.dateTime(), now.microsecond()));
}

TEST(IsoDateTime, ZoneGivesUtcAndNoZoneGivesLocal) {
    struct Case {
        const char* text;
        QDateTime expected;
    };
    // A zone makes the result UTC, shifted by the offset: 10:30+02:00 is 08:30Z, and 10:30-0530 is
    // 16:00Z. Digits past the millisecond are cut, not rounded, so .999999 gives 999 ms. A comma
    // may mark the fraction and a space may replace T.
    const Case cases[] = {
        {"2024-01-15T10:30:00Z", utc(2024, 1, 15, 10, 30, 0)},
        {"2024-01-15T10:30:00.123456+00:00", utc(2024, 1, 15, 10, 30, 0, 123)},
        {"2024-01-15T10:30:00+02:00", utc(2024, 1, 15, 8, 30, 0)},
        {"2024-01-15T10:30:00-0530", utc(2024, 1, 15, 16, 0, 0)},
        {"2024-01-15T01:30:00+05", utc(2024, 1, 14, 20, 30, 0)},
        {"2024-01-15 10:30:00.5z", utc(2024, 1, 15, 10, 30, 0, 500)},
        {"20240115T103000Z", utc(2024, 1, 15, 10, 30, 0)},
        {"2024-01-15T10:30:00.123456", local(2024, 1, 15, 10, 30, 0, 123)},
        {"2024-01-15T10:30:00.999999", local(2024, 1, 15, 10, 30, 0, 999)},
        {"2024-01-15T10:30:00,25", local(2024, 1, 15, 10, 30, 0, 250)},
        {"2024-01-15 10:30", local(2024, 1, 15, 10, 30, 0)},
        {"2024-01-15", local(2024, 1, 15, 0, 0, 0)},
        {"2024-02-29T00:00:00", local(2024, 2, 29, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> parsed =
            brelo::parseIsoDateTime(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_EQ(parsed->timeSpec(), c.expected.timeSpec()) << c.text;
    }
}

TEST(IsoDateTime, LocalTimeInADaylightSavingGapStillParses) {
    // Berlin skipped 02:00-03:00 on 2024-03-31.
    const std::optional<QDateTime> parsed = brelo::parseIsoDateTime("2024-03-31T02:30:00");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->isValid());
    // 01:30 UTC is 02:30 read with the winter offset +01:00, which shows as 03:30 local after the
    // switch.
    EXPECT_EQ(parsed->toUTC(), utc(2024, 3, 31, 1, 30, 0));
}

TEST(IsoDateTime, RejectsTextsThatAreNotExistingDateTimes) {
    // Each text must fail. They include wrong shapes, extra characters before or after, dates or
    // times out of range (24:00, 2023-02-29, 31 April), offsets of 24 hours or 60 minutes, a dot
    // with no fraction digits, and digits that are not ASCII.
    const char* const texts[] = {
        "",
        "yesterday",
        "2024-01-15T",
        "2024-1-15",
        "2024-01-15T10:30:00Zjunk",
        " 2024-01-15T10:30:00",
        "2024-13-01T00:00:00",
        "2023-02-29T00:00:00",
        "2024-04-31",
        "2024-01-15T24:00:00",
        "2024-01-15T10:60:00",
        "2024-01-15T10:30:61",
        "2024-01-15T10:30:00+24:00",
        "2024-01-15T10:30:00+02:60",
        "2024-01-15T10:30:00.",
        "\u0662\u0660\u0662\u0664-01-15", // Arabic-Indic digits
    };
    for (const char* text : texts) {
        EXPECT_FALSE(brelo::parseIsoDateTime(QString::fromUtf8(text)).has_value()) << text;
    }
}
