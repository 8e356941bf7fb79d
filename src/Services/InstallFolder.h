#pragma once

#include <QString>

/// Where the running copy of Dictane is installed. An install folder is a folder named "Dictane"
/// that holds the executable as bin/dictane; everything else the program loads is found relative
/// to it, so the folder can be moved or replaced as a whole.
class InstallFolder {
public:
    InstallFolder() = delete;

    /// The canonical path of the install folder that holds `executablePath` as bin/dictane (links
    /// resolved), or an empty string when the executable lies elsewhere: a build tree, /usr/bin.
    static QString forExecutable(const QString &executablePath);

    /// The install folder of the running program, or an empty string when it runs from elsewhere.
    static QString running();

    /// The executable inside an install folder.
    static QString executableIn(const QString &installFolder);

    /// The folder name every install folder has.
    static QString folderName() { return QStringLiteral("Dictane"); }

    /// "VERSION": the file at an install folder's top that holds the version of the program in
    /// it. An update's signature covers it, so the version an update installs is signed too.
    static QString versionFileName() { return QStringLiteral("VERSION"); }
    /// The version in that file, spaces and line ends trimmed; empty when there is no such file
    /// (a link does not count) or it holds more than a line of text.
    static QString versionIn(const QString &installFolder);

    /// `path` made absolute and clean, then with links resolved as far as it exists, so that two
    /// names of one place compare equal; a link into a folder counts as inside it.
    static QString normalised(const QString &path);
};

/// The folders that installing, moving and removing look at and write to. `current()` gives the
/// user's; tests pass temporary ones.
struct InstallPlaces {
    /// The running install folder (InstallFolder::running()); empty when the program runs from
    /// elsewhere.
    QString runningFolder;
    /// ~/Applications: where the program belongs, the target of the move.
    QString applicationsFolder;
    /// /opt: a copy for all users of the computer.
    QString systemFolder;
    /// $XDG_CONFIG_HOME/autostart: the desktop's autostart files.
    QString autostartFolder;
    /// $XDG_DATA_HOME/applications: the entries of the desktop's application menu.
    QString menuFolder;

    static InstallPlaces current();
};
