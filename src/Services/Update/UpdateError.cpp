/*
 * Pairs each failure of the updater with the German sentence the user reads, and keeps a technical
 * detail beside it. The public constructor takes its sentence from describe() and hands over to
 * the private one. The two factories below skip describe(), because their sentences contain a
 * value that the kind alone does not give.
 */
#include "Services/Update/UpdateError.h"

namespace {

QString describe(UpdateError::Kind kind)
{
    // Without a default label, a compiler that checks enum switches can point out a kind that has
    // no case here. A kind that breaks out gets the general sentence at the end.
    switch (kind) {
    case UpdateError::Kind::httpStatus:
        break; // carries its status; made by httpStatus()
    case UpdateError::Kind::badResponse:
        return QStringLiteral("Der Update-Server hat eine unbrauchbare Adresse oder Antwort geliefert.");
    case UpdateError::Kind::notFound:
        return QStringLiteral("Update-Server erreichbar, aber noch keine Version veröffentlicht.");
    case UpdateError::Kind::noAppInZip:
        return QStringLiteral("Die Update-Zip enthält keine App.");
    case UpdateError::Kind::extractFailed:
        return QStringLiteral("Update-Zip konnte nicht entpackt werden.");
    case UpdateError::Kind::signatureInvalid:
        return QStringLiteral("Das Update konnte nicht verifiziert werden und wurde nicht installiert.");
    case UpdateError::Kind::notInstallFolder:
        return QStringLiteral("Dictane läuft nicht aus einem Installationsordner „Dictane“ und kann sich "
                              "deshalb nicht selbst aktualisieren.");
    case UpdateError::Kind::installFolderNotWritable:
        break; // names the folder; made by installFolderNotWritable()
    }
    return QStringLiteral("Das Update ist fehlgeschlagen.");
}

} // namespace

UpdateError::UpdateError(Kind kind, QString detail)
    : UpdateError(kind, describe(kind), std::move(detail))
{ }

UpdateError::UpdateError(Kind kind, const QString &description, QString detail)
    : UserFacingError(description)
    , m_kind(kind)
    , m_detail(std::move(detail))
{ }

UpdateError UpdateError::httpStatus(int status)
{
    // For 503 the sentence ends in "Status 503." and the detail is "503".
    return UpdateError(Kind::httpStatus,
        QStringLiteral("Update-Server antwortete mit Status %1.").arg(status), QString::number(status));
}

UpdateError UpdateError::installFolderNotWritable(const QString &folder)
{
    // The folder goes into the sentence and, as the bare path, into the detail.
    return UpdateError(Kind::installFolderNotWritable,
        QStringLiteral("Keine Schreibrechte in %1 — Dictane kann sich dort nicht selbst aktualisieren.")
            .arg(folder),
        folder);
}
