#pragma once

#include <QDateTime>
#include <QString>

// One moment as the application writes it: local date and time in ISO 8601 extended form
// without a zone, with milliseconds, and with three more digits of microseconds only when
// these are not zero ("2025-03-14T09:26:53.589" or "2025-03-14T09:26:53.589793").
// An operation takes one Timestamp and writes its text to every column and row it touches.
class Timestamp {
public:
    // The current local time, to the microsecond where the system clock offers it.
    [[nodiscard]] static Timestamp now();

    // The given moment in local time; `microsecond` (0 to 999) refines its milliseconds.
    [[nodiscard]] static Timestamp fromDateTime(const QDateTime& dateTime, int microsecond = 0);

    // The text form of a moment (converted to local time), without microseconds.
    [[nodiscard]] static QString toText(const QDateTime& dateTime);

    // The moment in local time, to the millisecond.
    [[nodiscard]] const QDateTime& dateTime() const { return _dateTime; }
    // The microseconds beyond dateTime()'s milliseconds, 0 to 999.
    [[nodiscard]] int microsecond() const { return _microsecond; }
    // The text form, formatted once.
    [[nodiscard]] const QString& text() const { return _text; }

    friend bool operator==(const Timestamp& a, const Timestamp& b) {
        return a._dateTime == b._dateTime && a._microsecond == b._microsecond;
    }

private:
    Timestamp(QDateTime dateTime, int microsecond);

    QDateTime _dateTime;
    int _microsecond = 0;
    QString _text;
};
