#pragma once

#include "Core/Errors.h"

/// Failures of the OpenAI transcription client, with the German text the user reads.
class TranscriptionError : public UserFacingError {
public:
    enum class Kind {
        networkError, ///< "Netzwerkfehler: " and the message
        apiError, ///< "OpenAI-Fehler: " and the message
        noFile, ///< "Keine Audio-Datei gefunden"
        notConfigured, ///< no usable API key stored
    };

    static TranscriptionError networkError(const QString &message);
    static TranscriptionError apiError(const QString &message);
    static TranscriptionError noFile();
    static TranscriptionError notConfigured();

    Kind kind() const noexcept { return m_kind; }
    /// The payload of networkError and apiError; empty for the others.
    const QString &message() const noexcept { return m_message; }

private:
    TranscriptionError(Kind kind, const QString &message, const QString &description);

    Kind m_kind;
    QString m_message;
};
