#pragma once

#include <QString>
#include <stdexcept>
#include <utility>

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

// A request that produced no usable answer (no connection, a timeout, an answer that is not the
// service's own); worth retrying later. `Base` is the client's own error class: each client's
// failures are caught apart from another's.
template <typename Base> class NetworkFailure : public Base {
public:
    // `httpStatus` is 0 when no response arrived at all.
    explicit NetworkFailure(QString message, int httpStatus = 0)
        : Base(std::move(message))
        , m_httpStatus(httpStatus) {}

    [[nodiscard]] int httpStatus() const noexcept { return m_httpStatus; }

private:
    int m_httpStatus = 0;
};

} // namespace brelo
