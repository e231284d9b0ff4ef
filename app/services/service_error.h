#pragma once

#include "platform/error.h"

// A failure of a service operation that the user may be told about, with its fixed message
// ("Not authenticated", "Invalid invite code", ...). Screens show their own short text for it;
// where a failure's text is shown, its form is "Exception: " followed by the message.
class ServiceError : public brelo::Error {
public:
    using brelo::Error::Error;
};
