#include "Services/DictaneInstallLocationService.h"

#include "Core/Logging.h"
#include "Services/DesktopEntry.h"
#include "Services/DetachedRelaunch.h"
#include "Services/LaunchAtLoginService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

namespace {

QString moveErrorDescription(MoveError::Kind kind)
{
    switch (kind) {
    case MoveError::Kind::sourceBundleMissing: return QStringLiteral("Die aktuelle App-Installation wurde nicht gefunden.");
    case MoveError::Kind::destinationExists: return QStringLiteral("Am Zielort liegt bereits eine Dictane-Installation.");
    case MoveError::Kind::destinationNotWritable:
        return QStringLiteral("Der Zielordner ~/Applications ist auf diesem Rechner nicht beschreibbar.");
    case MoveError::Kind::copyFailed: break;
    }
    return QStringLiteral("Dictane konnte nicht nach ~/Applications kopiert werden.");
}

/// Something is at `path`, a dangling link included.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

/// A hidden name beside the destination, for the copy being made and for the copy it replaces.
QString siblingName(const QString &folder, const char *purpose)
{
    return folder + QStringLiteral("/.Dictane-") + QLatin1String(purpose) + u'-'
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

MoveError::MoveError(Kind kind, QString path, QString underlying)
    : UserFacingError(moveErrorDescription(kind))
    , m_kind(kind)
    , m_path(std::move(path))
    , m_underlying(std::move(underlying))
{
}

DictaneInstallLocationService::DictaneInstallLocationService(QObject *parent)
    : DictaneInstallLocationService(InstallPlaces::current(), parent)
{
}

DictaneInstallLocationService::DictaneInstallLocationService(InstallPlaces places, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
    , m_files(&FileOperations::system())
    , m_terminate([] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); })
    , m_snapshot(read())
{
}

DictaneInstallLocationService::InstallLocation DictaneInstallLocationService::currentInstallLocation() const
{
    const QString bundle = runningBundlePath();
    if (bundle.isEmpty() || !QFileInfo::exists(bundle))
        return InstallLocation::unknown;
    // Only the direct parent counts: a copy in a folder below ~/Applications lies elsewhere.
    const QString parent = QFileInfo(bundle).path();
    if (parent == InstallFolder::normalised(m_places.applicationsFolder))
        return InstallLocation::applications;
    if (parent == InstallFolder::normalised(m_places.systemFolder))
        return InstallLocation::userApplications;
    return InstallLocation::outsideApplications;
}

QString DictaneInstallLocationService::runningBundlePath() const
{
    return m_places.runningFolder.isEmpty() ? QString() : InstallFolder::normalised(m_places.runningFolder);
}

QStringList DictaneInstallLocationService::knownInstallBundleURLs() const
{
    QStringList candidates;
    if (const QString running = runningBundlePath(); !running.isEmpty())
        candidates << running;
    candidates << m_places.applicationsFolder + u'/' + InstallFolder::folderName()
               << m_places.systemFolder + u'/' + InstallFolder::folderName();
    QStringList known;
    QStringList seen;
    for (const QString &candidate : candidates) {
        const QString key = InstallFolder::normalised(candidate);
        if (seen.contains(key))
            continue;
        seen << key;
        if (QFileInfo::exists(candidate))
            known << candidate;
    }
    return known;
}

QStringList DictaneInstallLocationService::otherInstalledBundleURLs() const
{
    QStringList others = knownInstallBundleURLs();
    others.removeAll(runningBundlePath());
    return others;
}

QString DictaneInstallLocationService::moveCurrentAppToApplications(bool replacingExisting) const
{
    const QString source = runningBundlePath();
    if (source.isEmpty() || !QFileInfo::exists(source))
        throw MoveError(MoveError::Kind::sourceBundleMissing, source);
    const QString folder = m_places.applicationsFolder;
    const QString destination = folder + u'/' + InstallFolder::folderName();
    if (InstallFolder::normalised(destination) == source)
        return destination;

    if (!QDir().mkpath(folder))
        throw UserFacingError(QStringLiteral("Der Ordner „%1“ konnte nicht angelegt werden.").arg(folder));
    const bool replacing = occupied(destination);
    if (replacing && !replacingExisting)
        throw MoveError(MoveError::Kind::destinationExists, destination);
    if (!QFileInfo(folder).isWritable())
        throw MoveError(MoveError::Kind::destinationNotWritable, folder);

    // The new copy is made whole beside the destination first; only then does it take the
    // destination's place, so a failure at any step leaves the existing copy as it was.
    const QString staging = siblingName(folder, "new");
    if (const std::error_code error = m_files->makeFolder(staging, source))
        throw MoveError(MoveError::Kind::destinationNotWritable, folder, describe(error));
    if (const std::error_code error = m_files->copyContents(source, staging)) {
        m_files->removeAll(staging);
        throw MoveError(MoveError::Kind::copyFailed, destination, describe(error));
    }
    const QString replaced = siblingName(folder, "old");
    if (replacing) {
        if (const std::error_code error = m_files->rename(destination, replaced)) {
            m_files->removeAll(staging);
            throw MoveError(MoveError::Kind::copyFailed, destination, describe(error));
        }
    }
    if (const std::error_code error = m_files->rename(staging, destination)) {
        if (replacing)
            m_files->rename(replaced, destination);
        m_files->removeAll(staging);
        throw MoveError(MoveError::Kind::copyFailed, destination, describe(error));
    }
    if (replacing) {
        if (const std::error_code error = m_files->removeAll(replaced))
            qCWarning(dictaneLog) << "the replaced copy stays at" << replaced << ":" << describe(error);
    }
    return destination;
}

void DictaneInstallLocationService::moveToApplicationsAndRelaunch(bool replacingExisting) const
{
    const QString destination = moveCurrentAppToApplications(replacingExisting);
    const QString executable = InstallFolder::executableIn(InstallFolder::normalised(destination));
    // The copy is in place; what follows only tells the desktop about it.
    if (const auto failure = LaunchAtLoginService::retarget(m_places.autostartFolder, executable))
        qCWarning(dictaneLog) << "autostart file not updated:" << *failure;
    if (const auto failure = DesktopEntry::write(m_places.menuFolder + u'/' + DesktopEntry::fileName(),
            DesktopEntry::entryFor(executable)))
        qCWarning(dictaneLog) << "application menu entry not written:" << *failure;
    // The copy must not start before this process has given up the single-instance lock.
    DetachedRelaunch::startAfterExit(executable);
    m_terminate();
}

QString DictaneInstallLocationService::moveToApplicationsAndRelaunchOrDescribe(bool replacingExisting) const
{
    try {
        moveToApplicationsAndRelaunch(replacingExisting);
        return {};
    } catch (const std::exception &error) {
        return errorDescription(error);
    }
}

void DictaneInstallLocationService::refresh()
{
    Snapshot now = read();
    if (now == m_snapshot)
        return;
    m_snapshot = std::move(now);
    emit changed();
}

void DictaneInstallLocationService::setTerminate(std::function<void()> terminate)
{
    m_terminate = std::move(terminate);
}

DictaneInstallLocationService::Snapshot DictaneInstallLocationService::read() const
{
    return { currentInstallLocation(), runningBundlePath(), otherInstalledBundleURLs() };
}
