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
};
