/*
 * Chooses the settings page's opening tab: tabOnAppear() gathers the live state into a Setup, and
 * defaultTab() decides from that snapshot alone, the first missing requirement winning.
 */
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
    // Either one is enough: an installed local model without an API key passes on to the location
    // check.
    if (!setup.hasAPIKey && !setup.hasInstalledLocalModel)
        return access;
    return setup.installedInApplications ? customize : access;
}

QString SettingsTabs::name(Tab tab)
{
    return tab == access ? QStringLiteral("access") : QStringLiteral("customize");
}

QString SettingsTabs::tabOnAppear(AppState *appState) const
{
    if (!appState)
        return name(customize);
    // Must run before the Setup below is filled, or the choice would rest on an outdated
    // permission.
    appState->recheckAccessibilityPermission();
    // A typed key that was not stored waits in its field, with why.
    if (appState->unsavedAPIKey())
        return name(access);
    return name(defaultTab({
        .permissionGranted = appState->accessibilityPermissionGranted(),
        .hasAPIKey = appState->hasAPIKey(),
        .hasInstalledLocalModel = appState->hasInstalledLocalModel(),
        .installedInApplications = appState->installLocationService()->currentInstallLocation()
            == DictaneInstallLocationService::InstallLocation::applications,
    }));
}
