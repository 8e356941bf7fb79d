#pragma once

#include <httplib.h>

#include <mutex>
#include <vector>

/// The requests that a loopback server's handlers received, for the test thread to read.
class RecordedRequests {
public:
    void add(const httplib::Request &request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }

    std::vector<httplib::Request> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<httplib::Request> m_requests;
};
