#include "Services/LocalEngineCache.h"

#include "Core/Errors.h"
#include "Platform/TimerScheduler.h"
#include "Services/LocalTranscriptionError.h"
#include "SpeechEngine/SpeechEngine.h"

#include <QCoreApplication>
#include <QObject>

struct LocalEngineCache::PendingLoad {
    bool done = false;
    // The files were replaced while it loaded: the result must not be kept.
    bool stale = false;
    std::shared_ptr<const speechengine::Model> model;
    // The version of the file the model was read from, unchanged from the start of the read to
    // its end.
    std::optional<FileVersion> version;
    std::exception_ptr error;
};

namespace {

// An object whose queued calls run on the main thread. The cache may be made first on a worker
// thread, which has no event loop.
std::unique_ptr<QObject> objectOnMainThread()
{
    auto object = std::make_unique<QObject>();
    if (QCoreApplication *application = QCoreApplication::instance())
        object->moveToThread(application->thread());
    return object;
}

} // namespace

LocalEngineCache::LocalEngineCache(Loader loader, VersionOf versionOf)
    : m_loader(std::move(loader))
    , m_versionOf(std::move(versionOf))
    , m_ownScheduler(std::make_unique<TimerScheduler>())
    , m_scheduler(*m_ownScheduler)
    , m_mainThreadContext(objectOnMainThread())
{ }

LocalEngineCache::LocalEngineCache(Loader loader, VersionOf versionOf, Scheduler &scheduler)
    : m_loader(std::move(loader))
    , m_versionOf(std::move(versionOf))
    , m_scheduler(scheduler)
    , m_mainThreadContext(objectOnMainThread())
{ }

LocalEngineCache::~LocalEngineCache() = default;

std::shared_ptr<const speechengine::Model> LocalEngineCache::model(const QString &name, std::stop_token stop)
{
    for (;;) {
        // Looked at before the model is used or read: a file replaced after this look is read at
        // the next request.
        const std::optional<FileVersion> version = m_versionOf(name);
        // Declared before the lock, so that it is destroyed after the lock is released.
        std::unique_ptr<speechengine::Transcriber> dropped;
        std::unique_lock lock(m_mutex);
        if (m_model && m_modelName == name) {
            if (m_modelVersion == version)
                return m_model;
            // Another file is at the model's place now, or none is: the model in memory is no
            // longer what the name loads. It goes before the new one is read.
            dropped = replaceModel(nullptr, std::nullopt, std::nullopt);
            continue;
        }
        const auto pending = m_pendingLoads.find(name);
        if (pending != m_pendingLoads.end()) {
            // Another thread is loading this model: wait for it rather than hold it twice in memory.
            const std::shared_ptr<PendingLoad> load = pending->second;
            if (!m_loadFinished.wait(lock, stop, [&] { return load->done; }))
                throw Cancelled();
            if (load->error)
                std::rethrow_exception(load->error);
            if (!load->stale && load->version == version)
                return load->model;
            // It read files that have been replaced since: look again.
            continue;
        }

        const auto load = std::make_shared<PendingLoad>();
        m_pendingLoads[name] = load;
        lock.unlock();
        readModel(name, version, *load);

        lock.lock();
        load->done = true;
        const auto entry = m_pendingLoads.find(name);
        if (entry != m_pendingLoads.end() && entry->second == load)
            m_pendingLoads.erase(entry);
        if (load->model && !load->stale)
            dropped = replaceModel(load->model, name, load->version);
        lock.unlock();
        dropped.reset();
        m_loadFinished.notify_all();

        if (load->error)
            std::rethrow_exception(load->error);
        return load->model;
    }
}

void LocalEngineCache::readModel(
    const QString &name, std::optional<FileVersion> version, PendingLoad &load) const
{
    for (int attempt = 1;; ++attempt) {
        std::shared_ptr<const speechengine::Model> model;
        try {
            model = m_loader(name);
        } catch (...) {
            // What was there while it read: a file deleted, or cut short while it is copied in.
            load.error = std::current_exception();
            return;
        }
        const std::optional<FileVersion> after = m_versionOf(name);
        if (after == version) {
            load.model = std::move(model);
            load.version = version;
            return;
        }
        // The file changed while it was read: the model may hold parts of the old file and of
        // the new one.
        model.reset();
        if (attempt == loadAttempts) {
            load.error = std::make_exception_ptr(LocalTranscriptionError::modelDamaged(name));
            return;
        }
        version = after;
    }
}

void LocalEngineCache::forget(const QString &name)
{
    std::unique_ptr<speechengine::Transcriber> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_modelName == name)
            dropped = replaceModel(nullptr, std::nullopt, std::nullopt);
        const auto pending = m_pendingLoads.find(name);
        if (pending != m_pendingLoads.end()) {
            pending->second->stale = true;
            m_pendingLoads.erase(pending);
        }
    }
}

std::unique_ptr<speechengine::Transcriber> LocalEngineCache::replaceModel(
    std::shared_ptr<const speechengine::Model> model, std::optional<QString> name,
    std::optional<FileVersion> version)
{
    m_model = std::move(model);
    m_modelName = std::move(name);
    m_modelVersion = version;
    ++m_idleGeneration;
    return std::move(m_idleTranscriber);
}

std::unique_ptr<speechengine::Transcriber> LocalEngineCache::takeTranscriber(
    const std::shared_ptr<const speechengine::Model> &model)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_idleTranscriber && m_model == model)
            return std::move(m_idleTranscriber);
    }
    return std::make_unique<speechengine::Transcriber>(model);
}

void LocalEngineCache::returnTranscriber(const std::shared_ptr<const speechengine::Model> &model,
    std::unique_ptr<speechengine::Transcriber> transcriber)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // One idle transcriber is enough; the buffers of another are freed with the parameter,
        // after the lock is released.
        if (m_idleTranscriber || m_model != model)
            return;
        m_idleTranscriber = std::move(transcriber);
        generation = ++m_idleGeneration;
    }
    // Directly when called on the main thread, else queued to it.
    QMetaObject::invokeMethod(
        m_mainThreadContext.get(), [this, generation] { scheduleBufferRelease(generation); });
}

void LocalEngineCache::scheduleBufferRelease(quint64 generation)
{
    m_bufferRelease.cancel();
    m_bufferRelease = m_scheduler.schedule(idleBufferLifetime, m_mainThreadContext.get(),
        [this, generation] { releaseIdleBuffers(generation); });
}

void LocalEngineCache::releaseIdleBuffers(quint64 generation)
{
    std::unique_ptr<speechengine::Transcriber> idle;
    {
        std::lock_guard lock(m_mutex);
        if (!m_idleTranscriber || m_idleGeneration != generation)
            return;
        idle = std::move(m_idleTranscriber);
    }
    // Freed without the lock: a run starting meanwhile makes a transcriber of its own.
    idle->releaseBuffers();
    std::lock_guard lock(m_mutex);
    if (!m_idleTranscriber && m_idleGeneration == generation)
        m_idleTranscriber = std::move(idle);
}
