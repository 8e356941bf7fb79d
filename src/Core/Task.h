#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <stop_token>
#include <thread>
#include <utility>

/// Runs `fn` on the main thread's event loop, later. Safe to call from any thread.
template <typename Fn>
void postToMainThread(Fn &&fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

/// Hands `fn(owner)` to the main thread; when the owner is gone by then, nothing happens. The
/// pointer must be made on the main thread; the worker only carries it.
template <typename Owner, typename Fn>
void deliverTo(QPointer<Owner> owner, Fn &&fn)
{
    postToMainThread([owner = std::move(owner), fn = std::forward<Fn>(fn)]() mutable {
        if (owner)
            fn(owner.data());
    });
}

/// A piece of long work on a thread of its own, cancellable through its stop token.
///
/// The thread is not joined: dropping or cancelling the handle only asks the work to stop, so the
/// main thread never blocks on a transfer or an engine run. Work that outlives its handle must
/// therefore own everything it touches and report back only through deliverTo().
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask &) = delete;
    BackgroundTask &operator=(const BackgroundTask &) = delete;
    BackgroundTask(BackgroundTask &&) noexcept = default;
    BackgroundTask &operator=(BackgroundTask &&other) noexcept
    {
        cancel();
        m_stop = std::move(other.m_stop);
        return *this;
    }
    ~BackgroundTask() { cancel(); }

    /// Starts `fn(std::stop_token)` on a new thread.
    template <typename Fn>
    static BackgroundTask start(Fn &&fn)
    {
        BackgroundTask task;
        std::jthread worker(std::forward<Fn>(fn));
        task.m_stop = worker.get_stop_source();
        worker.detach();
        return task;
    }

    /// Like start(), but the work is not stopped when the handle is dropped or cancelled.
    template <typename Fn>
    static void detached(Fn &&fn)
    {
        std::jthread(std::forward<Fn>(fn)).detach();
    }

    void cancel() noexcept
    {
        if (m_stop.stop_possible())
            m_stop.request_stop();
    }
    bool isActive() const noexcept { return m_stop.stop_possible(); }
    std::stop_token token() const noexcept { return m_stop.get_token(); }

private:
    std::stop_source m_stop{std::nostopstate};
};
