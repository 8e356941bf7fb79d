#include "Features/Settings/AccessMaintenance.h"

#include "Platform/FileViewer.h"
#include "Services/TextUtilities.h"

#include <QCoreApplication>
#include <QDir>

AccessMaintenance::AccessMaintenance(QObject *parent)
    : QObject(parent)
{
}

QString AccessMaintenance::headline(InstallLocation location)
{
    switch (location) {
    case InstallLocation::applications:
        return QStringLiteral("Dictane liegt am richtigen Ort.");
    case InstallLocation::userApplications:
        return QStringLiteral("Dictane liegt noch in /opt.");
    case InstallLocation::outsideApplications:
        return QStringLiteral("Dictane liegt noch nicht in ~/Applications.");
    case InstallLocation::unknown:
        break;
    }
    return QStringLiteral("Der Installationsort konnte nicht sicher erkannt werden.");
}

QString AccessMaintenance::detail(InstallLocation location, bool otherCopiesExist)
{
    switch (location) {
    case InstallLocation::applications:
        return otherCopiesExist
            ? QStringLiteral("Diese Kopie ist korrekt. Zusätzliche Kopien solltest du später entfernen.")
            : QStringLiteral("Für stabile Login-Items und Updates nur diese Kopie weiterverwenden.");
    case InstallLocation::userApplications:
        return QStringLiteral("Für stabile Hotkeys und Login-Items sollte Dictane nur aus ~/Applications laufen.");
    case InstallLocation::outsideApplications:
        return QStringLiteral(
            "Verschiebe Dictane einmal nach ~/Applications, damit Anmeldestart und Hotkeys sauber bleiben.");
    case InstallLocation::unknown:
        break;
    }
    return QStringLiteral("Öffne Dictane möglichst direkt aus ~/Applications.");
}

QString AccessMaintenance::failureText(const CleanupReport &report)
{
    QStringList lines;
    for (const CleanupItemFailure &failure : report.failures)
        lines << failure.itemName() + QStringLiteral(": ") + failure.errorDescription;
    return QStringLiteral("Nicht alles konnte bereinigt werden:\n") + lines.join(u'\n');
}

QString AccessMaintenance::foldersToDelete(const QStringList &shownFolders)
{
    if (shownFolders.isEmpty())
        return QStringLiteral("den Ordner, in dem es liegt,");
    if (shownFolders.size() == 1)
        return QStringLiteral("den Ordner ") + shownFolders.first();
    QStringList first = shownFolders;
    const QString last = first.takeLast();
    return QStringLiteral("die Ordner ") + first.join(QStringLiteral(", ")) + QStringLiteral(" und ") + last;
}

QString AccessMaintenance::cleanupDoneText(bool localDataRemoved, const QStringList &shownFolders)
{
    const QString done = localDataRemoved ? QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt.")
                                          : QStringLiteral("Anmeldestart wurde deaktiviert.");
    return done + QStringLiteral(" Jetzt Dictane beenden und ") + foldersToDelete(shownFolders)
        + QStringLiteral(" löschen.");
}

void AccessMaintenance::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    delete m_launchAtLogin;
    m_launchAtLogin = nullptr;
    m_appState = appState;
    if (appState) {
        m_launchAtLogin = new LaunchAtLoginService(appState->installPlaces(), this);
        m_location = installService()->currentInstallLocation();
        connect(installService(), &DictaneInstallLocationService::changed, this, &AccessMaintenance::changed);
        connect(appState, &AppState::localModelDownloadChanged, this, &AccessMaintenance::changed);
    }
    emit appStateChanged();
    emit changed();
}

DictaneInstallLocationService *AccessMaintenance::installService() const
{
    return m_appState ? m_appState->installLocationService() : nullptr;
}

QString AccessMaintenance::runningPath() const
{
    const QString folder = installService() ? installService()->runningBundlePath() : QString();
    return folder.isEmpty() ? QCoreApplication::applicationFilePath() : folder;
}

QString AccessMaintenance::shownPath(const QString &path) const
{
    return homeRelativePath(
        path, m_appState ? m_appState->cleanupService()->dataPaths().homeDirectory : QString());
}

QStringList AccessMaintenance::shownCopies() const
{
    QStringList copies;
    if (!installService())
        return copies;
    // A program run from elsewhere than an install folder has no folder of its own to name.
    if (const QString running = installService()->runningBundlePath(); !running.isEmpty())
        copies << shownPath(running);
    for (const QString &other : installService()->otherInstalledBundleURLs())
        copies << shownPath(other);
    copies.removeDuplicates();
    return copies;
}

QString AccessMaintenance::removalNote() const
{
    const QString autostart = m_appState ? shownPath(m_appState->installPlaces().autostartFolder)
                                         : QStringLiteral("~/.config/autostart");
    return QStringLiteral("Danach Dictane beenden und ") + foldersToDelete(shownCopies())
        + QStringLiteral(" löschen. Verwaiste Autostart-Einträge liegen in ") + autostart + QLatin1Char('.');
}

bool AccessMaintenance::hasOtherCopies() const
{
    return installService() && !installService()->otherInstalledBundleURLs().isEmpty();
}

bool AccessMaintenance::canMoveToApplications() const
{
    return installService() && installService()->currentInstallLocation() != InstallLocation::applications;
}

QString AccessMaintenance::updateCaption() const
{
    const QString server = m_appState ? m_appState->updateService()->serverName() : QString();
    const QString first = server.isEmpty()
        ? QStringLiteral("Dictane aktualisiert sich selbst über den Update-Server von Dictane.")
        : QStringLiteral("Dictane aktualisiert sich selbst über den Update-Server %1.").arg(server);
    return first + QStringLiteral(" Neue Versionen werden beim App-Start automatisch installiert.");
}

template <typename T> void AccessMaintenance::assign(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void AccessMaintenance::setShowCleanupOptions(bool show) { assign(m_showCleanupOptions, show); }

void AccessMaintenance::setDeleteLocalDataOnCleanup(bool deleteLocalData)
{
    assign(m_deleteLocalData, deleteLocalData);
}

bool AccessMaintenance::canRunCleanup() const
{
    // A running download writes into the data folder that the removal would take.
    return m_appState && !(m_deleteLocalData && m_appState->localModelDownloadProgress().has_value());
}

void AccessMaintenance::appear()
{
    if (!m_appState)
        return;
    m_launchAtLogin->refresh();
    installService()->refresh();
    assign(m_location, installService()->currentInstallLocation());
    assign(m_installActionErrorText, QString());
}

void AccessMaintenance::moveToApplications()
{
    if (!m_appState)
        return;
    assign(m_installActionErrorText, QString());
    assign(m_installActionErrorText, installService()->moveToApplicationsAndRelaunchOrDescribe(true));
    installService()->refresh();
}

void AccessMaintenance::revealRunningCopy() { reveal({ runningPath() }); }

void AccessMaintenance::revealOtherCopies()
{
    if (installService())
        reveal(installService()->otherInstalledBundleURLs());
}

void AccessMaintenance::reveal(const QStringList &paths)
{
    if (m_appState && m_appState->fileViewer() && !paths.isEmpty())
        m_appState->fileViewer()->reveal(paths);
}

void AccessMaintenance::runCleanup()
{
    if (!m_appState || !canRunCleanup())
        return;
    assign(m_cleanupStatusText, QString());
    assign(m_cleanupErrorText, QString());
    const bool deleteLocalData = m_deleteLocalData;
    const CleanupReport report = deleteLocalData ? m_appState->cleanupService()->cleanupUserData()
                                                 : m_appState->cleanupService()->cleanup({}, true);
    m_launchAtLogin->refresh();
    installService()->refresh();
    assign(m_location, installService()->currentInstallLocation());
    assign(m_installActionErrorText, QString());
    if (deleteLocalData)
        emit localDataRemoved();
    if (!report.failures.isEmpty()) {
        assign(m_cleanupErrorText, failureText(report));
        return;
    }
    assign(m_cleanupStatusText, cleanupDoneText(deleteLocalData, shownCopies()));
    assign(m_showCleanupOptions, false);
    reveal(report.otherInstalledBundleURLs.isEmpty() ? QStringList { runningPath() }
                                                     : report.otherInstalledBundleURLs);
}

void AccessMaintenance::clearCleanupTexts()
{
    assign(m_cleanupStatusText, QString());
    assign(m_cleanupErrorText, QString());
}
