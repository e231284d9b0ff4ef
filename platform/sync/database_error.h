#pragma once

#include "platform/error.h"

namespace powersync {

// A failure of the sync client that is not an SQLite error: a closed database, a missing row,
// a sync protocol or service error.
class DatabaseError : public brelo::Error {
public:
    using brelo::Error::Error;
};

} // namespace powersync
