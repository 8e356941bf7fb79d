#include "Services/LaunchAtLoginService.h"

#include "Services/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

struct Reading {
    bool isEnabled;
    const char *helperText;
};

Reading readingOf(LaunchAtLoginService::Status status)
{
    using Status = LaunchAtLoginService::Status;
    switch (status) {
    case Status::notRegistered: return { false, "Dictane startet nicht automatisch." };
    case Status::enabled: return { true, "Dictane startet beim Anmelden automatisch." };
    case Status::requiresApproval: return { true, "Im Autostart der Arbeitsumgebung ausgeschaltet." };
    case Status::notFound:
        return { false, "Dictane muss in ~/Applications liegen, damit der Anmeldestart verfügbar ist." };
    case Status::notAvailable: break;
    }
    return { false, "Auf diesem Rechner nicht verfügbar." };
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

} // namespace

LaunchAtLoginService::LaunchAtLoginService(QObject *parent)
    : LaunchAtLoginService(InstallPlaces::current(), parent)
{
}

LaunchAtLoginService::LaunchAtLoginService(InstallPlaces places, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
    , m_helperText(QString::fromUtf8(readingOf(Status::notRegistered).helperText))
{
    refresh();
}

QString LaunchAtLoginService::autostartFile(const QString &autostartFolder)
{
    return autostartFolder + u'/' + DesktopEntry::fileName();
}

LaunchAtLoginService::Status LaunchAtLoginService::status(const QString &autostartFolder)
{
    const QFileInfo folder(autostartFolder);
    const QFileInfo file(autostartFile(autostartFolder));
    if (!file.exists() && !file.isSymLink()) {
        // No file: unless the folder is there but cannot be looked into.
        if (folder.exists() && (!folder.isDir() || !folder.isReadable() || !folder.isExecutable()))
            return Status::notAvailable;
        return Status::notRegistered;
    }
    const auto keys = DesktopEntry::read(file.filePath());
    if (!keys)
        return file.isSymLink() && !file.exists() ? Status::notFound : Status::notAvailable;
    if (keys->value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return Status::requiresApproval;
    return isExecutableFile(DesktopEntry::execProgram(keys->value(QStringLiteral("Exec")))) ? Status::enabled
                                                                                            : Status::notFound;
}

void LaunchAtLoginService::refresh()
{
    const Reading reading = readingOf(status(m_places.autostartFolder));
    if (m_isEnabled != reading.isEnabled) {
        m_isEnabled = reading.isEnabled;
        emit isEnabledChanged();
    }
    const QString helperText = QString::fromUtf8(reading.helperText);
    if (m_helperText != helperText) {
        m_helperText = helperText;
        emit helperTextChanged();
    }
}

void LaunchAtLoginService::setEnabled(bool enabled)
{
    setErrorText({});
    bool done = false;
    if (!enabled) {
        done = !unregister(m_places.autostartFolder);
    } else if (!m_places.runningFolder.isEmpty()) {
        const QString executable = InstallFolder::executableIn(m_places.runningFolder);
        done = !DesktopEntry::write(autostartFile(m_places.autostartFolder), DesktopEntry::entryFor(executable));
    }
    refresh();
    if (done)
        return;
    setErrorText(enabled
            ? QStringLiteral("Anmeldestart konnte nicht aktiviert werden. Lege Dictane in ~/Applications und "
                             "versuche es erneut.")
            : QStringLiteral("Anmeldestart konnte nicht deaktiviert werden. Bitte versuche es erneut."));
}

std::optional<QString> LaunchAtLoginService::retarget(const QString &autostartFolder, const QString &executable)
{
    const QString path = autostartFile(autostartFolder);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return DesktopEntry::write(path, DesktopEntry::withExecutable(file.readAll(), executable));
}

std::optional<QString> LaunchAtLoginService::unregister(const QString &autostartFolder)
{
    const QString path = autostartFile(autostartFolder);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (info.isDir() || !file.remove())
        return info.isDir() ? QStringLiteral("„%1“ ist ein Ordner.").arg(path) : file.errorString();
    return std::nullopt;
}

void LaunchAtLoginService::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}
