#pragma once

#include "Core/Errors.h"

/// Failures of the chat clients, with the German text the user reads.
class LLMError : public UserFacingError {
public:
    enum class Kind {
        networkError, ///< "Verbindungsproblem: " and the message
        apiError, ///< "Fehler vom Sprachmodell: " and the message
        notConfigured, ///< no usable OpenAI API key stored
        noContent, ///< the answer held no text
        ollamaUnreachable, ///< nothing answers at the Ollama address
    };

    static LLMError networkError(const QString &message);
    static LLMError apiError(const QString &message);
    static LLMError notConfigured();
    static LLMError noContent();
    static LLMError ollamaUnreachable();

    Kind kind() const noexcept { return m_kind; }
    /// The payload of networkError and apiError; empty for the others.
    const QString &message() const noexcept { return m_message; }

private:
    LLMError(Kind kind, const QString &message, const QString &description);

    Kind m_kind;
    QString m_message;
};
