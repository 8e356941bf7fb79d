#include "Services/LocalModelInstaller.h"

#include "Core/NativePath.h"
#include "Core/PrivateFiles.h"
#include "Platform/HttpClient.h"
#include "Services/FileOperations.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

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

// Removes the work folder however the installation ends, unless told to keep it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
        std::filesystem::create_directories(m_path);
    }
    ~TemporaryFolder()
    {
        // remove_all takes a symbolic link away without following it.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    QString path() const { return QFile::decodeName(m_path.c_str()); }
    /// Leaves the folder for the next launch: it holds the only copy of a model.
    void keep() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

[[noreturn]] void failToPlace(const QString &from, const QString &to, const std::error_code &error)
{
    throw std::filesystem::filesystem_error(
        "cannot put the model in place", nativePath(from), nativePath(to), error);
}

// Puts the checked folder `incoming` in the place of `target`. What was there ends up in the work
// folder and goes with it; on a failure it is still in its place.
void putInPlace(FileOperations &files, const QString &incoming, const QString &target, const QString &aside,
    TemporaryFolder &work)
{
    std::error_code unknown;
    if (!std::filesystem::exists(std::filesystem::symlink_status(nativePath(target), unknown))) {
        if (const std::error_code error = files.rename(incoming, target))
            failToPlace(incoming, target, error);
        return;
    }
    const std::error_code swapped = files.exchange(incoming, target);
    if (!swapped)
        return;
    if (!isUnsupportedExchange(swapped))
        failToPlace(incoming, target, swapped);

    // This file system cannot swap two folders: the old one goes aside first, and back when the
    // new one cannot take its place.
    std::error_code error;
    std::filesystem::create_directory(nativePath(QFileInfo(aside).path()), error);
    if (!error)
        error = files.rename(target, aside);
    if (error)
        failToPlace(target, aside, error);
    if (const std::error_code failed = files.rename(incoming, target)) {
        if (files.rename(aside, target))
            work.keep();
        failToPlace(incoming, target, failed);
    }
}

} // namespace

const QString LocalModelInstaller::replacedFolderName = QStringLiteral("replaced");

LocalModelInstaller::LocalModelInstaller(FileOperations &files, Limits limits)
    : m_files(files)
    , m_limits(limits)
{ }

LocalModelInstaller::LocalModelInstaller(FileOperations &files)
    : LocalModelInstaller(files, Limits())
{ }

LocalModelInstaller::LocalModelInstaller()
    : LocalModelInstaller(FileOperations::system())
{ }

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
    const std::optional<LocalModelCatalog::HubFileFigures> figures = LocalModelCatalog::hubFileFigures(name);
    if (!hubFile || !figures)
        throw LocalTranscriptionError::modelNotDownloadable(name);
    const std::int64_t largestFile = m_limits.largestFile > 0 ? m_limits.largestFile : figures->size;

    std::shared_ptr<HttpTransport> transport;
    {
        std::lock_guard lock(m_transportMutex);
        transport = m_transport;
    }
    if (!transport)
        throw UserFacingError(
            QStringLiteral("Modelle können nicht heruntergeladen werden: keine Netzwerkanbindung."));

    // The store's folders are private to the user, made again where they went while the program
    // ran; below the data folder only real folders of the user's own are written into.
    const QString store = QFileInfo(LocalModelStore::modelsDirectory()).path();
    const std::pair<QString, FolderLink> folders[]
        = { { LocalModelStore::dataDirectory(), FolderLink::followed }, { store, FolderLink::refused },
              { LocalModelStore::modelsDirectory(), FolderLink::refused },
              { LocalModelStore::downloadsDirectory(), FolderLink::refused } };
    for (const auto &[folder, link] : folders) {
        QString reason;
        if (!ensureOwnPrivateDirectory(folder, link, &reason))
            throw UserFacingError(reason + QLatin1Char('.'));
    }
    TemporaryFolder work(nativePath(LocalModelStore::downloadsDirectory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const QString incoming = work.path() + QStringLiteral("/model");
    std::filesystem::create_directory(nativePath(incoming));
    const QString downloadedFile = incoming + QLatin1Char('/') + LocalModelStore::modelFileName;

    const HttpClient client(transport,
        { .idleTimeout = downloadIdleTimeout,
            .totalTimeout = std::chrono::milliseconds::zero(),
            .followRedirects = true,
            .slowestPace = m_limits.slowestPace,
            .slowPaceWindow = m_limits.slowPaceWindow });
    ThrottledProgress progress(progressHandler);
    // A body that announces or reaches more than the model's size, or more than it announced,
    // ends the transfer at once: an endless answer would fill the disk. One that announces
    // another length than the model's is not the model, and is not taken either.
    std::stop_source refuse;
    bool tooLarge = false;
    bool otherLength = false;
    const std::stop_callback forward(stop, [&refuse] { refuse.request_stop(); });
    // The digest is taken as the body streams: the file is hundreds of megabytes.
    QCryptographicHash digest(QCryptographicHash::Sha1);
    HttpDownloadResult result;
    try {
        result = client.download(
            { .method = HttpMethod::get,
                .url = LocalModelCatalog::downloadURL(*hubFile),
                .headers = {},
                .body = {} },
            downloadedFile,
            [&](std::int64_t received, std::int64_t expected) {
                if (received > largestFile || expected > largestFile
                    || (expected >= 0 && received > expected)) {
                    tooLarge = true;
                    refuse.request_stop();
                    return;
                }
                if (expected >= 0 && expected != figures->size) {
                    otherLength = true;
                    refuse.request_stop();
                    return;
                }
                progress(received, expected);
            },
            [&digest](const char *data, std::size_t size) {
                digest.addData(QByteArrayView(data, qsizetype(size)));
            },
            refuse.get_token());
    } catch (const HttpError &error) {
        if (error.kind() == HttpErrorKind::tooSlow)
            throw LocalTranscriptionError::downloadTooSlow(name);
        throw;
    } catch (const Cancelled &) {
        if (!stop.stop_requested()) {
            if (tooLarge)
                throw LocalTranscriptionError::downloadTooLarge(name);
            if (otherLength)
                throw LocalTranscriptionError::downloadedModelUnexpected(name);
        }
        throw;
    }
    if (result.status < 200 || result.status > 299)
        throw LocalTranscriptionError::downloadFailed(result.status);

    // Installed only when it is the hub's file, whole, and a model the engine can load. A body
    // that ended before the model's size, where nothing said another length, was cut short; an
    // error page served with status 200, a damaged file or another model (any other length, or
    // other bytes where the hub publishes their digest) is not the model's file.
    const qint64 size = QFileInfo(downloadedFile).size();
    const bool announcedAsTheModel = result.expectedLength < 0 || result.expectedLength == figures->size;
    if (announcedAsTheModel && std::min(size, qint64(result.receivedLength)) < figures->size)
        throw LocalTranscriptionError::downloadedModelInvalid(name);
    const bool complete = size == figures->size && result.receivedLength == size && announcedAsTheModel;
    const bool published = figures->sha1.isEmpty() || digest.result() == figures->sha1;
    if (!complete || !published
        || LocalModelStore::checkFile(downloadedFile) != LocalModelStore::FileState::usable)
        throw LocalTranscriptionError::downloadedModelUnexpected(name);

    putInPlace(m_files, incoming, target,
        work.path() + QLatin1Char('/') + replacedFolderName + QLatin1Char('/') + name, work);
    if (progressHandler)
        progressHandler(1.0);
    return QUrl::fromLocalFile(target);
}
