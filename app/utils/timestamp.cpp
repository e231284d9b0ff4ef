/*
 * Formats a local QDateTime as ISO 8601 text with milliseconds, adding three digits of
 * microseconds when they are not zero. Each Timestamp formats its text once in the constructor.
 * now splits microseconds since the epoch into milliseconds and a remainder.
 */
#include "utils/timestamp.h"

#include <QTimeZone>
#include <chrono>

namespace {

QString formatLocal(const QDateTime& local, int microsecond) {
    if (!local.isValid()) {
        return {};
    }
    const QDate date = local.date();
    const QTime time = local.time();
    QString text;
    const int year = date.year();
    // Years outside 0..9999 need a sign and six digits to stay valid ISO 8601.
    if (year >= 0 && year <= 9999) {
        // Year 25 gives "0025".
        text = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    } else {
        // Year -44 gives "-000044", and year 12345 gives "+012345".
        text = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(qAbs(year), 6, 10, QLatin1Char('0'));
    }
    text += QStringLiteral("-%1-%2T%3:%4:%5.%6")
                .arg(date.month(), 2, 10, QLatin1Char('0'))
                .arg(date.day(), 2, 10, QLatin1Char('0'))
                .arg(time.hour(), 2, 10, QLatin1Char('0'))
                .arg(time.minute(), 2, 10, QLatin1Char('0'))
                .arg(time.second(), 2, 10, QLatin1Char('0'))
                .arg(time.msec(), 3, 10, QLatin1Char('0'));
    // Appended after the milliseconds: 589 ms and 793 µs give ".589793", and 7 µs gives ".589007".
    if (microsecond != 0) {
        text += QStringLiteral("%1").arg(microsecond, 3, 10, QLatin1Char('0'));
    }
    return text;
}

} // namespace

Timestamp::Timestamp(QDateTime dateTime, int microsecond)
    : _dateTime(std::move(dateTime))
    , _microsecond(microsecond)
    , _text(formatLocal(_dateTime, _microsecond)) {}

Timestamp Timestamp::now() {
    using namespace std::chrono;
    const qint64 sinceEpochUs =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Floor division keeps the remainder in 0..999 also before 1970.
    qint64 ms = sinceEpochUs / 1000;
    qint64 us = sinceEpochUs % 1000;
    // For -1500 µs the division gives -1 and the remainder -500, which become ms -2 and us 500.
    if (us < 0) {
        us += 1000;
        ms -= 1;
    }
    return Timestamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), static_cast<int>(us));
}

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime, int microsecond) {
    // Clamps to 0..999: 1500 becomes 999 and -3 becomes 0.
    return Timestamp(dateTime.toLocalTime(), qBound(0, microsecond, 999));
}

QString Timestamp::toText(const QDateTime& dateTime) {
    return formatLocal(dateTime.toLocalTime(), 0);
}
