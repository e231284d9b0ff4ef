/*
 * Builds the auth and REST error types and decides, from an auth refusal's HTTP status, whether
 * the stored session has to be dropped.
 */
#include "platform/supabase/errors.h"

#include <utility>

namespace supabase {

AuthError::AuthError(QString message, QString code, int httpStatus)
    : Error(std::move(message))
    , m_code(std::move(code))
    , m_httpStatus(httpStatus) {}

bool AuthError::invalidatesSession() const noexcept {
    // Example: 400 and 401 give true, while 408, 429, any 5xx and 0 give false.
    return m_httpStatus >= 400 && m_httpStatus < 500 && m_httpStatus != 408 && m_httpStatus != 429;
}

PostgrestError::PostgrestError(QString message, QString code, QString details, QString hint,
                               int httpStatus)
    : Error(std::move(message))
    , m_code(std::move(code))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
    , m_httpStatus(httpStatus) {}

} // namespace supabase
