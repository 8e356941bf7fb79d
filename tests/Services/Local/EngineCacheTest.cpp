#include "Fakes/GeneratedModel.h"

#include "Core/Errors.h"
#include "Fakes/ManualScheduler.h"
#include "Services/LocalEngineCache.h"
#include "Services/LocalTranscriptionError.h"
#include "SpeechEngine/SpeechEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ModelPointer = std::shared_ptr<const speechengine::Model>;

ModelPointer generated()
{
    const QByteArray &bytes = generatedModel();
    return speechengine::Model::loadBytes(std::as_bytes(std::span(bytes.constData(), size_t(bytes.size()))));
}

/// Whether `thread` of this process sleeps in a futex wait on a word inside `object`, that is on
/// one of its mutexes or condition variables. The kernel tells; nothing else shows from outside
/// that a waiter has gone to sleep rather than being still on its way there.
bool sleepsOn(pid_t thread, const void *object, std::size_t size)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (thread == 0 || !file.open(QIODevice::ReadOnly))
        return false;
    // "<number> <arguments in hex> ...", or "running" for a thread not in a system call.
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    bool numbered = false;
    bool addressed = false;
    const long number = fields.value(0).toLong(&numbered);
    const auto word = quintptr(fields.value(1).toULongLong(&addressed, 0));
    const auto begin = reinterpret_cast<quintptr>(object);
    return numbered && addressed && number == SYS_futex && word >= begin && word < begin + size;
}

/// Why this kernel does not show which system call a thread sleeps in, or nothing when it does.
/// The file exists only where the kernel was built with syscall tracing hooks
/// (CONFIG_HAVE_ARCH_TRACEHOOK), and some sandboxes leave it out of their /proc.
QString whyThreadsCannotBeWatched()
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(gettid()));
    if (!file.open(QIODevice::ReadOnly))
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    if (file.readAll().trimmed().isEmpty())
        return file.fileName() + QStringLiteral(" reads empty");
    return {};
}

/// A loader that counts its loads, fails for names starting with "broken" and, while held,
/// keeps every load waiting until it is released. It stands in for the model files too: each
/// name's file has a version that a test changes by putting another file in its place.
class Loader {
public:
    LocalEngineCache::Loader function()
    {
        return [this](const QString &name) {
            {
                std::unique_lock lock(m_mutex);
                ++m_loads;
                m_released.wait(lock, [&] { return !m_held; });
                if (m_brokenFiles.contains(name))
                    throw std::runtime_error("damaged file");
                if (m_replacedWhileRead.contains(name))
                    ++m_versions[name];
            }
            if (name.startsWith(QStringLiteral("broken")))
                throw std::runtime_error("damaged");
            ModelPointer model = generated();
            std::lock_guard lock(m_mutex);
            m_lastModel = model;
            return model;
        };
    }
    LocalEngineCache::VersionOf versionOf()
    {
        return [this](const QString &name) {
            std::lock_guard lock(m_mutex);
            return std::optional(LocalEngineCache::FileVersion { .inode = m_versions[name] });
        };
    }
    int loads() const
    {
        std::lock_guard lock(m_mutex);
        return m_loads;
    }
    ModelPointer lastModel() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastModel;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    /// Puts another file in the place of the name's model; a damaged one when `broken`.
    void replaceFile(const QString &name, bool broken = false)
    {
        std::lock_guard lock(m_mutex);
        ++m_versions[name];
        if (broken)
            m_brokenFiles.insert(name);
        else
            m_brokenFiles.erase(name);
    }
    /// While set, the name's file is replaced while each load reads it.
    void replaceWhileRead(const QString &name, bool replaced)
    {
        std::lock_guard lock(m_mutex);
        if (replaced)
            m_replacedWhileRead.insert(name);
        else
            m_replacedWhileRead.erase(name);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    int m_loads = 0;
    bool m_held = false;
    ModelPointer m_lastModel;
    std::map<QString, quint64> m_versions;
    std::set<QString> m_brokenFiles;
    std::set<QString> m_replacedWhileRead;
};

} // namespace

class EngineCacheTest : public ::testing::Test {
protected:
    Loader m_loader;
    LocalEngineCache m_cache { m_loader.function(), m_loader.versionOf() };
};

TEST_F(EngineCacheTest, sameNameIsLoadedOnceAndAnotherReplacesIt)
{
    const ModelPointer first = m_cache.model(QStringLiteral("a"));
    EXPECT_EQ(m_cache.model(QStringLiteral("a")), first);
    EXPECT_EQ(m_loader.loads(), 1);

    const ModelPointer other = m_cache.model(QStringLiteral("b"));
    EXPECT_NE(other, first);
    EXPECT_EQ(m_cache.model(QStringLiteral("b")), other);
    EXPECT_EQ(m_loader.loads(), 2);

    // Only one model is kept.
    m_cache.model(QStringLiteral("a"));
    EXPECT_EQ(m_loader.loads(), 3);
}

TEST_F(EngineCacheTest, overlappingRequestsShareOneLoadAndItsError)
{
    if (const QString why = whyThreadsCannotBeWatched(); !why.isEmpty())
        GTEST_SKIP() << "the kernel does not show here that a waiter sleeps: " << qPrintable(why);
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("broken") }) {
        SCOPED_TRACE(name.toStdString());
        const int loadsBefore = m_loader.loads();
        constexpr int requests = 8;
        m_loader.hold();
        std::vector<std::atomic<pid_t>> requesters(requests);
        std::atomic<int> failures { 0 };
        std::vector<ModelPointer> models(requests);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < requests; ++i) {
                threads.emplace_back([&, i] {
                    requesters[size_t(i)] = gettid();
                    try {
                        models[size_t(i)] = m_cache.model(name);
                    } catch (const std::runtime_error &) {
                        ++failures;
                    }
                });
            }
            const auto unblock = qScopeGuard([&] { m_loader.release(); });
            // One request loads; the others must be asleep in the cache, waiting for that load,
            // before it ends: a request that came only afterwards would prove nothing.
            ASSERT_TRUE(waitUntil([&] {
                const auto waiting = std::count_if(
                    requesters.begin(), requesters.end(), [&](const std::atomic<pid_t> &thread) {
                        return sleepsOn(thread, &m_cache, sizeof m_cache);
                    });
                return m_loader.loads() > loadsBefore && waiting == requests - 1;
            })) << "the requests did not all wait for the one load";
        }
        EXPECT_EQ(m_loader.loads(), loadsBefore + 1);
        if (name == QStringLiteral("broken")) {
            EXPECT_EQ(failures, requests);
        } else {
            EXPECT_EQ(failures, 0);
            EXPECT_EQ(std::count(models.begin(), models.end(), models.front()), requests);
        }
    }
}

TEST_F(EngineCacheTest, aWaiterCanStopWithoutStoppingTheLoad)
{
    if (const QString why = whyThreadsCannotBeWatched(); !why.isEmpty())
        GTEST_SKIP() << "the kernel does not show here that a waiter sleeps: " << qPrintable(why);
    m_loader.hold();
    ModelPointer loaded;
    std::jthread loading([&] { loaded = m_cache.model(QStringLiteral("a")); });
    ASSERT_TRUE(waitUntil([&] { return m_loader.loads() == 1; }));

    std::stop_source stop;
    std::atomic<pid_t> waiter = 0;
    std::exception_ptr failure;
    std::atomic<bool> ended = false;
    std::jthread waiting([&] {
        waiter = gettid();
        try {
            m_cache.model(QStringLiteral("a"), stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    });
    const auto unblock = qScopeGuard([&] {
        stop.request_stop();
        m_loader.release();
    });
    // The stop must wake a waiter that is asleep, not meet one that finds it on arrival.
    ASSERT_TRUE(waitUntil([&] { return sleepsOn(waiter, &m_cache, sizeof m_cache); }))
        << "the second request did not wait for the first one's load";
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return ended.load(); }))
        << "the stop did not end the wait while the load ran";
    waiting.join();
    EXPECT_TRUE(isCancellation(failure));

    m_loader.release();
    loading.join();
    EXPECT_EQ(m_cache.model(QStringLiteral("a")), loaded);
    EXPECT_EQ(m_loader.loads(), 1);
}

TEST_F(EngineCacheTest, aFailedLoadKeepsTheModelThatIsThere)
{
    const ModelPointer kept = m_cache.model(QStringLiteral("a"));
    EXPECT_THROW(m_cache.model(QStringLiteral("broken")), std::runtime_error);
    EXPECT_EQ(m_cache.model(QStringLiteral("a")), kept);
    EXPECT_EQ(m_loader.loads(), 2);
}

TEST_F(EngineCacheTest, forgettingANameDropsItsModelAndALoadStillRunning)
{
    m_cache.model(QStringLiteral("a"));
    m_cache.forget(QStringLiteral("b")); // another name: nothing changes
    m_cache.model(QStringLiteral("a"));
    EXPECT_EQ(m_loader.loads(), 1);
    m_cache.forget(QStringLiteral("a"));
    m_cache.model(QStringLiteral("a"));
    EXPECT_EQ(m_loader.loads(), 2);

    // A load that began before the files were replaced serves its caller but is not kept.
    m_cache.model(QStringLiteral("b"));
    m_loader.hold();
    std::jthread loading([&] { EXPECT_TRUE(m_cache.model(QStringLiteral("a"))); });
    ASSERT_TRUE(waitUntil([&] { return m_loader.loads() == 4; }));
    m_cache.forget(QStringLiteral("a"));
    m_loader.release();
    loading.join();
    m_cache.model(QStringLiteral("a"));
    EXPECT_EQ(m_loader.loads(), 5);
}

TEST_F(EngineCacheTest, theKeptModelFollowsItsFile)
{
    const QString a = QStringLiteral("a");
    const ModelPointer first = m_cache.model(a);
    EXPECT_EQ(m_cache.model(a), first);
    m_loader.replaceFile(QStringLiteral("b"));
    EXPECT_EQ(m_cache.model(a), first) << "another model's file does not touch it";
    EXPECT_EQ(m_loader.loads(), 1);

    m_loader.replaceFile(a);
    const ModelPointer second = m_cache.model(a);
    EXPECT_EQ(m_loader.loads(), 2);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, m_loader.lastModel());
    EXPECT_EQ(m_cache.model(a), second);
    EXPECT_EQ(m_loader.loads(), 2);

    // A damaged file in its place: the model in memory is not handed out instead, at any request.
    m_loader.replaceFile(a, true);
    EXPECT_THROW(m_cache.model(a), std::runtime_error);
    EXPECT_THROW(m_cache.model(a), std::runtime_error);
    EXPECT_EQ(m_loader.loads(), 4);
    m_loader.replaceFile(a);
    const ModelPointer mended = m_cache.model(a);
    EXPECT_EQ(mended, m_loader.lastModel());
    EXPECT_EQ(m_loader.loads(), 5);
}

TEST_F(EngineCacheTest, aLoadWhoseFileChangedWhileItReadIsNotUsed)
{
    const QString a = QStringLiteral("a");
    // Another file put in place while the first load reads: that load's model may hold parts of
    // both, so the file is read again, and that model is used and kept.
    m_loader.hold();
    ModelPointer loaded;
    std::jthread loading([&] { loaded = m_cache.model(a); });
    ASSERT_TRUE(waitUntil([&] { return m_loader.loads() == 1; }));
    m_loader.replaceFile(a);
    m_loader.release();
    loading.join();
    EXPECT_EQ(m_loader.loads(), 2);
    EXPECT_EQ(loaded, m_loader.lastModel());
    EXPECT_EQ(m_cache.model(a), loaded);
    EXPECT_EQ(m_loader.loads(), 2);

    // A file that changes under every read is still being written: damaged, and nothing is kept.
    m_loader.replaceWhileRead(a, true);
    m_loader.replaceFile(a);
    try {
        m_cache.model(a);
        ADD_FAILURE() << "a model of a changing file was handed out";
    } catch (const LocalTranscriptionError &error) {
        EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::modelDamaged);
    }
    EXPECT_EQ(m_loader.loads(), 2 + LocalEngineCache::loadAttempts);
    m_loader.replaceWhileRead(a, false);
    const ModelPointer written = m_cache.model(a);
    EXPECT_EQ(written, m_loader.lastModel());
    EXPECT_EQ(m_loader.loads(), 3 + LocalEngineCache::loadAttempts);
}

TEST_F(EngineCacheTest, idleBuffersAreFreedOnceNoRunFinishedForTheirLifetime)
{
    using namespace std::chrono_literals;
    ManualScheduler scheduler;
    LocalEngineCache cache(m_loader.function(), m_loader.versionOf(), scheduler);
    const auto lifetime = LocalEngineCache::idleBufferLifetime;
    const ModelPointer model = cache.model(QStringLiteral("a"));
    speechengine::TranscribeParams params;
    params.language = "de";
    params.temperatureFallbackCount = 0;
    params.sampleLength = 4;
    params.threads = 2;
    const std::vector<float> samples(16000, 0.0f);
    // Looks at the kept transcriber and puts it back, which starts the countdown afresh.
    const auto keptHoldsBuffers = [&] {
        auto transcriber = cache.takeTranscriber(model);
        const bool holds = transcriber->holdsBuffers();
        cache.returnTranscriber(model, std::move(transcriber));
        return holds;
    };

    // Runs finish on worker threads; the countdown starts on the main thread.
    std::jthread([&] {
        auto transcriber = cache.takeTranscriber(model);
        transcriber->transcribe(samples, params);
        cache.returnTranscriber(model, std::move(transcriber));
    }).join();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(scheduler.pendingCount(), 1);

    // Each finished run starts the countdown afresh: two lifetimes pass, never one without a run.
    scheduler.advance(lifetime - 1s);
    EXPECT_TRUE(keptHoldsBuffers());
    scheduler.advance(lifetime - 1s);
    EXPECT_TRUE(keptHoldsBuffers());
    scheduler.advance(lifetime);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_FALSE(keptHoldsBuffers()) << "freed, but the transcriber and its model stay";
    EXPECT_EQ(cache.model(QStringLiteral("a")), model);
    EXPECT_EQ(m_loader.loads(), 1);
}
