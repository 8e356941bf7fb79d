#pragma once

#include "App/SettingsContainer.h"

#include <QString>

/// "settings.json" in the program's data folder. Read once at start, written whole after every
/// change. Writes replace the file atomically, so a crash never leaves half a file. When the
/// read had to drop stored values (a broken file, a group that no longer reads), the file as it
/// was is kept as "settings.json.bak" before the first write replaces it. A failed write leaves
/// the file as it was; the program goes on with its settings in memory. Main thread only.
class SettingsFile {
public:
    explicit SettingsFile(QString folder);

    QString path() const;

    /// Makes sure the folder exists (a failure is ignored) and reads the file; a missing or
    /// unreadable file gives no groups.
    SettingsContainer load();
    /// Makes the folder again when it is missing. Returns false when the file could not be
    /// written, or the folder is not the user's own; `reason`, when given, then says why in a
    /// German sentence without its full stop.
    bool save(const SettingsContainer &container, QString *reason = nullptr);

private:
    QString m_folder;
    bool m_keepBackupBeforeWrite = false;
};
