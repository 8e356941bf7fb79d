#include "Core/Errors.h"

#include <cerrno>
#include <system_error>

UserFacingError::UserFacingError(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toStdString())
{
}

Cancelled::Cancelled()
    : UserFacingError(QStringLiteral("Der Vorgang wurde abgebrochen."))
{
}

bool isCancellation(const std::exception &error) noexcept
{
    return dynamic_cast<const Cancelled *>(&error) != nullptr;
}

bool isCancellation(const std::exception_ptr &error) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

QString errorDescription(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const UserFacingError *>(&error))
        return own->description();
    return QStringLiteral("Unerwarteter Fehler: %1").arg(QString::fromUtf8(error.what()));
}

QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorDescription(e);
    } catch (...) {
        return QStringLiteral("Unerwarteter Fehler.");
    }
}

QString systemErrorText(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Der Speicherplatz ist voll");
    case EFBIG:
        return QStringLiteral("Die Datei ist größer, als das System erlaubt");
    case EACCES:
    case EPERM:
        return QStringLiteral("Der Zugriff wurde verweigert");
    case EROFS:
        return QStringLiteral("Das Dateisystem ist schreibgeschützt");
    case EIO:
        return QStringLiteral("Der Datenträger meldet einen Ein-/Ausgabefehler");
    case ENOENT:
        return QStringLiteral("Die Datei oder der Ordner existiert nicht");
    case ENOTDIR:
        return QStringLiteral("Ein Teil des Pfads ist kein Ordner");
    case EISDIR:
        return QStringLiteral("An dieser Stelle liegt ein Ordner");
    case EEXIST:
        return QStringLiteral("Die Datei existiert bereits");
    case ENAMETOOLONG:
        return QStringLiteral("Der Pfad ist zu lang");
    case ELOOP:
        return QStringLiteral("Der Pfad enthält zu viele symbolische Links");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Es sind zu viele Dateien geöffnet");
    case ENOMEM:
        return QStringLiteral("Der Arbeitsspeicher reicht nicht aus");
    case EBUSY:
        return QStringLiteral("Die Datei oder der Ordner wird gerade benutzt");
    case EXDEV:
        return QStringLiteral("Die Datei liegt auf einem anderen Dateisystem");
    default:
        return QStringLiteral("Systemfehler %1 (%2)")
            .arg(code)
            .arg(QString::fromLocal8Bit(std::generic_category().message(code)));
    }
}
