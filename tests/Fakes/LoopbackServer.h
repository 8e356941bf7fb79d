#pragma once

// An HTTP server on 127.0.0.1 with a free port, for tests that run the real HTTP client. Register
// handlers on server() first, then start(). Link the test with PkgConfig::CPPHTTPLIB
// (pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)). For HTTPS, hand in an
// httplib::SSLServer with its certificate and the scheme "https".
//
// A handler that must stall calls stall(): it returns when the test calls release() or when the
// server is destroyed, so that no test waits for a stalled handler at its end.

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer()
        : LoopbackServer(std::make_unique<httplib::Server>(), QStringLiteral("http"))
    { }
    LoopbackServer(std::unique_ptr<httplib::Server> server, QString scheme)
        : m_server(std::move(server))
        , m_scheme(std::move(scheme))
    { }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    ~LoopbackServer()
    {
        release();
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    httplib::Server &server() { return *m_server; }

    /// Binds and listens; connections queue from now on.
    void start()
    {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is ignored until the accept loop runs, and would leave the destructor waiting.
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>/"
    QUrl baseUrl() const { return url(QStringLiteral("/")); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_port).arg(path));
    }

    /// Blocks the calling handler until release() or the server's end, at most `limit`.
    void stall(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, limit, [this] { return m_isReleased; });
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_isReleased = true;
        }
        m_released.notify_all();
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    QString m_scheme;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
};

/// A loopback port on which nothing listens: connecting to it is refused.
inline int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
