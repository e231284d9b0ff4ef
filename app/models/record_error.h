#pragma once

#include <QString>
#include <stdexcept>

// A record could not be built from a row or a backend object: a required key is missing or of
// the wrong type, a value breaks its field's rule, or a date-time text does not parse.
class RecordError : public std::runtime_error {
public:
    explicit RecordError(const QString& message)
        : std::runtime_error(message.toStdString())
        , _message(message) {}

    [[nodiscard]] const QString& message() const noexcept { return _message; }

private:
    QString _message;
};
