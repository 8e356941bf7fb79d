#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

class QDBusMessage;

/// Folder of the checked-in test fixtures (tests/Data).
QString testDataPath(const QString &relative);

/// Asks the session bus for the address of its accessibility bus (at-spi2-core), which starts it:
/// the reply, with the address as its argument, or the error.
QDBusMessage askForTheAccessibilityBus();

/// Runs the event loop until `condition` holds or `timeoutMs` passed; returns the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

/// Runs the event loop until every call posted to the main thread before this one has run, so
/// that what a worker handed over before it ended has arrived; false after `timeoutMs`.
bool waitForPostedCalls(int timeoutMs = 5000);

/// For a test that mounts a file system of its own (a SmallTmpfs), where this user may not mount:
/// runs the test again in a child process of this test binary with a user and mount namespace of
/// its own, where an unprivileged user may mount a tmpfs, and takes over its outcome. Returns true
/// when the child ran the test: the caller returns at once. False where this process may mount
/// (root), and in the child itself.
bool ranInOwnMountNamespace();

/// The test main's first step: in a child started by ranInOwnMountNamespace() (its argument
/// taken off `argv`), enters the namespaces while the process still has one thread, and keeps of
/// the rights they give only the one to mount.
void enterOwnMountNamespaceWhenAsked(int &argc, char **argv);

/// Why this process has no mount namespace of its own; empty in a child that has one.
QString ownMountNamespaceProblem();
