#pragma once

#include <QString>
#include <stdexcept>

namespace sqlite {

// A failed SQLite call: the engine's message and its (extended) result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const QString& message, int code, int extendedCode = 0)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_code(code)
        , m_extendedCode(extendedCode == 0 ? code : extendedCode) {}

    [[nodiscard]] const QString& message() const noexcept { return m_message; }
    // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
    [[nodiscard]] int code() const noexcept { return m_code; }
    // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
    [[nodiscard]] int extendedCode() const noexcept { return m_extendedCode; }

private:
    QString m_message;
    int m_code;
    int m_extendedCode;
};

} // namespace sqlite
