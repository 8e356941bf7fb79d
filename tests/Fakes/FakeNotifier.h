#pragma once

#include "Platform/Notifier.h"

#include <vector>

/// Keeps the notifications it is given; chooseAction() acts as the user's click on the action of
/// the newest one.
class FakeNotifier final : public Notifier {
public:
    void notify(const Notification &notification) override { shown.push_back(notification); }

    void chooseAction() { emit actionInvoked(shown.back().topic); }
    /// The newest notification of the topic, if any.
    const Notification *latest(const QString &topic) const
    {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (it->topic == topic)
                return &*it;
        }
        return nullptr;
    }

    std::vector<Notification> shown;
};
