#pragma once

#include "App/AppState.h"
#include "Services/DictaneInstallLocationService.h"
#include "Services/LaunchAtLoginService.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

/// The access tab's installation, updates, launch-at-login and removal sections: what they show
/// and what their controls do, as a thin face over the install, launch-at-login, removal and
/// update services. What it keeps lives as long as the tab; the services keep the rest.
class AccessMaintenance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    /// This tab's own launch-at-login service, made for the application state's places.
    Q_PROPERTY(LaunchAtLoginService *launchAtLoginService READ launchAtLoginService NOTIFY appStateChanged)
    /// Where the running copy lay when the tab was shown last (or cleaned up).
    Q_PROPERTY(DictaneInstallLocationService::InstallLocation currentInstallLocation READ currentInstallLocation
            NOTIFY changed)
    Q_PROPERTY(QString installHeadline READ installHeadline NOTIFY changed)
    Q_PROPERTY(QString installDetail READ installDetail NOTIFY changed)
    /// The running install folder, or the executable when the program runs from elsewhere.
    Q_PROPERTY(QString runningPath READ runningPath NOTIFY changed)
    Q_PROPERTY(bool hasOtherCopies READ hasOtherCopies NOTIFY changed)
    /// "Nach ~/Applications bewegen" is offered: the running copy is not there now.
    Q_PROPERTY(bool canMoveToApplications READ canMoveToApplications NOTIFY changed)
    Q_PROPERTY(QString installActionErrorText READ installActionErrorText NOTIFY changed)
    /// The note under the updates that the program runs best from ~/Applications.
    Q_PROPERTY(bool showsLocationNote READ showsLocationNote NOTIFY changed)
    /// The caption of the updates section, naming the update server.
    Q_PROPERTY(QString updateCaption READ updateCaption NOTIFY appStateChanged)
    Q_PROPERTY(bool showCleanupOptions READ showCleanupOptions WRITE setShowCleanupOptions NOTIFY changed)
    Q_PROPERTY(bool deleteLocalDataOnCleanup READ deleteLocalDataOnCleanup WRITE setDeleteLocalDataOnCleanup
            NOTIFY changed)
    /// What to do after the removal, naming the folders of the copies to delete.
    Q_PROPERTY(QString removalNote READ removalNote NOTIFY changed)
    /// "Jetzt bereinigen" can be pressed: no model download writes into a folder it would remove.
    Q_PROPERTY(bool canRunCleanup READ canRunCleanup NOTIFY changed)
    Q_PROPERTY(QString cleanupStatusText READ cleanupStatusText NOTIFY changed)
    Q_PROPERTY(QString cleanupErrorText READ cleanupErrorText NOTIFY changed)

public:
    using InstallLocation = DictaneInstallLocationService::InstallLocation;

    explicit AccessMaintenance(QObject *parent = nullptr);

    /// The installation section's headline and detail line for a place.
    static QString headline(InstallLocation location);
    static QString detail(InstallLocation location, bool otherCopiesExist);
    /// The red report of a removal with failures: one line per failed item, its name and reason.
    static QString failureText(const CleanupReport &report);
    /// "den Ordner ~/Downloads/Dictane", "die Ordner A und B": the copies to delete, as shown
    /// paths; none known: the folder the program lies in.
    static QString foldersToDelete(const QStringList &shownFolders);
    /// The green report of a removal: what it did and the folders left to delete.
    static QString cleanupDoneText(bool localDataRemoved, const QStringList &shownFolders);

    AppState *appState() const { return m_appState; }
    void setAppState(AppState *appState);
    LaunchAtLoginService *launchAtLoginService() const { return m_launchAtLogin; }
    InstallLocation currentInstallLocation() const { return m_location; }
    QString installHeadline() const { return headline(m_location); }
    QString installDetail() const { return detail(m_location, hasOtherCopies()); }
    QString runningPath() const;
    bool hasOtherCopies() const;
    bool canMoveToApplications() const;
    QString installActionErrorText() const { return m_installActionErrorText; }
    bool showsLocationNote() const { return m_location != InstallLocation::applications; }
    QString updateCaption() const;
    bool showCleanupOptions() const { return m_showCleanupOptions; }
    void setShowCleanupOptions(bool show);
    bool deleteLocalDataOnCleanup() const { return m_deleteLocalData; }
    void setDeleteLocalDataOnCleanup(bool deleteLocalData);
    bool canRunCleanup() const;
    QString removalNote() const;
    QString cleanupStatusText() const { return m_cleanupStatusText; }
    QString cleanupErrorText() const { return m_cleanupErrorText; }

    /// The tab came on screen: the launch-at-login state and the place are read again and the
    /// last move error goes.
    Q_INVOKABLE void appear();
    /// "Nach ~/Applications bewegen": copies the running folder there and restarts from the copy,
    /// or shows why not.
    Q_INVOKABLE void moveToApplications();
    /// "Im Dateimanager zeigen".
    Q_INVOKABLE void revealRunningCopy();
    /// "Weitere Kopien zeigen".
    Q_INVOKABLE void revealOtherCopies();
    /// "Jetzt bereinigen": unregisters the autostart and, when chosen, removes the local data;
    /// reports what failed, or says what to do next and shows the copies to delete.
    Q_INVOKABLE void runCleanup();
    /// The key was saved: the last removal's report goes.
    Q_INVOKABLE void clearCleanupTexts();

signals:
    void appStateChanged();
    void changed();
    /// A removal took the key and the settings: the key section goes back to its empty field.
    void localDataRemoved();

private:
    DictaneInstallLocationService *installService() const;
    /// The running copy's folder first, then the other copies, as the user reads them.
    QStringList shownCopies() const;
    QString shownPath(const QString &path) const;
    void reveal(const QStringList &paths);
    template <typename T> void assign(T &field, const T &value);

    QPointer<AppState> m_appState;
    LaunchAtLoginService *m_launchAtLogin = nullptr;
    InstallLocation m_location = InstallLocation::unknown;
    QString m_installActionErrorText;
    bool m_showCleanupOptions = false;
    bool m_deleteLocalData = true;
    QString m_cleanupStatusText;
    QString m_cleanupErrorText;
};

// The services the sections bind to, known to QML by their properties only.
struct LaunchAtLoginServiceForeign {
    Q_GADGET
    QML_FOREIGN(LaunchAtLoginService)
    QML_NAMED_ELEMENT(LaunchAtLoginService)
    QML_UNCREATABLE("Each access tab makes its own.")
};

struct DictaneInstallLocationServiceForeign {
    Q_GADGET
    QML_FOREIGN(DictaneInstallLocationService)
    QML_NAMED_ELEMENT(DictaneInstallLocationService)
    QML_UNCREATABLE("The application state holds it.")
};
