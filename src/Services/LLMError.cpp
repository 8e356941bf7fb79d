/*
 * Builds each failure through a factory that sets the kind, the payload and the German text
 * together, so the three always match. The text goes to the base class, while the payload stays
 * here without its prefix.
 */
#include "Services/LLMError.h"

LLMError::LLMError(Kind kind, const QString &message, const QString &description)
    : UserFacingError(description)
    , m_kind(kind)
    , m_message(message)
{ }

LLMError LLMError::networkError(const QString &message)
{
    // For "timeout", message() returns "timeout" and the user reads "Verbindungsproblem: timeout".
    return { Kind::networkError, message, QStringLiteral("Verbindungsproblem: ") + message };
}

LLMError LLMError::apiError(const QString &message)
{
    return { Kind::apiError, message, QStringLiteral("Fehler vom Sprachmodell: ") + message };
}

LLMError LLMError::notConfigured()
{
    return { Kind::notConfigured, {},
        QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.") };
}

LLMError LLMError::noContent()
{
    return { Kind::noContent, {}, QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") };
}

LLMError LLMError::ollamaUnreachable()
{
    return { Kind::ollamaUnreachable, {},
        QStringLiteral(
            "Lokales Sprachmodell (Ollama) nicht erreichbar. Läuft der Ollama-Server? Starte ihn mit "
            "»ollama serve« oder über den Systemdienst »ollama«.") };
}
