#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class FileOperations;
class HttpTransport;

/// Downloads a speech model from the model hub and installs it into the local model store: into
/// a work folder under models/downloads first (models/downloads/<UUID>/model), checked whole,
/// then put in the place of the model's folder in one step, replacing whatever that held. The
/// two folders swap names at once, so that a kill or a failure at any moment leaves the old model
/// or the new one; the old one then goes with the work folder. Where the file system cannot swap
/// two folders, the old one is moved aside into the work folder (<UUID>/replaced/<name>) first
/// and back when the new one cannot take its place; a run that ends between the two moves leaves
/// it there for the next launch to put back (LaunchCleanup). Blocking; worker threads only.
/// Installations of different models may run at once.
class LocalModelInstaller {
public:
    /// Where a model moved aside waits, in the work folder of its installation.
    static const QString replacedFolderName; // "replaced"

    /// What a download may take. A body longer than the model's file (or than its announced
    /// length) ends the download at once; so does a pace under the floor over a whole window.
    struct Limits {
        /// The longest body taken, in bytes; zero: the catalog's size of the model.
        std::int64_t largestFile = 0;
        /// Body bytes a second: a line this slow would need hours for the smallest model, and a
        /// server that trickles stays under it.
        std::int64_t slowestPace = 8 * 1024;
        std::chrono::milliseconds slowPaceWindow { 60'000 };
    };

    /// Installs through `files`; a test hands in file operations that fail, or limits it can reach.
    LocalModelInstaller(FileOperations &files, Limits limits);
    explicit LocalModelInstaller(FileOperations &files);
    LocalModelInstaller();

    /// Progress of a download, a fraction from 0 to 1, called on the downloading thread a few
    /// times a second at most (and once with 1.0 at the end).
    using ProgressHandler = std::function<void(double fraction)>;

    /// The HTTP transport for downloads; the application installs the real one at start.
    void setHttpTransport(std::shared_ptr<HttpTransport> transport);

    /// Downloads the model of a normalized name and puts it in place of the model's folder,
    /// whatever that held; returns the folder (a file URL). The download must be the hub's file:
    /// its size and, where the hub publishes one, its SHA-1 as the catalog has them. A body that
    /// ends short of the size throws downloadedModelInvalid (cut short), any other file
    /// downloadedModelUnexpected. Throws LocalTranscriptionError,
    /// HttpError, Cancelled or a file-system error (downloadTooLarge and downloadTooSlow for a
    /// download over its limits); after any failure the store is as it was and
    /// no work folder is left (but for the rare one that holds a model the file system would not
    /// move back, which the next launch puts in its place).
    QUrl install(const QString &name, const ProgressHandler &progressHandler, std::stop_token stop = {});

private:
    FileOperations &m_files;
    Limits m_limits;
    std::mutex m_transportMutex;
    std::shared_ptr<HttpTransport> m_transport;
};
