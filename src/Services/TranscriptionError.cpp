/*
 * Builds transcription errors through one factory per kind, each giving the base class a German
 * description for the user and keeping the bare message separately.
 */
#include "Services/TranscriptionError.h"

TranscriptionError::TranscriptionError(Kind kind, const QString &message, const QString &description)
    : UserFacingError(description)
    , m_kind(kind)
    , m_message(message)
{ }

TranscriptionError TranscriptionError::networkError(const QString &message)
{
    return { Kind::networkError, message, QStringLiteral("Netzwerkfehler: ") + message };
}

TranscriptionError TranscriptionError::apiError(const QString &message, int status)
{
    TranscriptionError error(Kind::apiError, message, QStringLiteral("OpenAI-Fehler: ") + message);
    // The constructor takes no status, so it is set afterwards; the other factories leave the
    // member's initial value.
    error.m_status = status;
    return error;
}

TranscriptionError TranscriptionError::noFile()
{
    return { Kind::noFile, {}, QStringLiteral("Keine Audio-Datei gefunden") };
}

TranscriptionError TranscriptionError::notConfigured()
{
    return { Kind::notConfigured, {},
        QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.") };
}
