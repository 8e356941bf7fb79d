#include "Services/LocalTranscriptionService.h"

#include "Core/PrivateFiles.h"
#include "Platform/HttpClient.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Services/LocalModelStore.h"
#include "Services/TextUtilities.h"
#include "SpeechEngine/SpeechEngine.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

// ---- LocalTranscriptionModel

namespace {

// The first key a model name contains gives its two display names.
struct DisplayNames {
    QLatin1String key;
    QLatin1String full;
    QLatin1String shortName;
};
const DisplayNames displayNames[] = {
    { QLatin1String("small"), QLatin1String("Whisper Small"), QLatin1String("Whisper Small") },
    { QLatin1String("base"), QLatin1String("Whisper Base"), QLatin1String("Whisper Base") },
    { QLatin1String("tiny"), QLatin1String("Whisper Tiny"), QLatin1String("Whisper Tiny") },
    { QLatin1String("turbo"), QLatin1String("Whisper Large v3 Turbo"), QLatin1String("Whisper Turbo") },
    { QLatin1String("large-v3"), QLatin1String("Whisper Large v3"), QLatin1String("Whisper Large") },
};

const DisplayNames *knownDisplayNames(const QString &name)
{
    for (const DisplayNames &names : displayNames) {
        if (name.contains(names.key))
            return &names;
    }
    return nullptr;
}

} // namespace

QString LocalTranscriptionModel::displayName(const QString &name)
{
    if (const DisplayNames *known = knownDisplayNames(name))
        return known->full;
    QString shown = name;
    shown.remove(QLatin1String("openai_"));
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    shown.replace(QLatin1Char('-'), QLatin1Char(' '));
    return shown;
}

QString LocalTranscriptionModel::shortDisplayName() const
{
    const DisplayNames *known = knownDisplayNames(id);
    return known ? QString(known->shortName) : displayName(id);
}

size_t qHash(const LocalTranscriptionModel &model, size_t seed) noexcept
{
    return qHashMulti(seed, model.id, model.url, model.isInstalled);
}

// ---- LocalTranscriptionError

LocalTranscriptionError::LocalTranscriptionError(Kind kind, QString payload, QString description)
    : UserFacingError(std::move(description))
    , m_kind(kind)
    , m_payload(std::move(payload))
{ }

LocalTranscriptionError LocalTranscriptionError::modelMissing(const QString &folderPath)
{
    return { Kind::modelMissing, folderPath, QStringLiteral("Lokales Modell fehlt: ") + folderPath };
}

LocalTranscriptionError LocalTranscriptionError::downloadedModelInvalid(const QString &modelName)
{
    return { Kind::downloadedModelInvalid, modelName,
        QStringLiteral("Das geladene Modell ist unvollständig: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::noText()
{
    return { Kind::noText, QString(), QStringLiteral("Das lokale Modell hat keinen Text erkannt.") };
}

LocalTranscriptionError LocalTranscriptionError::modelNotDownloadable(const QString &modelName)
{
    return { Kind::modelNotDownloadable, modelName,
        QStringLiteral("Dieses Modell kann nicht heruntergeladen werden: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::downloadFailed(int httpStatus)
{
    const QString status = QString::number(httpStatus);
    return { Kind::downloadFailed, status,
        QStringLiteral("Der Download des Modells ist fehlgeschlagen (HTTP-Status %1).").arg(status) };
}

// ---- Model store

QString LocalTranscriptionService::smallModelName()
{
    return QStringLiteral("openai_whisper-small_216MB");
}

QString LocalTranscriptionService::largeTurboModelName()
{
    return QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
}

QString LocalTranscriptionService::largeModelName()
{
    return QStringLiteral("openai_whisper-large-v3-v20240930_626MB");
}

namespace {

// The recommended models, in the order the pickers show them first.
int recommendedRank(const QString &name)
{
    if (name == LocalTranscriptionService::smallModelName())
        return 0;
    if (name == LocalTranscriptionService::largeTurboModelName())
        return 1;
    if (name == LocalTranscriptionService::largeModelName())
        return 2;
    return 3;
}

LocalTranscriptionModel modelRecord(const QString &name, bool installed)
{
    return { name, QUrl::fromLocalFile(LocalModelStore::modelFolder(name)), installed };
}

} // namespace

QString LocalTranscriptionService::normalizedModelName(const QString &name)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    return trimmed.isEmpty() ? smallModelName() : trimmed;
}

bool LocalTranscriptionService::isModelInstalled(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    return LocalModelStore::isSafeModelName(normalized)
        && LocalModelStore::isUsableModel(LocalModelStore::modelFolder(normalized));
}

QList<LocalTranscriptionModel> LocalTranscriptionService::installedModels()
{
    // Hidden entries are skipped by the filter; unsafe names could be listed but never loaded,
    // so they are left out too.
    const QDir store(LocalModelStore::modelsDirectory());
    QList<LocalTranscriptionModel> models;
    for (const QString &entry :
        store.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (LocalModelStore::isSafeModelName(entry)
            && LocalModelStore::isUsableModel(LocalModelStore::modelFolder(entry)))
            models.append(modelRecord(entry, true));
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(models.begin(), models.end(), [&](const auto &a, const auto &b) {
        const int rankA = recommendedRank(a.id);
        const int rankB = recommendedRank(b.id);
        if (rankA != rankB)
            return rankA < rankB;
        if (rankA < 3)
            return false;
        return collator.compare(
                   LocalTranscriptionModel::displayName(a.id), LocalTranscriptionModel::displayName(b.id))
            < 0;
    });
    return models;
}

QString LocalTranscriptionService::resolvedModelName(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    if (isModelInstalled(normalized))
        return normalized;
    const QList<LocalTranscriptionModel> installed = installedModels();
    return installed.isEmpty() ? normalized : installed.first().id;
}

QList<LocalTranscriptionModel> LocalTranscriptionService::modelOptions()
{
    const QList<LocalTranscriptionModel> installed = installedModels();
    QHash<QString, LocalTranscriptionModel> installedById;
    QStringList candidates { smallModelName(), largeTurboModelName(), largeModelName() };
    for (const LocalTranscriptionModel &model : installed) {
        installedById.insert(model.id, model);
        candidates.append(model.id);
    }

    QList<LocalTranscriptionModel> options;
    QSet<QString> taken;
    for (const QString &candidate : candidates) {
        const QString name = normalizedModelName(candidate);
        if (taken.contains(name))
            continue;
        taken.insert(name);
        const auto found = installedById.constFind(name);
        options.append(found != installedById.cend() ? *found : modelRecord(name, false));
    }
    return options;
}

QUrl LocalTranscriptionService::modelPageURL(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    return LocalModelStore::pageURL(LocalModelStore::hubFileName(normalized).value_or(normalized));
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

// Downloads have no overall time limit (hundreds of megabytes on a slow line), only one for a
// stalled transfer.
constexpr std::chrono::milliseconds downloadIdleTimeout { 60'000 };
// The main thread needs a few progress updates a second, not one per received block.
constexpr std::chrono::milliseconds progressInterval { 250 };

std::filesystem::path fileSystemPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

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

// Calls the handler with the fraction received, at most every `progressInterval`.
class ThrottledProgress {
public:
    explicit ThrottledProgress(const LocalTranscriptionService::ProgressHandler &handler)
        : m_handler(handler)
    { }

    void operator()(std::int64_t received, std::int64_t expected)
    {
        if (!m_handler)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_reported && now - m_lastReport < progressInterval)
            return;
        m_reported = true;
        m_lastReport = now;
        double fraction = expected > 0 ? static_cast<double>(received) / static_cast<double>(expected) : 0.0;
        if (!std::isfinite(fraction))
            fraction = 0.0;
        m_handler(std::clamp(fraction, 0.0, 1.0));
    }

private:
    const LocalTranscriptionService::ProgressHandler &m_handler;
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_lastReport;
};

// Removes the temporary download folder however the download ends.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
        std::filesystem::create_directories(m_path);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Why the model file at `path` cannot be used, found without reading its weights; none when it
// checks out.
std::optional<speechengine::ModelError> modelFileError(const QString &path)
{
    try {
        speechengine::Model::checkFile(fileSystemPath(path));
    } catch (const speechengine::ModelError &error) {
        return error;
    }
    return std::nullopt;
}

bool holdsDamagedModel(const QString &folder)
{
    const auto error = modelFileError(folder + QLatin1Char('/') + LocalModelStore::modelFileName);
    return error && error->kind() == speechengine::ModelError::Kind::damaged;
}

// The model of a name of the store. A file the engine finds damaged is set aside, so that the
// model counts as not installed and the views offer to install it again.
std::shared_ptr<const speechengine::Model> loadInstalledModel(const QString &name)
{
    const QString folder = LocalModelStore::modelFolder(name);
    if (!LocalModelStore::isSafeModelName(name) || !LocalModelStore::isUsableModel(folder))
        throw LocalTranscriptionError::modelMissing(folder);
    try {
        return speechengine::Model::loadFolder(fileSystemPath(folder));
    } catch (const speechengine::ModelError &error) {
        // The file is looked at again first: an installation may have put a sound one in its
        // place while the damaged one was loading.
        if (error.kind() == speechengine::ModelError::Kind::damaged && holdsDamagedModel(folder))
            LocalModelStore::setAsideDamagedModel(folder);
        throw;
    }
}

} // namespace

LocalTranscriptionService::LocalTranscriptionService()
    : m_engines(loadInstalledModel)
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
    std::lock_guard lock(m_transportMutex);
    m_transport = std::move(transport);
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
    const std::shared_ptr<const speechengine::Model> model = m_engines.model(resolvedModelName(modelName), stop);

    std::vector<float> samples;
    try {
        samples = decodeAudioFileTo16kMono(fileSystemPath(audioFilePath), stop);
    } catch (const AudioDecodeError &) {
        if (stop.stop_requested())
            throw Cancelled();
        throw;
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
    if (!LocalModelStore::isSafeModelName(name))
        throw LocalTranscriptionError::modelNotDownloadable(name);
    const QString target = LocalModelStore::modelFolder(name);
    const auto finish = [&] {
        if (progressHandler)
            progressHandler(1.0);
        return QUrl::fromLocalFile(target);
    };
    // A damaged file that has not been loaded yet still has the magic: it is replaced too.
    if (LocalModelStore::isUsableModel(target) && !holdsDamagedModel(target))
        return finish();
    const std::optional<QString> hubFile = LocalModelStore::hubFileName(name);
    if (!hubFile)
        throw LocalTranscriptionError::modelNotDownloadable(name);

    std::shared_ptr<HttpTransport> transport;
    {
        std::lock_guard lock(m_transportMutex);
        transport = m_transport;
    }
    if (!transport)
        throw UserFacingError(
            QStringLiteral("Modelle können nicht heruntergeladen werden: keine Netzwerkanbindung."));

    // The data folder is private to the user; the model folders below it inherit that shelter.
    ensurePrivateDirectory(LocalModelStore::dataDirectory());
    std::filesystem::create_directories(fileSystemPath(LocalModelStore::modelsDirectory()));
    const TemporaryFolder download(fileSystemPath(LocalModelStore::downloadsDirectory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const QString downloadedFolder = QFile::decodeName(download.path().c_str());
    const QString downloadedFile = downloadedFolder + QLatin1Char('/') + LocalModelStore::modelFileName;

    const HttpClient client(transport,
        { .idleTimeout = downloadIdleTimeout,
            .totalTimeout = std::chrono::milliseconds::zero(),
            .followRedirects = true });
    ThrottledProgress progress(progressHandler);
    const HttpDownloadResult result = client.download(
        { .method = HttpMethod::get,
            .url = LocalModelStore::downloadURL(*hubFile),
            .headers = {},
            .body = {} },
        downloadedFile, [&](std::int64_t received, std::int64_t expected) { progress(received, expected); },
        stop);
    if (result.status < 200 || result.status > 299)
        throw LocalTranscriptionError::downloadFailed(result.status);

    // Installed only when complete and a model the engine can load: a body cut short, an error
    // page served with status 200 or a damaged file must not count as installed.
    const qint64 size = QFileInfo(downloadedFile).size();
    const bool complete = result.expectedLength < 0
        || (result.receivedLength == result.expectedLength && size == result.expectedLength);
    if (!complete || !LocalModelStore::isUsableModel(downloadedFolder) || modelFileError(downloadedFile))
        throw LocalTranscriptionError::downloadedModelInvalid(name);

    // remove_all takes a symbolic link away without following it.
    std::filesystem::remove_all(fileSystemPath(target));
    std::filesystem::rename(download.path(), fileSystemPath(target));
    m_engines.forget(name);
    return finish();
}
