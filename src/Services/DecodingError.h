#pragma once

#include "Core/Errors.h"

/// A server's answer was not JSON of the shape the program reads.
class DecodingError : public UserFacingError {
public:
    DecodingError();
};
