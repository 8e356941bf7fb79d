#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class HttpTransport;

/// Downloads a speech model from the model hub and installs it into the local model store: into
/// a temporary folder under models/downloads first, checked whole, then moved into place in one
/// step, replacing whatever the model's folder held. Blocking; worker threads only. Installations
/// of different models may run at once.
class LocalModelInstaller {
public:
    /// Progress of a download, a fraction from 0 to 1, called on the downloading thread a few
    /// times a second at most (and once with 1.0 at the end).
    using ProgressHandler = std::function<void(double fraction)>;

    /// The HTTP transport for downloads; the application installs the real one at start.
    void setHttpTransport(std::shared_ptr<HttpTransport> transport);

    /// Downloads the model of a normalized name and puts it in place of the model's folder,
    /// whatever that held; returns the folder (a file URL). Throws LocalTranscriptionError,
    /// HttpError, Cancelled or a file-system error; after any failure no temporary download is
    /// left and the store is as it was.
    QUrl install(const QString &name, const ProgressHandler &progressHandler, std::stop_token stop = {});

private:
    std::mutex m_transportMutex;
    std::shared_ptr<HttpTransport> m_transport;
};
