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
/// asked for, and the transcriber of its last finished run, whose buffers the next run reuses.
///
/// A model is loaded once: a second request for a name that is still loading waits for that load
/// rather than hold the model twice in memory. Asking for another name replaces the kept model
/// once it has loaded; a failed load leaves the cache as it was. The kept transcriber's buffers
/// (a few hundred megabytes) are freed once no run has finished for `idleBufferLifetime`; the
/// model itself stays loaded.
///
/// Thread-safe: any thread may ask for models and transcribers at the same time. The state is
/// guarded by a mutex that is never held while a model loads or a transcriber is freed.
class LocalEngineCache {
public:
    /// Loads the model of a name; blocking, called on the asking thread. Throws what stops it.
    using Loader = std::function<std::shared_ptr<const speechengine::Model>(const QString &name)>;

    /// How long the buffers of the last run are kept for the next one. Dictations come in bursts:
    /// within a minute the next one saves setting the buffers up again; after that the user is
    /// most likely doing something else and the memory is better given back.
    static constexpr std::chrono::milliseconds idleBufferLifetime { 60'000 };

    /// The idle buffers are freed by a timer of the event loop.
    explicit LocalEngineCache(Loader loader);
    /// The same, with the idle buffers freed through `scheduler` (which must outlive the cache).
    LocalEngineCache(Loader loader, Scheduler &scheduler);
    ~LocalEngineCache();
    LocalEngineCache(const LocalEngineCache &) = delete;
    LocalEngineCache &operator=(const LocalEngineCache &) = delete;

    /// The model of `name`, loaded through the loader unless it is the kept one or another thread
    /// is loading it already. Throws the loader's error (to every thread waiting for that load);
    /// Cancelled when `stop` fires while it waits for another thread's load.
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
        std::shared_ptr<const speechengine::Model> model, std::optional<QString> name);

    const Loader m_loader;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_loadFinished;
    std::shared_ptr<const speechengine::Model> m_model;
    std::optional<QString> m_modelName;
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
