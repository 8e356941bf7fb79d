/*
 * Plays the desktop for tests out of plain fields: open windows live in a map, and one optional
 * window counts as the front. Activation happens in two halves: activate() only leaves a request,
 * and activeWindow() counts it down and carries it out, so time passes only by asking.
 */
#pragma once

#include "Platform/WindowSystem.h"

#include <map>
#include <utility>
#include <vector>

/// Windows that the test opens, closes and puts in front. activate() brings a live window to the
/// front once activeWindow() has been asked `activationDelay` more times (0: at the next ask).
class FakeWindowSystem final : public WindowSystem {
public:
    static constexpr qint64 ownPid = 4242;

    std::optional<ApplicationWindow> activeWindow() const override
    {
        // With activationDelay 2 the counter reads 2, 1, 0: two asks still return the old front,
        // the third moves the window there.
        if (m_pendingActivation && m_pendingActivation->second-- <= 0) {
            front = m_pendingActivation->first;
            m_pendingActivation.reset();
        }
        return front;
    }
    bool exists(const ApplicationWindow &window) const override { return alive.count(window.windowId) > 0; }
    void activate(const ApplicationWindow &window) override
    {
        activations.push_back(window.windowId);
        // A request already waiting is kept: a later one is recorded in activations but neither
        // replaces it nor restarts its count.
        if (activationWorks && exists(window) && !m_pendingActivation)
            m_pendingActivation = { window, activationDelay };
    }
    qint64 ownProcessId() const override { return ownPid; }

    ApplicationWindow open(quint64 id, qint64 pid, const QString &applicationId = {})
    {
        ApplicationWindow window { id, pid, applicationId };
        alive[id] = window;
        return window;
    }
    void close(quint64 id)
    {
        alive.erase(id);
        if (front && front->windowId == id)
            front.reset();
    }

    mutable std::optional<ApplicationWindow> front;
    std::map<quint64, ApplicationWindow> alive;
    std::vector<quint64> activations;
    bool activationWorks = true;
    int activationDelay = 0;

private:
    mutable std::optional<std::pair<ApplicationWindow, int>> m_pendingActivation;
};
