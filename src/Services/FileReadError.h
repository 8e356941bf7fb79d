#pragma once

#include "Core/Errors.h"

/// A file the user or the recorder handed over could not be read.
class FileReadError : public UserFacingError {
public:
    explicit FileReadError(const QString &path);
};
