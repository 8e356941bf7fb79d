#pragma once

#include "Core/Errors.h"

#include <QString>

/// A failure of the on-device transcription service, with the German sentence the user reads.
class LocalTranscriptionError : public UserFacingError {
public:
    enum class Kind {
        /// The model's folder is missing or holds no model file; the payload is the folder.
        modelMissing,
        /// The model file is cut short or no Whisper model; the payload is the model name.
        modelDamaged,
        /// A download ended before the whole model file came; the payload is the model name.
        downloadedModelInvalid,
        /// A download brought another file than the model's (another length, other bytes, no
        /// model the engine reads); the payload is the model name.
        downloadedModelUnexpected,
        /// The recording gave no text.
        noText,
        /// The name is none of the models the hub offers; the payload is the model name.
        modelNotDownloadable,
        /// The hub answered the download with an HTTP error; the payload is the status code.
        downloadFailed,
        /// The hub sent or announced more bytes than the model has; the payload is the model name.
        downloadTooLarge,
        /// The download stayed under its pace floor; the payload is the model name.
        downloadTooSlow,
        /// The recording was read and refused (damaged, too long, needing more memory than a
        /// decode may take); the payload is its path.
        recordingUnreadable,
        /// The decoding program failed (missing, does not start, crashed, gave no valid answer or
        /// none in time) or the decode found no memory or process: the recording is not at fault
        /// and may be read another time. The payload is its path.
        decodingFailed,
    };

    static LocalTranscriptionError modelMissing(const QString &folderPath);
    static LocalTranscriptionError modelDamaged(const QString &modelName);
    static LocalTranscriptionError downloadedModelInvalid(const QString &modelName);
    static LocalTranscriptionError downloadedModelUnexpected(const QString &modelName);
    static LocalTranscriptionError noText();
    static LocalTranscriptionError modelNotDownloadable(const QString &modelName);
    static LocalTranscriptionError downloadFailed(int httpStatus);
    static LocalTranscriptionError downloadTooLarge(const QString &modelName);
    static LocalTranscriptionError downloadTooSlow(const QString &modelName);
    /// The two failures of reading a recording, with the decoder's German sentence.
    static LocalTranscriptionError recordingUnreadable(const QString &path, const QString &description);
    static LocalTranscriptionError decodingFailed(const QString &path, const QString &description);

    Kind kind() const noexcept { return m_kind; }
    /// The folder path, the model name, the status code as text or the recording's path; empty for
    /// `noText`.
    const QString &payload() const noexcept { return m_payload; }

private:
    LocalTranscriptionError(Kind kind, QString payload, QString description);
    Kind m_kind;
    QString m_payload;
};
