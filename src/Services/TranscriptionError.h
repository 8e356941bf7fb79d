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
    /// `status`: the HTTP status of the answer that carried the error.
    static TranscriptionError apiError(const QString &message, int status = 0);
    static TranscriptionError noFile();
    static TranscriptionError notConfigured();

    Kind kind() const noexcept { return m_kind; }
    /// The payload of networkError and apiError; empty for the others.
    const QString &message() const noexcept { return m_message; }
    /// The HTTP status of an apiError's answer; 0 when there was none.
    int status() const noexcept { return m_status; }
    /// A failure that the same request may not meet again later: no network, no answer or one that
    /// is not a transcription, too many requests (429), a fault of the server (5xx).
    bool isTransient() const noexcept
    {
        return m_kind == Kind::networkError
            || (m_kind == Kind::apiError && (m_status == 429 || m_status >= 500));
    }
    /// A failure that only another key cures: none could be read, or OpenAI refused it (401).
    bool needsNewKey() const noexcept
    {
        return m_kind == Kind::notConfigured || (m_kind == Kind::apiError && m_status == 401);
    }

private:
    TranscriptionError(Kind kind, const QString &message, const QString &description);

    Kind m_kind;
    QString m_message;
    int m_status = 0;
};
