#pragma once

#include "Platform/HttpClient.h"
#include "Services/OpenAIAPI.h"
#include "Services/TranscriptionError.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

/// Turns an audio file into text with OpenAI's transcription API ("whisper-1") and the user's key.
///
/// Both calls block until the upload has ended; call them on a worker thread. The upload runs on a
/// thread of its own that a caller's cancellation does not reach: it always runs to its end, and
/// the caller then receives its outcome. Errors: TranscriptionError, FileReadError, and the
/// transport's HttpError unchanged. Several uploads may run at once.
class TranscriptionService {
public:
    /// `apiBaseURL` replaces OpenAI's address in tests.
    explicit TranscriptionService(
        std::shared_ptr<HttpTransport> transport, QUrl apiBaseURL = OpenAIAPI::baseURL());

    /// Uploads a dictation recording as "audio.m4a" (60 s time-outs) and returns the trimmed text.
    /// The recording is deleted when the upload ends, whatever its outcome; only without a stored
    /// key (notConfigured, nothing read or sent) is it kept.
    QString transcribe(const QString &audioPath, const QStringList &customTerms,
        const std::optional<QString> &language) const;

    /// Uploads an imported file under its own name and the MIME type of its extension (180 s idle,
    /// 300 s in all) and returns the trimmed text. The file is never deleted.
    QString transcribeFile(
        const QString &path, const QStringList &customTerms, const std::optional<QString> &language) const;

    /// The accepted extensions, lower case; callers lower-case a file's extension before testing.
    static const QStringList &supportedFileExtensions();

    /// The MIME type announced for an extension, ignoring letter case; "audio/mpeg" for any other.
    static QString mimeType(const QString &extension);

private:
    struct Upload;
    static QString upload(const HttpClient &client, const Upload &upload);
    static QString performUpload(const HttpClient &client, const Upload &upload);

    std::shared_ptr<HttpTransport> m_transport;
    HttpClient m_recordingClient;
    QUrl m_transcriptionsURL;
};
