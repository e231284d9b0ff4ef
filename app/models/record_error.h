#pragma once

#include "platform/error.h"

// A record could not be built from a row or a backend object: a required key is missing or of
// the wrong type, a value breaks its field's rule, or a date-time text does not parse.
class RecordError : public brelo::Error {
public:
    using brelo::Error::Error;
};
