#pragma once

#include "Services/LocalEngineCache.h"
#include "Services/LocalModelInstaller.h"
#include "Services/LocalTranscriptionError.h"
#include "Services/LocalTranscriptionModel.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <stop_token>

class HttpTransport;

/// Speech to text on this computer with the program's Whisper engine, on the models of the local
/// model store (LocalModelStore), installed from the model hub (LocalModelInstaller).
///
/// The static functions are the store's and the catalogue's answers by model name: they never
/// fail and may run on any thread. The operations of the shared instance block and belong on
/// worker threads (never the main thread); they may run concurrently. The instance keeps the
/// loaded engine in a `LocalEngineCache`, which follows the model's file: another file put in its
/// place while the program runs is what the next transcription hears.
///
/// A model whose file the store finds damaged is not loaded: it fails with `modelDamaged` and
/// stays as it is until it is installed again.
class LocalTranscriptionService {
public:
    using ProgressHandler = LocalModelInstaller::ProgressHandler;

    /// The model used when a name is blank, and the first of the recommended models.
    static QString smallModelName(); // "openai_whisper-small_216MB"
    static QString largeTurboModelName(); // "openai_whisper-large-v3-v20240930_turbo_632MB"
    static QString largeModelName(); // "openai_whisper-large-v3-v20240930_626MB"

    /// The one instance of the program.
    static LocalTranscriptionService &shared();

    // Models by name (static).

    /// The name trimmed of white space and line breaks; the small model's name when nothing is left.
    static QString normalizedModelName(const QString &name);
    /// Whether the store holds a model under this (normalized) name whose file passed the check.
    static bool isModelInstalled(const QString &name);
    /// Whether the store holds a model file under this (normalized) name that is damaged.
    static bool isModelDamaged(const QString &name);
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

    /// Makes sure the engine for the resolved model is loaded, from the file that is there now.
    /// Throws LocalTranscriptionError (modelMissing, modelDamaged) or the engine's error;
    /// Cancelled when `stop` fires while it waits for another thread's load of the same model.
    void prepare(const QString &modelName, std::stop_token stop = {});

    /// Downloads the model from the model hub and installs it; returns its folder (a file URL).
    /// A model that is already usable is not downloaded (the handler gets 1.0 once); a damaged
    /// one is replaced. Throws LocalTranscriptionError, HttpError, Cancelled or a file-system
    /// error; after any failure no temporary download is left and the installed models are as
    /// they were. An installation drops the loaded engine of the model, so that the next
    /// transcription reads the new file.
    QUrl downloadAndInstall(
        const QString &modelName, const ProgressHandler &progressHandler, std::stop_token stop = {});

    /// The text of the recording at `audioFilePath`, decoded to 16 kHz mono, in `language` (a code
    /// such as "de"; blank: the engine detects it). The file is neither changed nor deleted.
    /// Throws LocalTranscriptionError (modelMissing, modelDamaged, noText; recordingUnreadable or
    /// decodingFailed with the decoder's message), the engine's error, or Cancelled when `stop`
    /// fires.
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
    LocalModelInstaller m_installer;
    int m_decodedTokenLimit = 0;
};
