#include "Services/LocalModelInstaller.h"

#include "Core/NativePath.h"
#include "Core/PrivateFiles.h"
#include "Platform/HttpClient.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionError.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

namespace {

// Downloads have no overall time limit (hundreds of megabytes on a slow line), only one for a
// stalled transfer.
constexpr std::chrono::milliseconds downloadIdleTimeout { 60'000 };
// The main thread needs a few progress updates a second, not one per received block.
constexpr std::chrono::milliseconds progressInterval { 250 };

// Calls the handler with the fraction received, at most every `progressInterval`.
class ThrottledProgress {
public:
    explicit ThrottledProgress(const LocalModelInstaller::ProgressHandler &handler)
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
    const LocalModelInstaller::ProgressHandler &m_handler;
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

} // namespace

void LocalModelInstaller::setHttpTransport(std::shared_ptr<HttpTransport> transport)
{
    std::lock_guard lock(m_transportMutex);
    m_transport = std::move(transport);
}

QUrl LocalModelInstaller::install(
    const QString &name, const ProgressHandler &progressHandler, std::stop_token stop)
{
    if (!LocalModelStore::isSafeModelName(name))
        throw LocalTranscriptionError::modelNotDownloadable(name);
    const QString target = LocalModelStore::modelFolder(name);
    const std::optional<QString> hubFile = LocalModelCatalog::hubFileName(name);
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
    std::filesystem::create_directories(nativePath(LocalModelStore::modelsDirectory()));
    const TemporaryFolder download(nativePath(LocalModelStore::downloadsDirectory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const QString downloadedFile
        = QFile::decodeName(download.path().c_str()) + QLatin1Char('/') + LocalModelStore::modelFileName;

    const HttpClient client(transport,
        { .idleTimeout = downloadIdleTimeout,
            .totalTimeout = std::chrono::milliseconds::zero(),
            .followRedirects = true });
    ThrottledProgress progress(progressHandler);
    const HttpDownloadResult result = client.download(
        { .method = HttpMethod::get,
            .url = LocalModelCatalog::downloadURL(*hubFile),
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
    if (!complete || LocalModelStore::checkFile(downloadedFile) != LocalModelStore::FileState::usable)
        throw LocalTranscriptionError::downloadedModelInvalid(name);

    // remove_all takes a symbolic link away without following it.
    std::filesystem::remove_all(nativePath(target));
    std::filesystem::rename(download.path(), nativePath(target));
    if (progressHandler)
        progressHandler(1.0);
    return QUrl::fromLocalFile(target);
}
