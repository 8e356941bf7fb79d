#include "App/SettingsFile.h"

#include "Core/Logging.h"
#include "Core/PrivateFiles.h"

#include <QFile>

SettingsFile::SettingsFile(QString folder)
    : m_folder(std::move(folder))
{ }

QString SettingsFile::path() const
{
    return m_folder + QStringLiteral("/settings.json");
}

SettingsContainer SettingsFile::load()
{
    ensureOwnPrivateDirectory(m_folder, FolderLink::followed);
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    auto decoded = SettingsContainer::decode(file.readAll());
    m_keepBackupBeforeWrite = decoded.droppedStoredValues;
    return std::move(decoded.container);
}

bool SettingsFile::save(const SettingsContainer &container, QString *reason)
{
    // Made again where it went while the program ran; never written into when it is not the
    // user's own.
    if (!ensureOwnPrivateDirectory(m_folder, FolderLink::followed, reason))
        return false;
    if (m_keepBackupBeforeWrite) {
        // The write below destroys the only copy of what could not be read; still, settings that
        // are never saved again would lose every change of this run.
        if (!keepPrivateBackup(path()))
            qCWarning(dictaneLog,
                "settings: the file with unreadable values could not be kept aside; it is replaced");
        m_keepBackupBeforeWrite = false;
    }
    return writePrivateFileAtomically(path(), container.encode(), reason);
}
