/*
 * Constructors of the client's error types: each passes its message to the shared base and stores
 * the extra detail that callers read back.
 */
#include "platform/gemini/errors.h"

#include <utility>

namespace gemini {

ApiError::ApiError(QString message, QString status, int httpStatus)
    : Error(std::move(message))
    , m_status(std::move(status))
    , m_httpStatus(httpStatus) {}

BlockedError::BlockedError(QString message, QString reason)
    : Error(std::move(message))
    , m_reason(std::move(reason)) {}

CancelledError::CancelledError()
    : Error(QStringLiteral("The request was cancelled")) {}

} // namespace gemini
