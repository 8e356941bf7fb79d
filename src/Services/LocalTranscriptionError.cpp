#include "Services/LocalTranscriptionError.h"

#include "Services/LocalModelCatalog.h"

LocalTranscriptionError::LocalTranscriptionError(Kind kind, QString payload, QString description)
    : UserFacingError(std::move(description))
    , m_kind(kind)
    , m_payload(std::move(payload))
{ }

LocalTranscriptionError LocalTranscriptionError::modelMissing(const QString &folderPath)
{
    return { Kind::modelMissing, folderPath, QStringLiteral("Lokales Modell fehlt: ") + folderPath };
}

LocalTranscriptionError LocalTranscriptionError::modelDamaged(const QString &modelName)
{
    return { Kind::modelDamaged, modelName,
        QStringLiteral("Die installierte Datei von %1 ist beschädigt. Bitte neu installieren.")
            .arg(LocalModelCatalog::displayName(modelName)) };
}

LocalTranscriptionError LocalTranscriptionError::downloadedModelInvalid(const QString &modelName)
{
    return { Kind::downloadedModelInvalid, modelName,
        QStringLiteral("Das geladene Modell ist unvollständig: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::downloadedModelUnexpected(const QString &modelName)
{
    return { Kind::downloadedModelUnexpected, modelName,
        QStringLiteral("Das geladene Modell ist nicht die erwartete Modelldatei: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::noText()
{
    return { Kind::noText, QString(), QStringLiteral("Das lokale Modell hat keinen Text erkannt.") };
}

LocalTranscriptionError LocalTranscriptionError::modelNotDownloadable(const QString &modelName)
{
    return { Kind::modelNotDownloadable, modelName,
        QStringLiteral("Dieses Modell kann nicht heruntergeladen werden: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::downloadFailed(int httpStatus)
{
    const QString status = QString::number(httpStatus);
    return { Kind::downloadFailed, status,
        QStringLiteral("Der Download des Modells ist fehlgeschlagen (HTTP-Status %1).").arg(status) };
}

LocalTranscriptionError LocalTranscriptionError::downloadTooLarge(const QString &modelName)
{
    return { Kind::downloadTooLarge, modelName,
        QStringLiteral("Der Download des Modells wurde abgebrochen: Der Server sendet mehr Daten, als das "
                       "Modell groß ist.") };
}

LocalTranscriptionError LocalTranscriptionError::downloadTooSlow(const QString &modelName)
{
    return { Kind::downloadTooSlow, modelName,
        QStringLiteral("Der Download des Modells wurde abgebrochen, weil die Verbindung zu langsam war. "
                       "Bitte später erneut versuchen.") };
}

LocalTranscriptionError LocalTranscriptionError::recordingUnreadable(
    const QString &path, const QString &description)
{
    return { Kind::recordingUnreadable, path, description };
}

LocalTranscriptionError LocalTranscriptionError::decodingFailed(
    const QString &path, const QString &description)
{
    return { Kind::decodingFailed, path, description };
}
