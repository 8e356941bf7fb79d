#pragma once

#include <QString>

#include <functional>

/// What a run that ended without tidying up (killed, crashed, power lost) leaves behind, taken
/// away at the next launch. Called once at launch, while this process holds the single-instance
/// lock and before any recording or model download starts: every leftover found then belongs to
/// an earlier run.
class LaunchCleanup {
public:
    LaunchCleanup() = delete;

    /// Deletes the recordings ("dictane-<UUID>.m4a") of this user in `folder`; other files stay.
    /// Returns how many went.
    static int removeRecordings(const QString &folder);

    /// Deletes this user's update folders ("dictane-update-<UUID>") in `folder`, the temporary
    /// folder: a download or a checked update that was never installed. Links and other entries
    /// stay, and nothing a link leads to is touched. Returns how many went.
    static int removeUpdateFolders(const QString &folder);

    /// Deletes every temporary download folder under models/downloads of the data folder, after
    /// putting back a model that an interrupted installation had moved aside while its place is
    /// empty; and gives the data folder and its models folder mode 0700 where they are wider. A
    /// folder on the way that is a link is not entered: nothing it leads to is deleted or changed.
    static void tidyDataFolder(const QString &dataFolder);

    /// Tests only: called with the path of each folder the clean-ups checked, before they act on
    /// it, so that a test can swap a link in where an attacker would. Empty to remove.
    static void setCheckedHookForTesting(std::function<void(const QString &path)> hook);
};
