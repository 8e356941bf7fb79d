#include "Services/DictaneCleanupService.h"

#include "Services/AppSupportPaths.h"
#include "Services/DesktopEntry.h"
#include "Services/DictaneInstallLocationService.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString lastPart(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return clean.mid(clean.lastIndexOf(u'/') + 1);
}

} // namespace

QString CleanupItemFailure::itemName() const { return lastPart(url); }

QVariantList CleanupReport::failureList() const
{
    QVariantList list;
    for (const CleanupItemFailure &failure : failures)
        list << QVariant::fromValue(failure);
    return list;
}

UserDataPaths UserDataPaths::current()
{
    return { AppSupportPaths::appSupportDirectory(), AppSupportPaths::cachesDirectory(),
        AppSupportPaths::preferencesDirectory(), AppSupportPaths::savedApplicationStateDirectory(), QDir::homePath() };
}

DictaneCleanupService::DictaneCleanupService(QObject *parent)
    : DictaneCleanupService(InstallPlaces::current(), UserDataPaths::current(), parent)
{
}

DictaneCleanupService::DictaneCleanupService(InstallPlaces places, UserDataPaths data, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
    , m_data(std::move(data))
    , m_files(&FileOperations::system())
{
}

CleanupReport DictaneCleanupService::cleanup(const QStringList &paths, bool unregisterLaunchAtLogin)
{
    CleanupReport report;
    if (unregisterLaunchAtLogin) {
        if (const auto failure = LaunchAtLoginService::unregister(m_places.autostartFolder)) {
            const QString running = InstallFolder::normalised(m_places.runningFolder);
            report.failures.append({ .url = m_places.runningFolder.isEmpty()
                                         ? LaunchAtLoginService::autostartFile(m_places.autostartFolder)
                                         : running,
                .errorDescription = *failure });
        }
        // The menu entry would outlive the folder that the user deletes next.
        const QString menuEntry = m_places.menuFolder + u'/' + DesktopEntry::fileName();
        if (const std::error_code error = m_files->removeAll(menuEntry))
            report.failures.append({ .url = menuEntry, .errorDescription = describe(error) });
    }
    for (const QString &path : paths) {
        if (const auto refused = refusal(path)) {
            report.failures.append({ .url = path, .errorDescription = *refused });
            continue;
        }
        if (const std::error_code error = m_files->removeAll(path))
            report.failures.append({ .url = path, .errorDescription = describe(error) });
        else
            report.removedItems << path;
    }
    report.otherInstalledBundleURLs = DictaneInstallLocationService(m_places).otherInstalledBundleURLs();
    return report;
}

CleanupReport DictaneCleanupService::cleanupUserData()
{
    constexpr KeychainKey key = KeychainKey::openAIAPIKey;
    KeychainService::remove(key);
    std::optional<CleanupItemFailure> keyFailure;
    if (KeychainService::isStored(key))
        keyFailure = CleanupItemFailure{ .url = QStringLiteral("secret-service:") + KeychainService::service()
                                             + u'/' + KeychainService::account(key),
            .errorDescription = QStringLiteral("Der API-Schlüssel ist noch im Schlüsselbund gespeichert.") };

    CleanupReport report = cleanup({ m_data.appSupportDirectory + QStringLiteral("/settings.json"),
                                       m_data.appSupportDirectory, m_data.cachesDirectory,
                                       m_data.preferencesDirectory, m_data.savedApplicationStateDirectory },
        true);
    if (keyFailure)
        report.failures.prepend(*keyFailure);
    emit localDataRemoved();
    return report;
}

std::optional<QString> DictaneCleanupService::refusal(const QString &path) const
{
    const QString refused = QStringLiteral("Nicht entfernt: Dieser Pfad gehört nicht zu Dictane.");
    if (!QDir::isAbsolutePath(path))
        return refused;
    const QString clean = QDir::cleanPath(path);
    const QString name = lastPart(clean);
    const QString parent = QFileInfo(clean).path();
    if (name != InstallFolder::folderName() && lastPart(parent) != InstallFolder::folderName())
        return refused;
    // The path as the removal sees it: its folder resolved, the last part itself not followed.
    const QString top = QDir::cleanPath(InstallFolder::normalised(parent) + u'/' + name);
    const QString home = InstallFolder::normalised(m_data.homeDirectory);
    if (home == top || home.startsWith(top + u'/'))
        return refused;
    return std::nullopt;
}
