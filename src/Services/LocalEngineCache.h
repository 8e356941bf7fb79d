#pragma once

#include "Platform/ScheduledTask.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class QObject;
class Scheduler;

namespace speechengine {
class Model;
class Transcriber;
} // namespace speechengine

/// The loaded speech engine of the on-device service: one model, kept while the same name is
/// asked for and its file stays the same, and the transcriber of its last finished run, whose
/// buffers the next run reuses.
///
/// A model is loaded once: a second request for a name that is still loading waits for that load
/// rather than hold the model twice in memory. Asking for another name replaces the kept model
/// once it has loaded; a failed load leaves the cache as it was. The kept transcriber's buffers
/// (a few hundred megabytes) are freed once no run has finished for `idleBufferLifetime`; the
/// model itself stays loaded.
///
/// The kept model follows its file: every request looks at the file's version first, and one
/// that differs from the version the model was read from (another file put in its place, the
/// file written again, or none there) drops the model and loads the name anew. A load whose file
/// changed while it read it is not used, as it may hold parts of two files: the name is loaded
/// again, up to `loadAttempts` times in all; a file that changes under every one of them is
/// taken as damaged (it is still being written).
///
/// Thread-safe: any thread may ask for models and transcribers at the same time. The state is
/// guarded by a mutex that is never held while a model loads or a transcriber is freed.
class LocalEngineCache {
public:
    /// Loads the model of a name; blocking, called on the asking thread. Throws what stops it.
    using Loader = std::function<std::shared_ptr<const speechengine::Model>(const QString &name)>;

    /// Tells one version of a model's file from another: another file in its place, or the same
    /// file written again, has another device and inode, size or modification time.
    struct FileVersion {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;

        friend bool operator==(const FileVersion &, const FileVersion &) = default;
    };
    /// The version of the file that a name loads now; none when no file is there. Asked before
    /// every use of the kept model, so it must be cheap (a status call).
    using VersionOf = std::function<std::optional<FileVersion>(const QString &name)>;

    /// How often a model is read before a file that changes under every read counts as damaged.
    static constexpr int loadAttempts = 3;

    /// How long the buffers of the last run are kept for the next one. Dictations come in bursts:
    /// within a minute the next one saves setting the buffers up again; after that the user is
    /// most likely doing something else and the memory is better given back.
    static constexpr std::chrono::milliseconds idleBufferLifetime { 60'000 };

    /// The idle buffers are freed by a timer of the event loop.
    LocalEngineCache(Loader loader, VersionOf versionOf);
    /// The same, with the idle buffers freed through `scheduler` (which must outlive the cache).
    LocalEngineCache(Loader loader, VersionOf versionOf, Scheduler &scheduler);
    ~LocalEngineCache();
    LocalEngineCache(const LocalEngineCache &) = delete;
    LocalEngineCache &operator=(const LocalEngineCache &) = delete;

    /// The model of `name`, loaded through the loader unless it is the kept one, read from the
    /// file that is there now, or another thread is loading it already. Throws the loader's
    /// error (to every thread waiting for that load), LocalTranscriptionError (modelDamaged) for
    /// a file that changed under every load; Cancelled when `stop` fires while it waits for
    /// another thread's load.
    std::shared_ptr<const speechengine::Model> model(const QString &name, std::stop_token stop = {});

    /// The kept transcriber when it belongs to `model`, else a new one. A run holds it alone.
    std::unique_ptr<speechengine::Transcriber> takeTranscriber(
        const std::shared_ptr<const speechengine::Model> &model);
    /// Keeps the transcriber of a finished run for the next one, while its model is still the
    /// kept one and no other transcriber is kept; otherwise it is freed.
    void returnTranscriber(const std::shared_ptr<const speechengine::Model> &model,
        std::unique_ptr<speechengine::Transcriber> transcriber);

    /// The files of `name` were replaced: its kept model is dropped, and a load of it still
    /// running delivers to its waiters but is not kept.
    void forget(const QString &name);

private:
    struct PendingLoad;

    /// Main thread: (re)starts the countdown after which the idle transcriber of `generation`
    /// gives back its buffers.
    void scheduleBufferRelease(quint64 generation);
    /// Frees the buffers of the idle transcriber unless it changed since `generation`.
    void releaseIdleBuffers(quint64 generation);
    /// Replaces the kept model (none: drops it) and hands back the idle transcriber of the old
    /// one, to be destroyed once the lock is released. Called with the lock held.
    [[nodiscard]] std::unique_ptr<speechengine::Transcriber> replaceModel(
        std::shared_ptr<const speechengine::Model> model, std::optional<QString> name,
        std::optional<FileVersion> version);
    /// Loads `name` into `load`, starting from the file at `version`, and again while the file
    /// changes under a load. Runs without the lock.
    void readModel(const QString &name, std::optional<FileVersion> version, PendingLoad &load) const;

    const Loader m_loader;
    const VersionOf m_versionOf;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_loadFinished;
    std::shared_ptr<const speechengine::Model> m_model;
    std::optional<QString> m_modelName;
    // The version of the file m_model was read from.
    std::optional<FileVersion> m_modelVersion;
    // The transcriber of m_model while no run uses it; it keeps that model alive.
    std::unique_ptr<speechengine::Transcriber> m_idleTranscriber;
    // Counts the changes of m_idleTranscriber, so that a release falls only on a transcriber that
    // has been idle the whole time.
    quint64 m_idleGeneration = 0;
    std::map<QString, std::shared_ptr<PendingLoad>> m_pendingLoads;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler &m_scheduler;
    // Lives on the main thread: the scheduler's calls run there and are dropped with it.
    std::unique_ptr<QObject> m_mainThreadContext;
    // Main thread only.
    ScheduledTask m_bufferRelease;
};
