#pragma once

#include <QString>
#include <stdexcept>

namespace powersync {

// A failure of the sync client that is not an SQLite error: a closed database, a missing row,
// a sync protocol or service error.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}

    [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace powersync
