#include "Services/DecodingError.h"

DecodingError::DecodingError()
    : UserFacingError(
        QStringLiteral("Die Antwort konnte nicht gelesen werden, da sie nicht das erwartete Format hat."))
{ }
