#pragma once

#include <QString>
#include <stdexcept>

// A failure of a service operation that the user may be told about, with its fixed message
// ("Not authenticated", "Invalid invite code", ...). Screens show their own short text for it;
// where a failure's text is shown, its form is "Exception: " followed by the message.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const QString& message)
        : std::runtime_error(message.toStdString())
        , _message(message) {}

    [[nodiscard]] const QString& message() const noexcept { return _message; }

private:
    QString _message;
};
