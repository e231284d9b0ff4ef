#pragma once

#include <QString>
#include <stdexcept>

namespace brelo {

// The base of every failure this project throws: the message as text, for logs and banners,
// and the same in UTF-8 as what().
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}

    [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace brelo
