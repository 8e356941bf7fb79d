#include "Services/LocalTranscriptionService.h"

#include "Core/NativePath.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/TextUtilities.h"
#include "SpeechEngine/SpeechEngine.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

// ---- Models by name

QString LocalTranscriptionService::smallModelName()
{
    return LocalModelCatalog::smallModelName();
}

QString LocalTranscriptionService::largeTurboModelName()
{
    return LocalModelCatalog::largeTurboModelName();
}

QString LocalTranscriptionService::largeModelName()
{
    return LocalModelCatalog::largeModelName();
}

QString LocalTranscriptionService::normalizedModelName(const QString &name)
{
    return LocalModelCatalog::normalizedName(name);
}

bool LocalTranscriptionService::isModelInstalled(const QString &name)
{
    return LocalModelStore::modelState(name) == LocalModelStore::FileState::usable;
}

bool LocalTranscriptionService::isModelDamaged(const QString &name)
{
    return LocalModelStore::modelState(name) == LocalModelStore::FileState::damaged;
}

QList<LocalTranscriptionModel> LocalTranscriptionService::installedModels()
{
    return LocalModelStore::installedModels();
}

QString LocalTranscriptionService::resolvedModelName(const QString &name)
{
    return LocalModelStore::resolvedModelName(name);
}

QList<LocalTranscriptionModel> LocalTranscriptionService::modelOptions()
{
    return LocalModelStore::modelOptions();
}

QUrl LocalTranscriptionService::modelPageURL(const QString &name)
{
    return LocalModelCatalog::modelPageURL(name);
}

QUrl LocalTranscriptionService::recommendedFastModelPageURL()
{
    return modelPageURL(smallModelName());
}

QUrl LocalTranscriptionService::fastModelPageURL()
{
    return modelPageURL(largeTurboModelName());
}

QUrl LocalTranscriptionService::largeModelPageURL()
{
    return modelPageURL(largeModelName());
}

QString LocalTranscriptionService::modelsDirectory()
{
    return LocalModelStore::modelsDirectory();
}

// ---- Shared instance

namespace {

// The decoding options of every transcription. Set one by one rather than taken from the
// engine's defaults, so that a change there does not silently change the program's results.
speechengine::TranscribeParams decodingOptions(const QString &language, std::stop_token stop)
{
    speechengine::TranscribeParams params;
    params.language = language.toStdString(); // empty: the engine detects the language
    params.temperature = 0.0f;
    params.temperatureIncrement = 0.2f;
    params.temperatureFallbackCount = 5;
    params.sampleLength = 224;
    params.topK = 5;
    params.compressionRatioThreshold = 2.4f;
    params.logProbThreshold = -1.0f;
    params.firstTokenLogProbThreshold = -1.5f;
    params.noSpeechThreshold = 0.6f;
    params.suppressBlank = false;
    params.stopToken = std::move(stop);
    return params;
}

// The model of a name of the store. A damaged file is not read: the views offer to install it
// again.
std::shared_ptr<const speechengine::Model> loadInstalledModel(const QString &name)
{
    using FileState = LocalModelStore::FileState;
    const QString folder = LocalModelStore::modelFolder(name);
    switch (LocalModelStore::modelState(name)) {
    case FileState::missing:
        throw LocalTranscriptionError::modelMissing(folder);
    case FileState::damaged:
        throw LocalTranscriptionError::modelDamaged(name);
    case FileState::usable:
    case FileState::unusable: // the engine's error says what keeps it from the file
        break;
    }
    try {
        return speechengine::Model::loadFolder(nativePath(folder));
    } catch (const speechengine::ModelError &error) {
        // A file damaged since its check is another version of it: the store checks it again,
        // and the views hear of it.
        if (error.kind() == speechengine::ModelError::Kind::damaged
            && LocalModelStore::modelState(name) == FileState::damaged)
            throw LocalTranscriptionError::modelDamaged(name);
        throw;
    }
}

// The version of the model file a name loads now; looked at before every use of the loaded
// engine. The status of what the path leads to: a link put in the file's place is followed, as
// the load follows it.
std::optional<LocalEngineCache::FileVersion> installedModelVersion(const QString &name)
{
    if (!LocalModelStore::isSafeModelName(name))
        return std::nullopt;
    const QString path
        = LocalModelStore::modelFolder(name) + QLatin1Char('/') + LocalModelStore::modelFileName;
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return LocalEngineCache::FileVersion { .device = info.st_dev,
        .inode = info.st_ino,
        .size = info.st_size,
        .modifiedNanoseconds = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

} // namespace

LocalTranscriptionService::LocalTranscriptionService()
    : m_engines(loadInstalledModel, installedModelVersion)
{ }

LocalTranscriptionService::~LocalTranscriptionService() = default;

LocalTranscriptionService &LocalTranscriptionService::shared()
{
    // Never destroyed: detached workers may still be transcribing while the program exits.
    static auto *const instance = new LocalTranscriptionService;
    return *instance;
}

void LocalTranscriptionService::setHttpTransport(std::shared_ptr<HttpTransport> transport)
{
    m_installer.setHttpTransport(std::move(transport));
}

void LocalTranscriptionService::prepare(const QString &modelName, std::stop_token stop)
{
    m_engines.model(resolvedModelName(modelName), std::move(stop));
}

QString LocalTranscriptionService::transcribe(
    const QString &audioFilePath, const QString &language, const QString &modelName, std::stop_token stop)
{
    speechengine::TranscribeParams params = decodingOptions(trimmedWhitespaceAndNewlines(language), stop);
    if (m_decodedTokenLimit > 0)
        params.sampleLength = std::min(params.sampleLength, m_decodedTokenLimit);
    const std::shared_ptr<const speechengine::Model> model
        = m_engines.model(resolvedModelName(modelName), stop);

    DecodedSamples samples;
    try {
        samples = decodeAudioFileTo16kMono(nativePath(audioFilePath), stop);
    } catch (const AudioDecoderFailure &error) {
        if (stop.stop_requested())
            throw Cancelled();
        throw LocalTranscriptionError::decodingFailed(audioFilePath, QString::fromUtf8(error.what()));
    } catch (const AudioDecodeError &error) {
        if (stop.stop_requested())
            throw Cancelled();
        throw LocalTranscriptionError::recordingUnreadable(audioFilePath, QString::fromUtf8(error.what()));
    }

    std::vector<speechengine::WindowResult> results;
    try {
        // A run that fails or is stopped drops its transcriber; only a finished one is kept.
        std::unique_ptr<speechengine::Transcriber> transcriber = m_engines.takeTranscriber(model);
        results = transcriber->transcribe(samples, params);
        m_engines.returnTranscriber(model, std::move(transcriber));
    } catch (const speechengine::TranscriptionCancelled &) {
        throw Cancelled();
    }

    QStringList texts;
    for (const speechengine::WindowResult &result : results)
        texts.append(QString::fromStdString(result.text));
    const QString text = trimmedWhitespaceAndNewlines(texts.join(QLatin1Char(' ')));
    if (text.isEmpty())
        throw LocalTranscriptionError::noText();
    return text;
}

QUrl LocalTranscriptionService::downloadAndInstall(
    const QString &modelName, const ProgressHandler &progressHandler, std::stop_token stop)
{
    const QString name = normalizedModelName(modelName);
    if (isModelInstalled(name)) {
        if (progressHandler)
            progressHandler(1.0);
        return QUrl::fromLocalFile(LocalModelStore::modelFolder(name));
    }
    const QUrl folder = m_installer.install(name, progressHandler, std::move(stop));
    m_engines.forget(name);
    return folder;
}
