#include "Features/Settings/SettingsTabs.h"

#include "App/AppState.h"
#include "Services/InstallFolder.h"
#include "Services/LocalTranscriptionService.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool runsFromApplicationsFolder()
{
    const QString running = InstallFolder::running();
    if (running.isEmpty())
        return false;
    const QString home = QFileInfo(QDir::home().filePath(QStringLiteral("Applications"))).canonicalFilePath();
    return !home.isEmpty() && QFileInfo(running).path() == home;
}

} // namespace

SettingsTabs::SettingsTabs(QObject *parent)
    : QObject(parent)
{
}

SettingsTabs::Tab SettingsTabs::defaultTab(const Setup &setup)
{
    if (!setup.permissionGranted)
        return access;
    if (!setup.hasAPIKey && !setup.hasInstalledLocalModel)
        return access;
    return setup.installedInApplications ? customize : access;
}

SettingsTabs::Tab SettingsTabs::tabOnAppear(AppState *appState) const
{
    if (!appState)
        return customize;
    appState->recheckAccessibilityPermission();
    return defaultTab({
        .permissionGranted = appState->accessibilityPermissionGranted(),
        .hasAPIKey = appState->hasAPIKey(),
        .hasInstalledLocalModel = !LocalTranscriptionService::installedModels().isEmpty(),
        .installedInApplications = runsFromApplicationsFolder(),
    });
}
