#pragma once

#include "Core/Errors.h"
#include "Services/FileOperations.h"
#include "Services/InstallFolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

/// A move into ~/Applications failed; the description is the German sentence for the user.
class MoveError : public UserFacingError {
public:
    enum class Kind { sourceBundleMissing, destinationExists, destinationNotWritable, copyFailed };

    MoveError(Kind kind, QString path, QString underlying = {});
    Kind kind() const noexcept { return m_kind; }
    /// The running copy, the destination or its folder, by kind.
    const QString &path() const noexcept { return m_path; }
    /// The system's description of the failed step of a copy; not shown to the user.
    const QString &underlying() const noexcept { return m_underlying; }

private:
    Kind m_kind;
    QString m_path;
    QString m_underlying;
};

/// Where the running copy of Dictane is installed, which other copies exist in the usual places,
/// and the copy of the running install folder into ~/Applications with a relaunch from there.
/// An install folder stands for the application: ~/Applications is where it belongs, /opt the
/// place of a copy for all users. Every call looks at the file system anew; the properties notify
/// when refresh() finds them changed. Main thread only.
class DictaneInstallLocationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(InstallLocation currentInstallLocation READ currentInstallLocation NOTIFY changed)
    /// The running install folder, normalised; empty when there is none.
    Q_PROPERTY(QString runningBundlePath READ runningBundlePath NOTIFY changed)
    Q_PROPERTY(QStringList otherInstalledBundleURLs READ otherInstalledBundleURLs NOTIFY changed)

public:
    enum class InstallLocation {
        outsideApplications, ///< an install folder elsewhere (runningBundlePath says where)
        applications,        ///< directly in ~/Applications
        userApplications,    ///< directly in /opt
        unknown,             ///< not run from an install folder: a build tree, /usr/bin
    };
    Q_ENUM(InstallLocation)

    explicit DictaneInstallLocationService(QObject *parent = nullptr);
    explicit DictaneInstallLocationService(InstallPlaces places, QObject *parent = nullptr);

    InstallLocation currentInstallLocation() const;
    QString runningBundlePath() const;
    /// The copies that exist among the running one, ~/Applications/Dictane and /opt/Dictane, in
    /// this order, none twice.
    QStringList knownInstallBundleURLs() const;
    /// knownInstallBundleURLs without the running copy.
    QStringList otherInstalledBundleURLs() const;

    /// Copies the running install folder to ~/Applications/Dictane and returns that path. An
    /// existing copy there is replaced only with `replacingExisting`, and only once the new copy
    /// is complete beside it; on any failure it stays as it was. Throws MoveError, or
    /// UserFacingError with the system's description when ~/Applications cannot be made.
    QString moveCurrentAppToApplications(bool replacingExisting) const;
    /// Copies as above, points the autostart file at the copy, writes its application-menu entry,
    /// starts the copy once this process has ended and ends this process on the next turn of the
    /// event loop. Throws what the copy throws, or UserFacingError when the relaunch cannot be
    /// prepared.
    void moveToApplicationsAndRelaunch(bool replacingExisting) const;
    /// For the views: as moveToApplicationsAndRelaunch, with the German description of a failure
    /// as the result; empty when the program is about to restart from the copy.
    Q_INVOKABLE QString moveToApplicationsAndRelaunchOrDescribe(bool replacingExisting) const;

    /// Reads the properties again and notifies when one of them changed.
    Q_INVOKABLE void refresh();

    /// How the program ends after a relaunch was prepared: by default it quits the application
    /// on the next turn of the event loop.
    void setTerminate(std::function<void()> terminate);
    /// The file operations of the copy; tests let one of them fail.
    void setFileOperations(FileOperations &operations) { m_files = &operations; }

signals:
    void changed();

private:
    struct Snapshot {
        InstallLocation location;
        QString bundle;
        QStringList others;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot read() const;

    InstallPlaces m_places;
    FileOperations *m_files;
    std::function<void()> m_terminate;
    Snapshot m_snapshot;
};
