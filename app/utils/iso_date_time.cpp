#include "utils/iso_date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace brelo {

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    // [0-9] rather than \d: \d would also match digits of other scripts.
    static const QRegularExpression pattern(
        QStringLiteral("^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
                       "(?:[Tt ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "( ?[Zz]| ?([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) { return match.captured(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    if (!date.isValid()) {
        return std::nullopt;
    }
    int milliseconds = 0;
    if (match.hasCaptured(7)) {
        // Only the first three digits count; finer digits are cut off, never rounded up into
        // the next second.
        milliseconds = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    }
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!time.isValid()) {
        return std::nullopt;
    }

    if (!match.hasCaptured(8)) {
        QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) {
            // The wall-clock time falls into a daylight-saving gap: read it with the offset
            // that held just before the gap, as the clocks would have shown it.
            const QDateTime before = QDateTime(date, time, Qt::UTC).addSecs(-24 * 3600);
            const int offset = before.toLocalTime().offsetFromUtc();
            local = QDateTime(date, time, Qt::UTC).addSecs(-offset).toLocalTime();
        }
        return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    }

    int offsetSeconds = 0;
    if (match.hasCaptured(9)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.captured(9) == QLatin1String("-")) {
            offsetSeconds = -offsetSeconds;
        }
    }
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return utc.isValid() ? std::optional<QDateTime>(utc) : std::nullopt;
}

} // namespace brelo
