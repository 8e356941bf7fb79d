#pragma once

#include "Services/FileOperations.h"
#include "Services/InstallFolder.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

/// One step of a clean removal that failed.
struct CleanupItemFailure {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    /// The path that could not be removed; for the autostart file the running install folder, for
    /// the key store item "secret-service:" with the item's service and account.
    Q_PROPERTY(QString url MEMBER url)
    /// The last part of url, by which the view names the item.
    Q_PROPERTY(QString itemName READ itemName)
    Q_PROPERTY(QString errorDescription MEMBER errorDescription)

public:
    QUuid id = QUuid::createUuid();
    QString url;
    QString errorDescription;

    QString itemName() const;
    bool operator==(const CleanupItemFailure &) const = default;
};

/// What a clean removal did.
struct CleanupReport {
    Q_GADGET
    /// The given paths that were removed or did not exist, in the given order.
    Q_PROPERTY(QStringList removedItems MEMBER removedItems)
    /// CleanupItemFailure values, in the order of the steps.
    Q_PROPERTY(QVariantList failures READ failureList)
    /// The other copies of the program that exist after the run.
    Q_PROPERTY(QStringList otherInstalledBundleURLs MEMBER otherInstalledBundleURLs)

public:
    QStringList removedItems;
    QList<CleanupItemFailure> failures;
    QStringList otherInstalledBundleURLs;

    QVariantList failureList() const;
};

/// The program's own folders of the user's data: the XDG folders named "Dictane".
struct UserDataPaths {
    QString appSupportDirectory;
    QString cachesDirectory;
    QString preferencesDirectory;
    QString savedApplicationStateDirectory;
    /// The user's home, which no removal may take, however odd the folders above are.
    QString homeDirectory;

    /// The folders of AppSupportPaths and the user's home.
    static UserDataPaths current();
};

/// Takes away what the program leaves on this computer before the user deletes it: always the
/// autostart file and the application-menu entry, on request the API key in the key store and the
/// program's XDG folders with settings, history, models and caches. Reports what was removed,
/// what failed and which other copies exist. Main thread only.
class DictaneCleanupService : public QObject {
    Q_OBJECT

public:
    explicit DictaneCleanupService(QObject *parent = nullptr);
    DictaneCleanupService(InstallPlaces places, UserDataPaths data, QObject *parent = nullptr);

    /// Removes `paths` in order, each with all it holds, and with `unregisterLaunchAtLogin` first
    /// the autostart file and the menu entry. A path is removed only when it is one of the
    /// program's own (a folder named "Dictane" or a file in one) and holds no home folder; a
    /// symbolic link is removed itself, never what it points to. Every failing step is listed and
    /// the run goes on.
    Q_INVOKABLE CleanupReport cleanup(const QStringList &paths, bool unregisterLaunchAtLogin);
    /// Deletes the API key from the key store (and lists a failure when it is still there
    /// afterwards), then cleans up "settings.json" and the four folders, unregistering too.
    /// Emits localDataRemoved.
    Q_INVOKABLE CleanupReport cleanupUserData();

    /// The folders it cleans, and the user's home.
    const UserDataPaths &dataPaths() const { return m_data; }

    /// The file operations of the removal; tests let one of them fail.
    void setFileOperations(FileOperations &operations) { m_files = &operations; }

signals:
    /// The key store and the data folders were cleaned: whoever keeps the key or the settings in
    /// memory reads them again.
    void localDataRemoved();

private:
    std::optional<QString> refusal(const QString &path) const;

    InstallPlaces m_places;
    UserDataPaths m_data;
    FileOperations *m_files;
};

Q_DECLARE_METATYPE(CleanupItemFailure)
Q_DECLARE_METATYPE(CleanupReport)
