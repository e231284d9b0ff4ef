#pragma once

// Failures of the Supabase client. Callers tell three kinds apart:
// - NetworkError: the request produced no usable answer (no connection, timeout, a response
//   that is not the service's own, the client being torn down). Worth retrying later.
// - AuthError: the auth service answered and refused (HTTP status and its error code).
// - PostgrestError: the REST interface answered with its error object.

#include "platform/error.h"

#include <QString>

namespace supabase {

class Error : public brelo::Error {
public:
    using brelo::Error::Error;
};

class NetworkError : public brelo::NetworkFailure<Error> {
public:
    using NetworkFailure::NetworkFailure;
};

class AuthError : public Error {
public:
    AuthError(QString message, QString code, int httpStatus);

    // The service's error code, e.g. "refresh_token_already_used"; empty when none was given.
    [[nodiscard]] const QString& code() const noexcept { return m_code; }
    [[nodiscard]] int httpStatus() const noexcept { return m_httpStatus; }

    // A refusal that says the session itself is no longer valid (as opposed to the service
    // being overloaded or failing): 4xx other than 408 and 429.
    [[nodiscard]] bool invalidatesSession() const noexcept;

private:
    QString m_code;
    int m_httpStatus = 0;
};

// PostgREST's error object: {"code", "message", "details", "hint"}. Absent or null fields are
// null QStrings (isNull()).
class PostgrestError : public Error {
public:
    PostgrestError(QString message, QString code, QString details, QString hint, int httpStatus);

    [[nodiscard]] const QString& code() const noexcept { return m_code; }
    [[nodiscard]] const QString& details() const noexcept { return m_details; }
    [[nodiscard]] const QString& hint() const noexcept { return m_hint; }
    [[nodiscard]] int httpStatus() const noexcept { return m_httpStatus; }

private:
    QString m_code;
    QString m_details;
    QString m_hint;
    int m_httpStatus = 0;
};

} // namespace supabase
