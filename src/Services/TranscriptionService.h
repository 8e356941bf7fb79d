#pragma once

#include "Platform/HttpClient.h"
#include "Services/OpenAIAPI.h"
#include "Services/TranscriptionError.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <stop_token>

/// Turns an audio file into text with OpenAI's transcription API ("whisper-1") and the user's key.
///
/// Both calls block until the upload has ended; call them on a worker thread. A stop request
/// aborts the transfer at once and throws Cancelled. Errors: TranscriptionError, FileReadError,
/// and the transport's HttpError unchanged. Several uploads may run at once. Neither call deletes
/// a file: what becomes of a dictation's recording is the dictation's decision.
class TranscriptionService {
public:
    /// `apiBaseURL` replaces OpenAI's address in tests.
    explicit TranscriptionService(
        std::shared_ptr<HttpTransport> transport, QUrl apiBaseURL = OpenAIAPI::baseURL());

    /// Uploads a dictation recording as "audio.m4a" (60 s time-outs) and returns the trimmed text.
    QString transcribe(const QString &audioPath, const QStringList &customTerms,
        const std::optional<QString> &language, std::stop_token stop = {}) const;

    /// Uploads an imported file under its own name and the MIME type of its extension (180 s idle,
    /// 300 s in all) and returns the trimmed text.
    QString transcribeFile(const QString &path, const QStringList &customTerms,
        const std::optional<QString> &language, std::stop_token stop = {}) const;

    /// The accepted extensions, lower case; callers lower-case a file's extension before testing.
    static const QStringList &supportedFileExtensions();

    /// The MIME type announced for an extension, ignoring letter case; "audio/mpeg" for any other.
    static QString mimeType(const QString &extension);

private:
    struct Upload;
    static QString upload(const HttpClient &client, const Upload &upload, std::stop_token stop);

    std::shared_ptr<HttpTransport> m_transport;
    HttpClient m_recordingClient;
    QUrl m_transcriptionsURL;
};
