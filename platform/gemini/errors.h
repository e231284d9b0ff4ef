#pragma once

// Failures of the Gemini client. Callers tell these apart:
// - NetworkError: no usable answer (no connection, timeout, an answer that is not the
//   service's own). Worth retrying later.
// - ApiError: the service answered with its error object (HTTP status, "status" such as
//   "INVALID_ARGUMENT" or "RESOURCE_EXHAUSTED", and its message).
// - BlockedError: the service answered, but withheld the text (the prompt was blocked, or the
//   answer stopped for safety or recitation).
// - CancelledError: the caller asked the request to stop.
// No error text produced here ever contains the API key or a request body.

#include "platform/error.h"

#include <QString>

namespace gemini {

class Error : public brelo::Error {
public:
    using brelo::Error::Error;
};

class NetworkError : public brelo::NetworkFailure<Error> {
public:
    using NetworkFailure::NetworkFailure;
};

class ApiError : public Error {
public:
    ApiError(QString message, QString status, int httpStatus);

    // The service's status name, e.g. "PERMISSION_DENIED"; empty when none was given.
    [[nodiscard]] const QString& status() const noexcept { return m_status; }
    [[nodiscard]] int httpStatus() const noexcept { return m_httpStatus; }

private:
    QString m_status;
    int m_httpStatus = 0;
};

class BlockedError : public Error {
public:
    // `reason` is the block reason ("SAFETY", ...) or the finish reason of the candidate.
    BlockedError(QString message, QString reason);

    [[nodiscard]] const QString& reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

class CancelledError : public Error {
public:
    CancelledError();
};

} // namespace gemini
