#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

/// Folder of the checked-in test fixtures (tests/Data).
QString testDataPath(const QString &relative);

/// Runs the event loop until `condition` holds or `timeoutMs` passed; returns the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

/// Runs the event loop until every call posted to the main thread before this one has run, so
/// that what a worker handed over before it ended has arrived; false after `timeoutMs`.
bool waitForPostedCalls(int timeoutMs = 5000);
