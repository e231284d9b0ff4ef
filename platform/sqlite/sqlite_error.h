#pragma once

#include "platform/error.h"

namespace sqlite {

// A failed SQLite call: the engine's message and its (extended) result code.
class SqliteError : public brelo::Error {
public:
    SqliteError(const QString& message, int code, int extendedCode = 0)
        : brelo::Error(message)
        , m_code(code)
        , m_extendedCode(extendedCode == 0 ? code : extendedCode) {}

    // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
    [[nodiscard]] int code() const noexcept { return m_code; }
    // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
    [[nodiscard]] int extendedCode() const noexcept { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

} // namespace sqlite
