#include "Core/Errors.h"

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
