#include "Features/Settings/SettingsTabs.h"

#include "App/AppState.h"
#include "Services/DictaneInstallLocationService.h"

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
        .hasInstalledLocalModel = appState->hasInstalledLocalModel(),
        .installedInApplications = DictaneInstallLocationService().currentInstallLocation()
            == DictaneInstallLocationService::InstallLocation::applications,
    });
}
