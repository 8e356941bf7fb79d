#pragma once

#include "Core/Errors.h"
#include "Services/LocalEngineCache.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class HttpTransport;

/// One speech model of the local model store, as the pickers list it.
struct LocalTranscriptionModel {
    /// The model name: its folder name in the store, also its id on the model hub.
    QString id;
    /// The model's folder in the store (a file URL), whether or not it exists.
    QUrl url;
    /// The folder holds a usable model.
    bool isInstalled = false;

    /// The name shown for a model name: "Whisper Small", "Whisper Large v3 Turbo", ...
    static QString displayName(const QString &name);
    /// The short form of the display name of `id`: "Whisper Turbo", "Whisper Large", ...
    QString shortDisplayName() const;

    friend bool operator==(const LocalTranscriptionModel &, const LocalTranscriptionModel &) = default;
};

size_t qHash(const LocalTranscriptionModel &model, size_t seed = 0) noexcept;

/// A failure of the on-device transcription service, with the German sentence the user reads.
class LocalTranscriptionError : public UserFacingError {
public:
    enum class Kind {
        /// The model's folder is missing or holds no usable model; the payload is the folder.
        modelMissing,
        /// A download ended without a complete model file; the payload is the model name.
        downloadedModelInvalid,
        /// The recording gave no text.
        noText,
        /// The name is none of the models the hub offers; the payload is the model name.
        modelNotDownloadable,
        /// The hub answered the download with an HTTP error; the payload is the status code.
        downloadFailed,
    };

    static LocalTranscriptionError modelMissing(const QString &folderPath);
    static LocalTranscriptionError downloadedModelInvalid(const QString &modelName);
    static LocalTranscriptionError noText();
    static LocalTranscriptionError modelNotDownloadable(const QString &modelName);
    static LocalTranscriptionError downloadFailed(int httpStatus);

    Kind kind() const noexcept { return m_kind; }
    /// The folder path, the model name or the status code as text; empty for `noText`.
    const QString &payload() const noexcept { return m_payload; }

private:
    LocalTranscriptionError(Kind kind, QString payload, QString description);
    Kind m_kind;
    QString m_payload;
};

/// Speech to text on this computer with the program's Whisper engine, and the local model store:
/// models/ggml/<model name>/ggml-model.bin under the program's data folder, temporary downloads in
/// models/downloads/<UUID>/.
///
/// The static functions touch only the file system, never fail and may run on any thread. The
/// operations of the shared instance block and belong on worker threads (never the main thread);
/// they may run concurrently. The instance keeps the loaded engine in a `LocalEngineCache`.
///
/// A model file is checked whole when it is installed. One that the engine finds damaged when it
/// loads is set aside, so that the model counts as not installed and can be installed again.
///
/// Model names come from the settings file. A name that could leave the model store (one with
/// "/", "\", "..", a leading "." or a control character) is treated as a model that is not there.
class LocalTranscriptionService {
public:
    /// Progress of a download, a fraction from 0 to 1, called on the downloading thread a few
    /// times a second at most (and once with 1.0 at the end).
    using ProgressHandler = std::function<void(double fraction)>;

    /// The model used when a name is blank, and the first of the recommended models.
    static QString smallModelName(); // "openai_whisper-small_216MB"
    static QString largeTurboModelName(); // "openai_whisper-large-v3-v20240930_turbo_632MB"
    static QString largeModelName(); // "openai_whisper-large-v3-v20240930_626MB"

    /// The one instance of the program.
    static LocalTranscriptionService &shared();

    // Model store (static).

    /// The name trimmed of white space and line breaks; the small model's name when nothing is left.
    static QString normalizedModelName(const QString &name);
    /// Whether the store holds a usable model under this (normalized) name.
    static bool isModelInstalled(const QString &name);
    /// The usable models of the store: small, large turbo, large, then the others by display name.
    static QList<LocalTranscriptionModel> installedModels();
    /// The name to load: the normalized name when installed, else the first installed model, else
    /// the normalized name.
    static QString resolvedModelName(const QString &name);
    /// The picker's list: the three recommended models (installed or not), then every other
    /// installed model, each name once.
    static QList<LocalTranscriptionModel> modelOptions();
    /// The model's page on the model hub.
    static QUrl modelPageURL(const QString &name);
    static QUrl recommendedFastModelPageURL();
    static QUrl fastModelPageURL();
    static QUrl largeModelPageURL();

    /// The folder of the store (models/ggml under the program's data folder).
    static QString modelsDirectory();

    // Operations of the shared instance (blocking; worker threads only).

    /// Makes sure the engine for the resolved model is loaded. Throws LocalTranscriptionError
    /// (modelMissing) or the engine's error; Cancelled when `stop` fires while it waits for
    /// another thread's load of the same model.
    void prepare(const QString &modelName, std::stop_token stop = {});

    /// Downloads the model from the model hub and installs it; returns its folder (a file URL).
    /// A model that is already usable is not downloaded (the handler gets 1.0 once). Throws
    /// LocalTranscriptionError, HttpError, Cancelled or a file-system error; after any failure
    /// no temporary download is left and the installed models are as they were.
    QUrl downloadAndInstall(
        const QString &modelName, const ProgressHandler &progressHandler, std::stop_token stop = {});

    /// The text of the recording at `audioFilePath`, decoded to 16 kHz mono, in `language` (a code
    /// such as "de"; blank: the engine detects it). The file is neither changed nor deleted.
    /// Throws LocalTranscriptionError (modelMissing, noText), the engine's or the decoder's
    /// error, or Cancelled when `stop` fires.
    QString transcribe(const QString &audioFilePath, const QString &language, const QString &modelName,
        std::stop_token stop = {});

    /// The HTTP transport for downloads; the application installs the real one at start.
    void setHttpTransport(std::shared_ptr<HttpTransport> transport);

    // For tests only.

    /// Ends the decoding of each 30 s window after `tokens` tokens (0: the program's own limit),
    /// so that a test model's endless gibberish stays short. Set before the first run.
    void limitDecodedTokensForTesting(int tokens) { m_decodedTokenLimit = tokens; }

    /// An instance of its own, with no engine loaded: tests use it; the program uses shared().
    LocalTranscriptionService();
    ~LocalTranscriptionService();
    LocalTranscriptionService(const LocalTranscriptionService &) = delete;
    LocalTranscriptionService &operator=(const LocalTranscriptionService &) = delete;

private:
    LocalEngineCache m_engines;
    std::mutex m_transportMutex;
    std::shared_ptr<HttpTransport> m_transport;
    int m_decodedTokenLimit = 0;
};
